#pragma once

// A stand-in for the privileged helper on a local socket, run by the test's event loop: it
// reads requests in the helper's wire format, records them, and answers as it is told —
// properly, or by breaking the protocol in one of the ways a faulty peer could.

#include "lumivane/HelperProtocol.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>
#include <vector>

namespace lumivane::testing {

class ScriptedHelperServer {
public:
    enum class Answer {
        success,           // {"error": null}
        helperError,       // {"error": {… errorMessage …}}
        closeWithoutReply, // hang up instead of answering
        closeMidReply,     // half a frame, then hang up
        garbage,           // a frame whose JSON is not a reply
        oversizedFrame,    // a header announcing more than any message may hold
        silence,           // never answer
    };

    explicit ScriptedHelperServer(const QString& path) {
        QObject::connect(&server_, &QLocalServer::newConnection, [this] { accept(); });
        if (!server_.listen(path)) {
            throw std::runtime_error("cannot listen on " + path.toStdString());
        }
    }

    Answer answer = Answer::success;
    QString errorMessage = QStringLiteral("Missing bundled resource: MediaRemoteAdapter");

    const std::vector<HelperWire::Request>& requests() const { return requests_; }
    int connections() const { return connections_; }

private:
    void accept() {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            auto reader = std::make_shared<HelperWire::FrameReader>();
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, reader] {
                while (socket->bytesAvailable() > 0) {
                    const QByteArray bytes = socket->read(static_cast<qint64>(reader->wanted()));
                    const auto message = reader->append(
                        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
                    if (message && *message) {
                        const auto request = HelperWire::decodeRequest(**message);
                        if (request) {
                            requests_.push_back(*request);
                        }
                        respond(*socket);
                    }
                }
            });
        }
    }

    void respond(QLocalSocket& socket) const {
        auto send = [&socket](const std::string& bytes) {
            socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
            socket.flush();
        };
        switch (answer) {
        case Answer::success:
            send(HelperWire::frame(HelperWire::encodeReply(std::nullopt)));
            break;
        case Answer::helperError:
            send(HelperWire::frame(HelperWire::encodeReply(
                HelperError::helper(HelperErrorCode::missingBundledResource, errorMessage.toStdString()))));
            break;
        case Answer::closeWithoutReply:
            socket.disconnectFromServer();
            break;
        case Answer::closeMidReply:
            send(HelperWire::frame(HelperWire::encodeReply(std::nullopt)).substr(0, 7));
            socket.disconnectFromServer();
            break;
        case Answer::garbage:
            send(HelperWire::frame(R"({"status":"fine"})"));
            break;
        case Answer::oversizedFrame:
            send(std::string("\x7f\xff\xff\xff", 4));
            break;
        case Answer::silence:
            break;
        }
    }

    QLocalServer server_;
    std::vector<HelperWire::Request> requests_;
    int connections_ = 0;
};

} // namespace lumivane::testing
