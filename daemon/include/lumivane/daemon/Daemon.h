#pragma once

#include "lumivane/FileLogger.h"
#include "lumivane/daemon/DaemonOptions.h"
#include "lumivane/daemon/actions/ActionPorts.h"
#include "lumivane/daemon/api/Clock.h"

namespace lumivane::daemon {

// Runs lvs-daemon until SIGTERM or SIGINT: serves the API, whose actions go to `ports`, keeps
// api-auth.json loaded, advertises itself by DNS-SD unless it listens on a loopback address
// only, and logs through `logger`, which the caller shares with the ports' backends. Threads
// that exist already must block the stop signals. Returns the exit status: 0 after an orderly
// stop, 1 when the address cannot be listened on or serving fails. The API measures its
// lifetimes and request deadlines on `apiClock`.
int runDaemon(const DaemonOptions& options, actions::ActionPorts ports, FileLogger& logger,
              const api::Clock& apiClock = api::Clock::system());

} // namespace lumivane::daemon
