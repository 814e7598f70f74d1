#include "lumivane/daemon/Daemon.h"
#include "lumivane/daemon/DaemonOptions.h"
#include "lumivane/daemon/actions/UnavailableActions.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace lumivane::daemon;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = parseDaemonOptions(arguments);
    if (!options) {
        std::cerr << "lvs-daemon: " << options.error() << '\n' << daemonUsage << '\n';
        return 2;
    }
    // The platform's action backends take this place once they are built.
    actions::UnavailableActions actions;
    return runDaemon(*options, actions.ports());
}
