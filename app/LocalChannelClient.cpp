#include "LocalChannelClient.h"

#include <QDir>
#include <QFileInfo>

namespace lumivane {

LocalChannelClient::LocalChannelClient(std::filesystem::path socketPath, Timing timing, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)), timing_(timing) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &LocalChannelClient::tryConnect);
    connect(&socket_, &QLocalSocket::connected, this, [this] {
        heardActivity_ = false;
        wasConnected_ = true;
        retriesLeft_ = 0;
        emit connectedChanged(true);
    });
    connect(&socket_, &QLocalSocket::readyRead, this, &LocalChannelClient::readLines);
    connect(&socket_, &QLocalSocket::disconnected, this, &LocalChannelClient::connectionEnded);
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        if (socket_.state() == QLocalSocket::UnconnectedState) {
            connectionEnded();
        }
    });
    connect(&folderWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        // The folder may have come into being, or the socket in it: watch the right folder,
        // and try again from the start of the burst.
        watchTheSocketsFolder();
        if (!isConnected()) {
            retriesLeft_ = timing_.retries;
            nextRetry_ = timing_.firstRetry;
            retryTimer_.start(timing_.firstRetry);
        }
    });
}

LocalChannelClient::~LocalChannelClient() {
    socket_.disconnect(this);
}

void LocalChannelClient::start() {
    watchTheSocketsFolder();
    tryConnect();
}

void LocalChannelClient::send(LocalRequest request) {
    if (isConnected()) {
        socket_.write(QByteArray::fromStdString(encodeLocalRequest(request)));
    }
}

void LocalChannelClient::tryConnect() {
    if (socket_.state() != QLocalSocket::UnconnectedState) {
        return;
    }
    socket_.connectToServer(QString::fromStdString(socketPath_.string()));
}

void LocalChannelClient::readLines() {
    while (socket_.canReadLine()) {
        const QByteArray line = socket_.readLine(static_cast<qint64>(localChannelMaximumLine) + 1).trimmed();
        auto event =
            decodeLocalEvent(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        if (!event) {
            continue; // a newer daemon's message this application does not know
        }
        heardActivity_ = heardActivity_ || std::holds_alternative<LocalActivity>(*event);
        emit eventReceived(*event);
    }
    // A line longer than any message: the peer is not the daemon this application knows.
    if (socket_.bytesAvailable() > static_cast<qint64>(localChannelMaximumLine)) {
        socket_.abort();
    }
}

void LocalChannelClient::connectionEnded() {
    if (wasConnected_) {
        wasConnected_ = false;
        emit connectedChanged(false);
        if (!heardActivity_) {
            // Turned away: the user at the screen is someone else.
            retriesLeft_ = 0;
            retryTimer_.start(timing_.afterRefusal);
            return;
        }
        retriesLeft_ = timing_.retries;
        nextRetry_ = timing_.firstRetry;
    }
    retrySoon();
}

void LocalChannelClient::retrySoon() {
    if (retryTimer_.isActive() || retriesLeft_ <= 0) {
        return; // the folder's watcher starts the next burst
    }
    --retriesLeft_;
    retryTimer_.start(nextRetry_);
    nextRetry_ *= 2;
}

void LocalChannelClient::watchTheSocketsFolder() {
    // The socket's folder, or, while it does not exist, the nearest folder above it that does.
    QString folder = QString::fromStdString(socketPath_.parent_path().string());
    while (!QDir(folder).exists() && folder != QDir::rootPath() && !folder.isEmpty()) {
        folder = QFileInfo(folder).path();
    }
    const QStringList watched = folderWatcher_.directories();
    if (watched.size() == 1 && watched.front() == folder) {
        return;
    }
    if (!watched.isEmpty()) {
        folderWatcher_.removePaths(watched);
    }
    folderWatcher_.addPath(folder);
}

} // namespace lumivane
