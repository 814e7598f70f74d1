// lvs-daemon as it is, with fake action ports: what a request made the daemon do is appended,
// one line a call ("lock", "media-key play", …), to the file named by LVS_FAKE_ACTIONS_LOG,
// so that tests of the real process can see it. Takes the daemon's own arguments.

#include "FakeActionPorts.h"
#include "lumivane/daemon/Daemon.h"
#include "lumivane/daemon/DaemonOptions.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace lumivane;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = daemon::parseDaemonOptions(arguments);
    if (!options) {
        std::cerr << "lvs-daemon-fake-actions: " << options.error() << '\n';
        return 2;
    }
    testing::FakeActionPorts fakes;
    if (const char* log = std::getenv("LVS_FAKE_ACTIONS_LOG")) {
        fakes.observeCalls([file = std::string(log)](const std::string& call) {
            std::ofstream(file, std::ios::app) << call << std::endl;
        });
    }
    FileLogger logger(options->logsDirectory);
    return daemon::runDaemon(*options, fakes.ports(), logger);
}
