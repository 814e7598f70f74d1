#pragma once

#include "ChildProcess.h"
#include "EventLoopWaiting.h"
#include "PrivateBusDaemon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumivane::testing {

// A system service stood in for by python3-dbusmock on a bus of the test's own, and the
// application's connection to that bus, which takes the system bus's place in the code tested.
class MockedSystemService {
public:
    // `mockArguments`: "--template", "systemd", or the service's name, object path and interface.
    MockedSystemService(const std::filesystem::path& directory, const QString& busName,
                        std::vector<std::string> mockArguments)
        : bus_(directory, PrivateBusDaemon::Type::session),
          mock_(mockOptions(directory, std::move(mockArguments))),
          connectionName_(QStringLiteral("mocked-") + busName),
          connection_(
              QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), connectionName_)) {
        const bool appeared =
            processEventsUntil([&] { return connection_.interface()->isServiceRegistered(busName).value(); },
                               std::chrono::seconds(20));
        if (!appeared) {
            throw std::runtime_error("dbusmock did not take " + busName.toStdString() + ": " + mock_.log());
        }
    }
    ~MockedSystemService() { QDBusConnection::disconnectFromBus(connectionName_); }
    MockedSystemService(const MockedSystemService&) = delete;
    MockedSystemService& operator=(const MockedSystemService&) = delete;

    QDBusConnection& connection() { return connection_; }

    // A method added to the mock (dbusmock's AddMethod), answering with `code`.
    void addMethod(const QString& busName, const QString& interface, const QString& name, const QString& in,
                   const QString& out, const QString& code) {
        QDBusMessage add = QDBusMessage::createMethodCall(busName, QStringLiteral("/"),
                                                          QStringLiteral("org.freedesktop.DBus.Mock"),
                                                          QStringLiteral("AddMethod"));
        add << interface << name << in << out << code;
        const QDBusMessage reply = connection_.call(add);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            throw std::runtime_error("AddMethod failed: " + reply.errorMessage().toStdString());
        }
    }

private:
    ChildProcess::Options mockOptions(const std::filesystem::path& directory,
                                      std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-m", "dbusmock", "--session"});
        return {
            // Debian's interpreter: it is the one that has dbusmock.
            .program = "/usr/bin/python3",
            .arguments = std::move(arguments),
            .environment = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}},
            .logFile = directory / "dbusmock.log",
        };
    }

    PrivateBusDaemon bus_;
    ChildProcess mock_;
    QString connectionName_;
    QDBusConnection connection_;
};

} // namespace lumivane::testing
