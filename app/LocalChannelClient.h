#pragma once

#include "lumivane/Constants.h"
#include "lumivane/LocalChannel.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>

namespace lumivane {

// When LocalChannelClient tries again: after a change, the first try after `firstRetry`, each
// next one after twice as long, `retries` in all; after being turned away, once after
// `afterRefusal`.
struct LocalChannelRetryTiming {
    std::chrono::milliseconds firstRetry{250};
    int retries = 5;
    std::chrono::milliseconds afterRefusal{std::chrono::minutes(5)};
};

// The application's end of the daemon's local channel (docs/api.md, "Local channel"): one
// connection kept open for the whole run, on which the daemon pushes the remote activity. It
// polls nothing, so an idle application stays asleep. When the connection ends or cannot be
// made, it is tried again when the socket's folder changes (a daemon that starts makes its
// socket anew) and a few times shortly after (a daemon between making its socket and
// listening on it); a client the daemon turned away (not the user at the screen) tries again
// only now and then, for when its user comes back to the screen.
class LocalChannelClient : public QObject {
    Q_OBJECT

public:
    using Timing = LocalChannelRetryTiming;

    explicit LocalChannelClient(std::filesystem::path socketPath = Paths::localChannelSocket(),
                                Timing timing = Timing{}, QObject* parent = nullptr);
    // The socket, going first, would tell of its end to members already gone.
    ~LocalChannelClient() override;

    // The first connection; later ones follow by themselves.
    void start();
    bool isConnected() const { return socket_.state() == QLocalSocket::ConnectedState; }
    const std::filesystem::path& socketPath() const { return socketPath_; }
    // Dropped when not connected.
    void send(LocalRequest request);

signals:
    void eventReceived(const lumivane::LocalChannelEvent& event);
    void connectedChanged(bool connected);

private:
    void tryConnect();
    void readLines();
    void connectionEnded();
    void retrySoon();
    void watchTheSocketsFolder();

    std::filesystem::path socketPath_;
    Timing timing_;
    QLocalSocket socket_;
    QFileSystemWatcher folderWatcher_;
    QTimer retryTimer_;
    int retriesLeft_ = 0;
    std::chrono::milliseconds nextRetry_{0};
    // Whether this connection brought any activity: one that ends without is a refusal.
    bool heardActivity_ = false;
    bool wasConnected_ = false;
};

} // namespace lumivane
