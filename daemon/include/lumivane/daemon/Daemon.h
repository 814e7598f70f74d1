#pragma once

#include "lumivane/daemon/DaemonOptions.h"

namespace lumivane::daemon {

// Runs lvs-daemon until SIGTERM or SIGINT: serves the API, keeps api-auth.json loaded and
// logs through FileLogger. Must be called while the process has no other thread. Returns the
// exit status: 0 after an orderly stop, 1 when the address cannot be listened on or serving
// fails.
int runDaemon(const DaemonOptions& options);

} // namespace lumivane::daemon
