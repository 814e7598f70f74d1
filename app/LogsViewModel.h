#pragma once

#include "CancellationToken.h"
#include "LogTailer.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

namespace lumivane {

// The text behind the Logs tab: the tail of the daemon's log, read once when the tab comes
// into view and then every few seconds until it goes out of view. Main thread only.
class LogsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString logText READ logText NOTIFY logTextChanged)
    Q_PROPERTY(QStringList lines READ lines NOTIFY logTextChanged)
    // Whether a refresh loop is current (the task handle of the loop, seen as present or not).
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)

public:
    static constexpr int tailLength = 250;
    static constexpr std::chrono::milliseconds refreshInterval{3000};

    explicit LogsViewModel(QObject* parent = nullptr);
    LogsViewModel(LogTailer tailer, std::chrono::milliseconds interval, QObject* parent = nullptr);
    ~LogsViewModel() override;

    const QString& logText() const { return logText_; }
    // Empty for an empty text; otherwise the text split at every line feed, empty pieces kept,
    // without the local status checks while those are hidden.
    QStringList lines() const;

    // The control application asks the daemon for its status every few seconds from this
    // computer, which would fill the view; those lines can be left out of it (the file keeps
    // them). Hidden at first.
    bool hidesLocalStatusChecks() const { return hidesLocalStatusChecks_; }
    void setHidesLocalStatusChecks(bool hide);
    // A request line of a plain status read from a loopback address.
    static bool isLocalStatusCheck(const QString& line);
    bool isRefreshing() const { return refreshLoop_ != nullptr; }

    // Reads the tail now.
    Q_INVOKABLE void refresh();
    // Reads at once, then replaces any running loop by a new one that reads every interval.
    Q_INVOKABLE void start();
    // Ends the loop. A loop cut short in its wait still reads once more before it ends.
    Q_INVOKABLE void stop();

signals:
    void logTextChanged();
    void isRefreshingChanged();

private:
    void setLogText(QString text);
    void setRefreshLoop(std::shared_ptr<CancellationToken> loop);

    LogTailer tailer_;
    std::chrono::milliseconds interval_;
    QString logText_;
    bool hidesLocalStatusChecks_ = true;
    // The current loop's token; the loop itself runs detached and holds it too.
    std::shared_ptr<CancellationToken> refreshLoop_;
};

} // namespace lumivane
