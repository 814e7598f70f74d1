#pragma once

#include "lumivane/HelperProtocol.h"
#include "lumivane/privileged/PeerCredentials.h"

#include <string>

namespace lumivane::privileged {

// The helper's trail of who asked for what: one line per request on standard error, which
// the service manager's journal keeps. The line names the caller's uid and pid, the method
// (with the bundle's path for an install, never the password file's content) and the
// outcome: done, refused (by polkit), or failed with the error.
namespace RequestLog {

enum class Outcome { answered, refused };

// The line for one request, without its line feed. Control characters in what the caller
// sent are written as \xNN, so that no request can forge a line of its own.
std::string line(const PeerCredentials& caller, const HelperWire::Request& request, Outcome outcome,
                 const HelperReply& reply);

// Writes the line whole, one request's at a time.
void record(const PeerCredentials& caller, const HelperWire::Request& request, Outcome outcome,
            const HelperReply& reply);

} // namespace RequestLog
} // namespace lumivane::privileged
