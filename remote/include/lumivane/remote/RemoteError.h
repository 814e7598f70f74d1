#pragma once

#include <string>

namespace lumivane::remote {

// lvs-remote's exit statuses; docs/remote.md lists them for scripts.
enum class ExitStatus : int {
    done = 0,
    // The daemon tried and failed, answered something that is not the API, or a local file
    // could not be written.
    failed = 1,
    usage = 2,
    // No password to give, a wrong password, or too many failed attempts.
    authentication = 3,
    // No daemon found, or it could not be reached (refused, timed out, TLS failed).
    unreachable = 4,
    // The daemon refused the request: no user session, a value out of range, not possible here.
    refused = 5,
    // The daemon's TLS certificate is not trusted: first contact not confirmed, or it changed.
    untrusted = 6,
};

struct RemoteError {
    ExitStatus status = ExitStatus::failed;
    std::string message; // one or more lines for standard error
};

inline int exitCode(ExitStatus status) {
    return static_cast<int>(status);
}

} // namespace lumivane::remote
