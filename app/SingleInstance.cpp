#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace lumivane {

namespace {

QByteArray messageBytes() {
    return QByteArray(SingleInstance::openSettingsMessage.data(),
                      static_cast<qsizetype>(SingleInstance::openSettingsMessage.size())) +
           '\n';
}

QString inDirectory(const QString& directory, std::string_view name) {
    return QDir(directory).filePath(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

} // namespace

QString SingleInstance::defaultRuntimeDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::SingleInstance(QString runtimeDirectory, std::chrono::milliseconds contactTimeout,
                               QObject* parent)
    : QObject(parent), runtimeDirectory_(std::move(runtimeDirectory)), contactTimeout_(contactTimeout),
      lock_(inDirectory(runtimeDirectory_, lockFileName)) {
    // The running copy may run for weeks: its lock is stale only when its process is gone.
    lock_.setStaleLockTime(std::chrono::milliseconds::zero());
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() {
    server_.close();
}

QString SingleInstance::serverPath() const {
    return inDirectory(runtimeDirectory_, openSettingsMessage);
}

bool SingleInstance::claim() {
    if (runtimeDirectory_.isEmpty()) {
        // No runtime folder to meet in: this copy runs rather than lock the user out.
        qWarning("No runtime folder; not checking for another running copy");
        return true;
    }
    if (!lock_.tryLock(std::chrono::milliseconds::zero())) {
        if (lock_.error() == QLockFile::LockFailedError) {
            (void)sendOpenSettings();
            return false;
        }
        // The folder is unusable (missing, not writable): likewise.
        qWarning("Single-instance lock unavailable in %s", qUtf8Printable(runtimeDirectory_));
        return true;
    }
    // Holding the lock, a socket left behind by a copy that died is safely replaced.
    QLocalServer::removeServer(serverPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(serverPath())) {
        qWarning("Cannot listen for open-settings messages: %s", qUtf8Printable(server_.errorString()));
    }
    return true;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray expected = messageBytes();
            if (socket->bytesAvailable() < expected.size()) {
                return;
            }
            const QByteArray received = socket->read(expected.size());
            socket->disconnectFromServer();
            if (received == expected) {
                emit openSettingsRequested();
            }
        });
    }
}

bool SingleInstance::sendOpenSettings() const {
    // The first copy takes its lock before it listens: keep trying while it gets there.
    const QDeadlineTimer deadline(contactTimeout_);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(serverPath());
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(messageBytes());
            const bool sent = socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
            socket.disconnectFromServer();
            return sent;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
}

} // namespace lumivane
