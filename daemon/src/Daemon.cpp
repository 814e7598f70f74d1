#include "lumivane/daemon/Daemon.h"

#include "lumivane/ApiAuthConfig.h"
#include "lumivane/Constants.h"
#include "lumivane/FileLogger.h"
#include "lumivane/daemon/ApiAuthFileWatcher.h"
#include "lumivane/daemon/ApiServer.h"
#include "lumivane/daemon/StopSignalWaiter.h"

#include <csignal>
#include <iostream>
#include <string>

namespace lumivane::daemon {

namespace {

std::string endpointText(const std::string& address, std::uint16_t port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

} // namespace

int runDaemon(const DaemonOptions& options) {
    // Before any thread exists, so that every thread inherits the blocked stop signals.
    StopSignalWaiter stopSignals;
    // A client that hangs up before its answer is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    FileLogger logger(options.logsDirectory);
    const std::string name = std::string(LaunchdIdentifiers::daemonBinaryName);
    logger.log(name + " " + std::string(AppConstants::version) + " starting");

    ApiServer server([&logger](const RequestLogEntry& entry) { logger.log(requestLogLine(entry)); });
    const auto bound = server.bind(options.listenAddress, options.port);
    if (!bound) {
        const std::string message = "Cannot listen on " + endpointText(options.listenAddress, options.port) +
                                    ": " + bound.error().message() + "; stopping";
        logger.log(message);
        std::cerr << name << ": " << message << '\n';
        return 1;
    }
    const std::string endpoint = endpointText(options.listenAddress, *bound);
    logger.log(name + " " + std::string(AppConstants::version) + " listening on " + endpoint);

    ApiAuthConfigStore authStore([&logger](const std::string& message) { logger.log(message); });
    bool initialLoad = true;
    ApiAuthFileWatcher authFileWatcher([] { return Paths::apiAuthFile(); },
                                       [&] {
                                           if (!initialLoad) {
                                               logger.log("api-auth.json changed; reloading");
                                           }
                                           initialLoad = false;
                                           authStore.load();
                                       });
    authFileWatcher.start();

    stopSignals.start([&](std::string_view signalName) {
        logger.log("Received " + std::string(signalName) + "; stopping");
        server.stop();
    });

    // Whoever started the daemon with port 0 learns the port from this line.
    std::cout << name << " listening on " << endpoint << std::endl;

    const bool served = server.run();
    stopSignals.finish();
    authFileWatcher.stop();
    if (!served) {
        logger.log("Serving on " + endpoint + " failed; stopping");
        return 1;
    }
    logger.log(name + " stopped");
    return 0;
}

} // namespace lumivane::daemon
