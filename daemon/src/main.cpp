#include "lumivane/FileLogger.h"
#include "lumivane/daemon/Daemon.h"
#include "lumivane/daemon/DaemonOptions.h"
#include "lumivane/daemon/actions/HostActionPorts.h"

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
    // The backends' threads block every signal, so building them before the daemon blocks
    // its stop signals is safe. They outlive serving: shutdown() ends the keep-awake helper
    // and withdraws a pending power action after the last request was answered.
    daemon::actions::HostActionPorts host({.log = [&logger](const std::string& line) {
        logger.log(line);
    }});
    const int status = daemon::runDaemon(*options, host.ports(), logger);
    host.shutdown();
    return status;
}
