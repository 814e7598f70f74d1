#include "HelperConnection.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <algorithm>
#include <optional>

namespace lumivane {

// The result of one call, handed from the socket's handlers to the waiting coroutine.
class HelperConnection::PendingCall : public QObject {
    Q_OBJECT

public:
    void finish(std::expected<HelperReply, HelperTransportFailure> outcome) {
        if (result) {
            return;
        }
        result = std::move(outcome);
        emit finished();
    }

    std::optional<std::expected<HelperReply, HelperTransportFailure>> result;

signals:
    void finished();
};

HelperConnection::HelperConnection() {
    connect(&socket_, &QLocalSocket::readyRead, this, &HelperConnection::readReplies);
    connect(&socket_, &QLocalSocket::disconnected, this,
            [this] { fail(QStringLiteral("the helper closed the connection")); });
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this] { fail(socket_.errorString()); });
}

HelperConnection::~HelperConnection() {
    // Nothing may be reported from a half-destroyed object: the socket's signals go first.
    socket_.disconnect(this);
    closed_ = true;
    for (const auto& call : std::exchange(pending_, {})) {
        call->finish(std::unexpected(HelperTransportFailure{QStringLiteral("the connection was released")}));
    }
}

QCoro::Task<std::unique_ptr<HelperConnection>> HelperConnection::open(QString socketPath,
                                                                      std::chrono::milliseconds timeout) {
    std::unique_ptr<HelperConnection> connection(new HelperConnection());
    QLocalSocket& socket = connection->socket_;
    socket.connectToServer(socketPath, QIODevice::ReadWrite);
    // A socket nobody listens on fails at once; a helper that is being started may take a
    // moment to accept.
    const QDeadlineTimer deadline(timeout);
    while (socket.state() == QLocalSocket::ConnectingState && !deadline.hasExpired()) {
        co_await qCoro(&socket, &QLocalSocket::stateChanged,
                       std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    if (socket.state() != QLocalSocket::ConnectedState || connection->closed_) {
        co_return std::unique_ptr<HelperConnection>();
    }
    co_return connection;
}

QCoro::Task<std::expected<HelperReply, HelperTransportFailure>>
HelperConnection::call(HelperWire::Request request) {
    const auto message = HelperWire::encodeRequest(request);
    if (!message) {
        co_return std::unexpected(
            HelperTransportFailure{QString::fromStdString(message.error().description)});
    }
    if (closed_) {
        co_return std::unexpected(HelperTransportFailure{QStringLiteral("the connection is closed")});
    }
    const auto call = std::make_shared<PendingCall>();
    pending_.push_back(call);
    const std::string framed = HelperWire::frame(*message);
    if (socket_.write(framed.data(), static_cast<qint64>(framed.size())) !=
        static_cast<qint64>(framed.size())) {
        // A socket that takes nothing more will not report it later either.
        fail(socket_.errorString());
    }

    // Only the pending call is used from here on: the connection may be gone when it ends.
    if (!call->result) {
        co_await qCoro(call.get(), &PendingCall::finished);
    }
    co_return std::move(*call->result);
}

void HelperConnection::readReplies() {
    while (!closed_ && socket_.bytesAvailable() > 0) {
        const QByteArray bytes = socket_.read(static_cast<qint64>(reader_.wanted()));
        const auto message =
            reader_.append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!message) {
            fail(QStringLiteral("the helper sent an oversized message"));
            return;
        }
        if (!*message) {
            continue;
        }
        auto reply = HelperWire::decodeReply(**message);
        if (!reply) {
            fail(QStringLiteral("the helper sent an unreadable reply: ") +
                 QString::fromStdString(reply.error().description));
            return;
        }
        if (pending_.empty()) {
            fail(QStringLiteral("the helper sent a reply nobody asked for"));
            return;
        }
        const auto call = pending_.front();
        pending_.pop_front();
        call->finish(std::move(*reply));
    }
}

void HelperConnection::fail(const QString& description) {
    if (closed_) {
        return;
    }
    closed_ = true;
    for (const auto& call : std::exchange(pending_, {})) {
        call->finish(std::unexpected(HelperTransportFailure{description}));
    }
    // A peer that broke the protocol is not listened to any further.
    socket_.abort();
    emit closed();
}

} // namespace lumivane

#include "HelperConnection.moc"
