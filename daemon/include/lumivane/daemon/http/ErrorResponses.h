#pragma once

#include "lumivane/daemon/http/HttpExchange.h"

#include <string_view>

namespace lumivane::daemon::http {

// The text of an ErrorResponse for a status: "Bad request", "Not found", "Payload too
// large"...; "Request failed" for a status without a text of its own.
std::string_view errorText(int status);

// An answer with the ErrorResponse body {"error":<text>,"status":false}.
HttpResponse errorResponse(int status, std::string_view text);
HttpResponse errorResponse(int status);

} // namespace lumivane::daemon::http
