#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivane::daemon {

// What the log keeps of one answered request. Only the path is taken from the request line:
// the query string and every header stay out of the log, so a password sent along with a
// request can never end up in it.
struct RequestLogEntry {
    std::string_view method;
    std::string_view path;
    int status = 0;
    std::string_view remoteAddress;
    int remotePort = 0;
    // What the request asked of the machine, or why it was refused (HttpResponse::action);
    // empty for reads.
    std::string_view action;
    // Never left out of the log (HttpResponse::accountable).
    bool accountable = false;
};

// `127.0.0.1:50412 "GET /info/status" 200`, and for a request that acted on the machine
// `10.0.0.2:50412 "POST /control/lock" 200 lock`. Control characters and non-ASCII bytes of the
// method and path are written as \xNN, so a request cannot forge a line of its own in the
// log. An empty method or path (a request line that could not be read) is written as "-", and
// so is an unknown client: `- "NONSENSE -" 400`.
//
// A long method or path is cut after its first 32 or 256 bytes and marked with "...", so
// one line stays short whatever the request (a header may hold kilobytes of path).
std::string requestLogLine(const RequestLogEntry& entry);

inline constexpr std::size_t maxLoggedMethodBytes = 32;
inline constexpr std::size_t maxLoggedPathBytes = 256;

} // namespace lumivane::daemon
