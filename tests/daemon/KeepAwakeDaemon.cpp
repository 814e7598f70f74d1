// A daemon-like parent for the keep-awake tests: it blocks the stop signals and takes them on
// a thread of their own as lvs-daemon does (its action ports' threads started before), owns one keep-awake
// hold of the stand-in helper as `nobody`, and ends the hold on SIGTERM through the same shutdown call as the
// daemon.
//   lvs-test-keepawake-daemon <helper> hold     take an indefinite hold, print "active 1",
//                                               then wait for SIGTERM: print "stopped"
//   lvs-test-keepawake-daemon <helper> report   print "active <0|1>" of a fresh start
#include "FixedSessionSource.h"
#include "lumivane/daemon/StopSignalWaiter.h"
#include "lumivane/daemon/actions/HelperKeepAwake.h"
#include "lumivane/daemon/linux/SwitchUserLauncher.h"

#include <future>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace lumivane::daemon::actions;
    if (argc != 3) {
        std::cerr << "usage: lvs-test-keepawake-daemon <helper> hold|report\n";
        return 2;
    }
    // As lvs-daemon's main builds its action ports: before the stop signals are blocked, so
    // that the ports' own threads exist before they are.
    lumivane::support::ProcessSpawner spawner;
    lumivane::daemon::StopSignalWaiter stopSignals;
    lumivane::testing::FixedSessionSource sessions{lumivane::testing::nobodySession("/")};
    SwitchUserLauncher launcher;
    SessionHelperRunner runner(sessions, launcher, spawner, argv[1]);
    HelperKeepAwake keepAwake(runner);

    if (std::string(argv[2]) == "report") {
        std::cout << "active " << keepAwake.current().active << std::endl;
        return 0;
    }
    std::promise<void> stopped;
    stopSignals.start([&](std::string_view) {
        keepAwake.shutdown();
        stopped.set_value();
    });
    const auto held = keepAwake.apply(lumivane::KeepAwakeDurationMode::indefinite());
    std::cout << "active " << (held ? held->active : false) << std::endl;
    stopped.get_future().wait();
    stopSignals.finish();
    std::cout << "stopped" << std::endl;
    return 0;
}
