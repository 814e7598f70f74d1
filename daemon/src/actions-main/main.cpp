// lvs-daemon-actions: the daemon's privileged part. It carries out the action ports' actions
// for the network part (lvs-daemon --actions-socket) over one Unix socket and does nothing
// else: no network socket, no HTTP, no parsing of anything but the link's typed requests.
#include "lumivane/daemon/StopSignalWaiter.h"
#include "lumivane/daemon/actions/HostActionPorts.h"
#include "lumivane/daemon/link/ActionLinkServer.h"
#include "lumivane/daemon/link/ActionsProcessOptions.h"
#include "lumivane/daemon/service/ServiceManager.h"

#include <csignal>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* programName = "lvs-daemon-actions";

} // namespace

int main(int argc, char** argv) {
    using namespace lumivane::daemon;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = link::parseActionsProcessOptions(arguments);
    if (!options) {
        std::cerr << programName << ": " << options.error() << '\n' << link::actionsProcessUsage << '\n';
        return 2;
    }
    // Before any thread exists, so that every thread inherits the blocked stop signals.
    StopSignalWaiter stopSignals;
    // A network part that hangs up before its reply is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Standard error is the journal under systemd, which stamps each line itself.
    std::mutex logLock;
    const auto log = [&logLock](const std::string& line) {
        const std::string text = std::string(programName) + ": " + line + '\n';
        const std::lock_guard guard(logLock);
        std::cerr << text << std::flush;
    };

    const auto serviceManager = makeServiceManager();
    auto passedSockets = serviceManager->takeListeningSockets();
    if (passedSockets.empty() && options->socketPath.empty()) {
        std::cerr << programName << ": no socket: give --socket or start it by its socket unit\n"
                  << link::actionsProcessUsage << '\n';
        return 2;
    }
    // Only one socket is served; any further ones are not this program's.
    for (std::size_t index = 1; index < passedSockets.size(); ++index) {
        log("Ignoring the socket \"" + passedSockets[index].name + "\" of the service manager");
        ::close(passedSockets[index].fd);
    }

    actions::HostActionPorts host({.helper = options->helper, .log = log});
    link::ActionLinkServer server(host.ports(), {.networkUid = options->networkUid, .log = log});
    const bool adopting = !passedSockets.empty();
    const std::string where = adopting ? "the socket of the service manager" : options->socketPath.string();
    const auto started =
        adopting ? server.adopt(passedSockets.front().fd) : server.start(options->socketPath);
    if (!started) {
        log(started.error() + "; stopping");
        return 1;
    }

    std::promise<void> stopRequested;
    stopSignals.start([&](std::string_view signalName) {
        log("Received " + std::string(signalName) + "; stopping");
        serviceManager->notifyStopping();
        stopRequested.set_value();
    });
    log("Serving the actions of user id " + std::to_string(options->networkUid) + " on " + where);
    // Whoever started it by hand learns from this line that it serves.
    std::cout << programName << " serving on " << where << std::endl;
    serviceManager->notifyReady("Serving on " + where);

    stopRequested.get_future().wait();
    stopSignals.finish();
    // The actions already accepted are carried out first; then the keep-awake hold ends and a
    // pending power action is withdrawn, as when the daemon stops with its actions in-process.
    server.stop();
    host.shutdown();
    log("stopped");
    return 0;
}
