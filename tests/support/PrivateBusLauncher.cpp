// lvs-test-private-bus [--system] [--session] [--] <program path> [<argument>…]
//
// Runs the program on private buses of its own, those the tests use (PrivateBusDaemon): a
// system bus, a session bus or both, found by the program through DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS. SIGTERM, SIGINT and SIGHUP are passed on to the program. The buses
// end with it, and the launcher exits with its status (128 + the signal that ended it); 125
// when the buses or the program could not start, 2 on a wrong command line. For scripts.

#include "ChildProcess.h"
#include "PrivateBusDaemon.h"
#include "TemporaryDirectory.h"

#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

volatile std::sig_atomic_t receivedSignal = 0;

extern "C" void rememberSignal(int signal) {
    receivedSignal = signal;
}

int usage() {
    std::cerr << "usage: lvs-test-private-bus [--system] [--session] [--] <program path> [<argument>...]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace lumivane::testing;
    bool system = false;
    bool session = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string_view argument = argv[first];
        if (argument == "--system") {
            system = true;
        } else if (argument == "--session") {
            session = true;
        } else {
            first += argument == "--" ? 1 : 0;
            break;
        }
    }
    if (first >= argc || (!system && !session)) {
        return usage();
    }

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        std::signal(signal, rememberSignal);
    }
    try {
        const TemporaryDirectory folder;
        std::optional<PrivateBusDaemon> systemBus;
        std::optional<PrivateBusDaemon> sessionBus;
        std::vector<std::pair<std::string, std::string>> environment;
        if (system) {
            systemBus.emplace(folder / "system", PrivateBusDaemon::Type::system);
            environment.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address());
        }
        if (session) {
            sessionBus.emplace(folder / "session", PrivateBusDaemon::Type::session);
            environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", sessionBus->address());
        }
        ChildProcess program({.program = argv[first],
                              .arguments = std::vector<std::string>(argv + first + 1, argv + argc),
                              .environment = std::move(environment)});
        while (true) {
            if (const auto status = program.waitForExit(std::chrono::milliseconds(100))) {
                return *status;
            }
            if (const int signal = receivedSignal; signal != 0) {
                receivedSignal = 0;
                program.sendSignal(signal);
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "lvs-test-private-bus: " << error.what() << '\n';
        return 125;
    }
}
