#pragma once

// The daemon's end of the local channel, in the test's own process: a QLocalServer that
// pushes the activity the test sets to every client and records what the clients ask.

#include "lumivane/LocalChannel.h"

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <filesystem>
#include <string>
#include <vector>

namespace lumivane::testing {

class FakeLocalChannel : public QObject {
public:
    explicit FakeLocalChannel(std::filesystem::path socketPath) : socketPath_(std::move(socketPath)) {
        connect(&server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* client = server_.nextPendingConnection()) {
                clients_.push_back(client);
                connect(client, &QLocalSocket::readyRead, this, [this, client] {
                    while (client->canReadLine()) {
                        const QByteArray line = client->readLine().trimmed();
                        if (auto request = decodeLocalRequest(line.toStdString())) {
                            requests.push_back(*request);
                        }
                    }
                });
                connect(client, &QLocalSocket::disconnected, this, [this, client] {
                    clients_.removeAll(client);
                    client->deleteLater();
                });
                if (pushOnConnect) {
                    write(client, activity);
                }
            }
        });
    }

    // The server's sockets go with it, and would tell of their end to members already gone.
    ~FakeLocalChannel() override {
        for (QLocalSocket* client : clients_) {
            client->disconnect(this);
        }
    }

    bool listen() {
        QLocalServer::removeServer(QString::fromStdString(socketPath_.string()));
        return server_.listen(QString::fromStdString(socketPath_.string()));
    }

    // Every client hears `event`.
    void push(const LocalChannelEvent& event) {
        if (const auto* newActivity = std::get_if<LocalActivity>(&event)) {
            activity = *newActivity;
        }
        for (QLocalSocket* client : clients_) {
            write(client, event);
        }
    }

    // Ends every connection, as a daemon that stops or turns its clients away.
    void dropClients() {
        for (QLocalSocket* client : QList<QLocalSocket*>(clients_)) {
            client->disconnectFromServer();
        }
    }

    // As a daemon that stops: every connection ends and the socket goes.
    void stop() {
        dropClients();
        server_.close();
    }

    int clientCount() const { return static_cast<int>(clients_.size()); }

    // Sent to each client as it connects, unless the test turns that off (a refusal sends none).
    LocalActivity activity{.keepAwake = {}, .pending = std::nullopt, .protectionActive = true};
    bool pushOnConnect = true;
    std::vector<LocalRequest> requests;

private:
    static void write(QLocalSocket* client, const LocalChannelEvent& event) {
        client->write(QByteArray::fromStdString(encodeLocalEvent(event)));
        client->flush();
    }

    std::filesystem::path socketPath_;
    QLocalServer server_;
    QList<QLocalSocket*> clients_;
};

} // namespace lumivane::testing
