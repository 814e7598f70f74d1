#include "LogsViewModel.h"

#include <QPointer>
#include <utility>

namespace lumivane {

namespace {

// The loop holds its token and only a guarded pointer to the view model: a view model
// that goes away ends the loop at its next step.
QCoro::Task<> runRefreshLoop(QPointer<LogsViewModel> model, std::shared_ptr<CancellationToken> token,
                             std::chrono::milliseconds interval) {
    while (!token->isCancelled()) {
        co_await token->sleepFor(interval);
        if (model.isNull()) {
            co_return;
        }
        model->refresh();
    }
}

} // namespace

LogsViewModel::LogsViewModel(QObject* parent)
    : LogsViewModel(LogTailer(tailLength), refreshInterval, parent) {}

LogsViewModel::LogsViewModel(LogTailer tailer, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), tailer_(std::move(tailer)), interval_(interval) {}

LogsViewModel::~LogsViewModel() {
    if (refreshLoop_) {
        refreshLoop_->cancel();
    }
}

QStringList LogsViewModel::lines() const {
    if (logText_.isEmpty()) {
        return {};
    }
    return logText_.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

void LogsViewModel::refresh() {
    setLogText(tailer_.readTail());
}

void LogsViewModel::start() {
    refresh();
    if (refreshLoop_) {
        refreshLoop_->cancel();
    }
    auto token = std::make_shared<CancellationToken>();
    runRefreshLoop(QPointer<LogsViewModel>(this), token, interval_);
    setRefreshLoop(std::move(token));
}

void LogsViewModel::stop() {
    if (refreshLoop_) {
        refreshLoop_->cancel();
    }
    setRefreshLoop(nullptr);
}

void LogsViewModel::setLogText(QString text) {
    if (text == logText_) {
        return;
    }
    logText_ = std::move(text);
    emit logTextChanged();
}

void LogsViewModel::setRefreshLoop(std::shared_ptr<CancellationToken> loop) {
    const bool wasRefreshing = isRefreshing();
    refreshLoop_ = std::move(loop);
    if (isRefreshing() != wasRefreshing) {
        emit isRefreshingChanged();
    }
}

} // namespace lumivane
