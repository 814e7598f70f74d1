/*
 * Builds the JSON error answers the server sends. A status code maps to a short English text, and
 * that text is wrapped in an ErrorResponse record with a false flag and encoded as the response
 * body.
 */
#include "lumivane/daemon/http/ErrorResponses.h"

#include "lumivane/ApiModels.h"

#include <string>

namespace lumivane::daemon::http {

// Codes not listed here, such as 402 or 502, get the generic text, and errorResponse(status) takes
// its text from this function.
std::string_view errorText(int status) {
    switch (status) {
    case 400:
        return "Bad request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not found";
    case 405:
        return "Method not allowed";
    case 408:
        return "Request timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload too large";
    case 429:
        return "Too many requests";
    case 431:
        return "Request header fields too large";
    case 500:
        return "Internal error";
    case 503:
        return "Service unavailable";
    default:
        return "Request failed";
    }
}

HttpResponse errorResponse(int status, std::string_view text) {
    HttpResponse response;
    response.status = status;
    // Encoding a record of a bool and a text cannot fail; the fallback keeps the answer JSON.
    response.body = APIJSON::encode(ErrorResponse{false, std::string(text)})
                        .value_or(R"({"error":"Request failed","status":false})");
    return response;
}

HttpResponse errorResponse(int status) {
    return errorResponse(status, errorText(status));
}

} // namespace lumivane::daemon::http
