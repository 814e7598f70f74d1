#pragma once

#include "lumivane/daemon/DaemonOptions.h"
#include "lumivane/daemon/actions/ActionPorts.h"

namespace lumivane::daemon {

// Runs lvs-daemon until SIGTERM or SIGINT: serves the API, whose actions go to `ports`, keeps
// api-auth.json loaded and logs through FileLogger. Must be called while the process has no
// other thread. Returns the exit status: 0 after an orderly stop, 1 when the address cannot
// be listened on or serving fails.
int runDaemon(const DaemonOptions& options, actions::ActionPorts ports);

} // namespace lumivane::daemon
