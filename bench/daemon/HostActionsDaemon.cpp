// lvs-daemon with the host's real action ports, for the media-key benchmark: the daemon's own
// arguments, lvs-helper from LVS_BENCH_HELPER (the build tree's), the session from logind on
// whatever system bus DBUS_SYSTEM_BUS_ADDRESS names. Built as lvs-daemon's main would build it.
#include "lumivane/daemon/Daemon.h"
#include "lumivane/daemon/DaemonOptions.h"
#include "lumivane/daemon/actions/HostActionPorts.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace lumivane::daemon;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = parseDaemonOptions(arguments);
    const char* helper = std::getenv("LVS_BENCH_HELPER");
    if (!options || helper == nullptr) {
        std::cerr << "lvs-bench-daemon-host-actions: daemon options and LVS_BENCH_HELPER needed\n";
        return 2;
    }
    lumivane::FileLogger logger(options->logsDirectory);
    actions::HostActionPorts host({.helper = helper, .log = [&logger](const std::string& line) {
                                       logger.log(line);
                                   }});
    const int status = runDaemon(*options, host.ports(), logger);
    host.shutdown();
    return status;
}
