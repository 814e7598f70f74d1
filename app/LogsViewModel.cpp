/*
 * Drives the Logs tab's text. A detached coroutine loop sleeps on a shared cancellation token and
 * then calls refresh, which reads the tailer and stores the text only when it differs, emitting
 * logTextChanged. start reads once, cancels any earlier token and installs a fresh one; stop
 * cancels and clears it. setRefreshLoop emits isRefreshingChanged only when a token's presence
 * flips. lines is rebuilt from the stored text on each read, so toggling the status-check filter
 * re-emits logTextChanged without reading the file again.
 */
#include "LogsViewModel.h"

#include <QPointer>
#include <QRegularExpression>
#include <utility>

namespace lumivane {

namespace {

// The loop holds its token and only a guarded pointer to the view model: a view model
// that goes away ends the loop at its next step.
QCoro::Task<> runRefreshLoop(QPointer<LogsViewModel> model, std::shared_ptr<CancellationToken> token,
                             std::chrono::milliseconds interval) {
    while (!token->isCancelled()) {
        // A cancelled sleep still falls through to the null check and refresh below. Cancellation
        // is only seen at the next loop test.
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
    // Splitting an empty string would give one empty piece, so an empty text yields an empty list
    // instead.
    if (logText_.isEmpty()) {
        return {};
    }
    QStringList lines = logText_.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    if (hidesLocalStatusChecks_) {
        lines.removeIf(&LogsViewModel::isLocalStatusCheck);
    }
    return lines;
}

bool LogsViewModel::isLocalStatusCheck(const QString& line) {
    // `[2026-12-14 20:00:01] 127.0.0.1:50412 "GET /info/status" 200`, as the daemon's request
    // log writes a read from the loopback addresses.
    static const QRegularExpression check(QStringLiteral(
        R"(^(\[[^\]]*\] )?(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\]|\[::ffff:127\.\d{1,3}\.\d{1,3}\.\d{1,3}\]):\d{1,5} "GET /info/status" \d{3}$)"));
    return check.match(line).hasMatch();
}

void LogsViewModel::setHidesLocalStatusChecks(bool hide) {
    if (hide == hidesLocalStatusChecks_) {
        return;
    }
    hidesLocalStatusChecks_ = hide;
    // The text is unchanged, but lines depends on the flag, so views must re-read it.
    emit logTextChanged();
}

void LogsViewModel::refresh() {
    setLogText(tailer_.readTail());
}

void LogsViewModel::start() {
    refresh();
    if (refreshLoop_) {
        refreshLoop_->cancel();
    }
    // Each start gets its own token, so cancelling it stops only the loop that holds it.
    auto token = std::make_shared<CancellationToken>();
    // The returned task is discarded. The loop keeps running on its own, held alive by its copy of
    // the token.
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
    // Equal text emits nothing, so an idle log causes no view update every interval.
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
