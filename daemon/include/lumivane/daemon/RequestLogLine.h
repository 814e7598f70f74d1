#pragma once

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
};

// `127.0.0.1:50412 "GET /info/status" 200`. Control characters and non-ASCII bytes of the
// method and path are written as \xNN, so a request cannot forge a line of its own in the
// log. An empty method or path (a request line that could not be read) is written as "-", and
// so is an unknown client: `- "NONSENSE -" 400`.
std::string requestLogLine(const RequestLogEntry& entry);

} // namespace lumivane::daemon
