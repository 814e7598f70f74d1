#pragma once

#include "lumivane/remote/ApiClient.h"
#include "lumivane/remote/CommandLine.h"
#include "lumivane/remote/ServiceBrowser.h"

#include <expected>
#include <ostream>
#include <vector>

namespace lumivane::remote {

// Carries out a command other than `list` through the API and prints its outcome: a line or
// two for people, or with `json` the daemon's records as one JSON document.
std::expected<void, RemoteError> runDaemonCommand(const Command& command, ApiClient& api, bool json,
                                                  std::ostream& out);

// Prints the daemons `list` found.
void printDaemons(const std::vector<DiscoveredDaemon>& daemons, bool json, std::ostream& out);

} // namespace lumivane::remote
