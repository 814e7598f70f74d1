#pragma once

#include "lumivane/remote/CertificatePins.h"
#include "lumivane/remote/CommandLine.h"
#include "lumivane/remote/RemoteError.h"
#include "lumivane/remote/ServiceBrowser.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

namespace lumivane::remote {

// What lvs-remote reaches outside itself, the host's by default.
struct RemoteEnvironment {
    std::function<std::unique_ptr<ServiceBrowserBackend>()> makeBrowser = makeHostServiceBrowser;
    std::filesystem::path pinsFile = CertificatePins::defaultFile();
};

// Runs a parsed command line: `list` browses; every other command goes to the daemon named by
// --host, or to the only one the network shows. Returns the exit status; errors go to `err`.
int runRemote(const Invocation& invocation, const RemoteEnvironment& environment, std::ostream& out,
              std::ostream& err);

} // namespace lumivane::remote
