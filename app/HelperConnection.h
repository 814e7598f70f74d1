#pragma once

#include "lumivane/HelperProtocol.h"

#include <QCoro/QCoroTask>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <expected>
#include <memory>

namespace lumivane {

// Why a call got no reply: the connection closed or broke, or the other side sent something
// that is not a reply. In words, for the log.
struct HelperTransportFailure {
    QString description;
};

// One connection to the privileged helper's socket, speaking the helper's wire format: a
// request goes out as one frame, and the replies come back one per request, in order.
//
// When the socket closes, breaks or receives anything but a well-formed reply, every pending
// call fails with a transport failure and the connection announces `closed()` once; it is not
// usable afterwards. Destroying the connection fails its pending calls the same way, so no call
// ever waits for ever.
class HelperConnection : public QObject {
    Q_OBJECT

public:
    ~HelperConnection() override;

    // Connects to the socket at `socketPath`; nothing when no helper listens there.
    static QCoro::Task<std::unique_ptr<HelperConnection>> open(QString socketPath,
                                                               std::chrono::milliseconds timeout);

    bool isOpen() const { return !closed_; }

    // Sends one request and waits for its reply. The call may outlive the connection.
    QCoro::Task<std::expected<HelperReply, HelperTransportFailure>> call(HelperWire::Request request);

signals:
    void closed();

private:
    class PendingCall;

    HelperConnection();
    void readReplies();
    void fail(const QString& description);

    QLocalSocket socket_;
    HelperWire::FrameReader reader_;
    std::deque<std::shared_ptr<PendingCall>> pending_;
    bool closed_ = false;
};

} // namespace lumivane
