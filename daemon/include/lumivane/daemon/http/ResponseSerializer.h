#pragma once

#include "lumivane/daemon/http/HttpExchange.h"

#include <string>
#include <string_view>

namespace lumivane::daemon::http {

// The bytes of an answer on the wire: the status line, the handler's fields, then the
// server's own Content-Type, Content-Length, Date and Connection. Fields whose name is not a
// token or whose value holds a line break or a control character are left out, so a handler
// cannot split the answer; fields that are the server's own are left out as well. An answer
// to HEAD, and a 1xx, 204 or 304 answer, carries no body.
struct ResponseFraming {
    bool keepAlive = true;
    bool headRequest = false;
    // An IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
    std::string_view date;
};

std::string serializeResponse(const HttpResponse& response, const ResponseFraming& framing);

// The IMF-fixdate of the current second, worked out once a second.
std::string_view currentHttpDate();

} // namespace lumivane::daemon::http
