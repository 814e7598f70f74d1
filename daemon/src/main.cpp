#include "lumivane/FileLogger.h"
#include "lumivane/daemon/Daemon.h"
#include "lumivane/daemon/DaemonOptions.h"
#include "lumivane/daemon/actions/HostActionPorts.h"
#include "lumivane/daemon/link/ActionLinkClient.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace lumivane;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = daemon::parseDaemonOptions(arguments);
    if (!options) {
        std::cerr << "lvs-daemon: " << options.error() << '\n' << daemon::daemonUsage << '\n';
        return 2;
    }
    FileLogger logger(options->logsDirectory);
    const auto log = [&logger](const std::string& line) {
        logger.log(line);
    };
    // The backends' threads block every signal, so building them before the daemon blocks
    // its stop signals is safe.
    if (!options->actionsSocket.empty()) {
        // lvs-daemon-actions carries out the actions and ends its own hold when it stops.
        daemon::link::ActionLinkClient link({.socketPath = options->actionsSocket, .log = log});
        return daemon::runDaemon(*options, link.ports(), logger);
    }
    // They outlive serving: shutdown() ends the keep-awake helper and withdraws a pending
    // power action after the last request was answered.
    daemon::actions::HostActionPorts host({.log = log});
    const int status = daemon::runDaemon(*options, host.ports(), logger);
    host.shutdown();
    return status;
}
