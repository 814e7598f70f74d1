#include "lumivane/privileged/HelperProcess.h"

#include "lumivane/ServiceControl.h"
#include "lumivane/privileged/ListeningSocket.h"
#include "lumivane/privileged/PrivilegedHelper.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/signalfd.h>

namespace lumivane::privileged {

namespace {

constexpr std::chrono::minutes socketActivatedIdleExit{1};

int fail(const std::string& message) {
    std::cerr << PrivilegedHelperIdentifiers::helperBinaryName << ": " << message << '\n';
    return 1;
}

} // namespace

int runHelperProcess(const HelperCommandLine& commandLine, std::shared_ptr<const CallerAuthorizer> authorizer,
                     const PlatformLayout& layout, HelperServerOptions options) {
    // The stop signals are taken from a descriptor in the accept loop. Blocked here, before
    // any thread exists, they stay blocked in every connection thread; the tools the helper
    // starts get a clean mask of their own.
    sigset_t stopSignals;
    ::sigemptyset(&stopSignals);
    ::sigaddset(&stopSignals, SIGTERM);
    ::sigaddset(&stopSignals, SIGINT);
    if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        return fail("cannot block the stop signals");
    }
    const support::UniqueFd stopSignal(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (!stopSignal.valid()) {
        return fail(std::string("signalfd: ") + std::strerror(errno));
    }
    // A client that hangs up before its reply is written is an error of that send only.
    ::signal(SIGPIPE, SIG_IGN);

    auto activated = ListeningSocket::fromActivation();
    if (!activated) {
        return fail(activated.error());
    }
    if (*activated && commandLine.socketPath) {
        return fail("--socket cannot be used when the socket is handed over");
    }
    std::optional<ListeningSocket> listening = std::move(*activated);
    // Started by its socket unit, the helper ends after an idle minute: the next client then
    // gets whatever executable is installed by then, never one replaced on disk meanwhile.
    if (commandLine.exitWhenIdleFor) {
        options.exitWhenIdleFor = *commandLine.exitWhenIdleFor;
    } else if (listening && !options.exitWhenIdleFor) {
        options.exitWhenIdleFor = socketActivatedIdleExit;
    }
    if (!listening) {
        auto bound =
            ListeningSocket::bind(commandLine.socketPath.value_or(std::string(layout.helperSocketPath)));
        if (!bound) {
            return fail(bound.error());
        }
        listening = std::move(*bound);
    }

    HelperLocations locations = HelperLocations::forLayout(layout);
    if (commandLine.root) {
        locations = locations.underRoot(*commandLine.root);
    }
    std::shared_ptr<const ServiceControl> serviceControl =
        commandLine.serviceControlTool ? makeHostServiceControl(*commandLine.serviceControlTool)
                                       : makeHostServiceControl();

    HelperServer server(
        listening->descriptor(),
        [locations, serviceControl] { return std::make_unique<PrivilegedHelper>(locations, serviceControl); },
        std::move(authorizer), options);
    if (auto served = server.run(stopSignal.get()); !served) {
        return fail("serving: " + served.error().message());
    }
    return 0;
}

} // namespace lumivane::privileged
