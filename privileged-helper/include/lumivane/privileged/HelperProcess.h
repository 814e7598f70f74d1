#pragma once

#include "lumivane/Constants.h"
#include "lumivane/privileged/CallerAuthorizer.h"
#include "lumivane/privileged/HelperCommandLine.h"
#include "lumivane/privileged/HelperServer.h"

#include <memory>

namespace lumivane::privileged {

// The helper's process: takes the listening socket (handed over, or bound as the command
// line or the layout says), serves until SIGTERM or SIGINT, and returns the exit status.
// Start-up failures are written to standard error.
int runHelperProcess(const HelperCommandLine& commandLine, std::shared_ptr<const CallerAuthorizer> authorizer,
                     const PlatformLayout& layout = hostLayout(), HelperServerOptions options = {});

} // namespace lumivane::privileged
