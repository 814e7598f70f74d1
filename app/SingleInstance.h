#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <string_view>

namespace lumivane {

// Keeps one copy of the application per user. A lock file in the user's runtime folder
// decides which copy stays, so that copies started at the same moment cannot both stay (or
// both quit); the copy that holds it listens on a local socket beside it named after the
// open-settings message. A later copy sends that message and then quits.
//
// The runtime folder is the user's own (mode 700), so only the same user reaches the socket.
// A lock left by a copy that died is taken over.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view openSettingsMessage = "kestrin.lumivane.server.app.openSettings";
    static constexpr std::string_view lockFileName = "kestrin.lumivane.server.app.lock";

    // The user's runtime folder ($XDG_RUNTIME_DIR on Linux).
    static QString defaultRuntimeDirectory();

    // `contactTimeout` bounds how long a later copy tries to reach the first one, which may
    // hold the lock but not listen yet.
    explicit SingleInstance(QString runtimeDirectory = defaultRuntimeDirectory(),
                            std::chrono::milliseconds contactTimeout = std::chrono::seconds(5),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // True: this copy stays, and announces every open-settings message it receives. False:
    // another copy runs; it has been sent the message (when it could be reached in time), and
    // this copy should quit. A later copy blocks while it tries, at most `contactTimeout`.
    bool claim();

    QString serverPath() const;

signals:
    void openSettingsRequested();

private:
    void acceptConnections();
    bool sendOpenSettings() const;

    QString runtimeDirectory_;
    std::chrono::milliseconds contactTimeout_;
    QLockFile lock_;
    QLocalServer server_;
};

} // namespace lumivane
