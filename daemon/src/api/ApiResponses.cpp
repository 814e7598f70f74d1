#include "lumivane/daemon/api/ApiResponses.h"

namespace lumivane::daemon::api {

http::HttpResponse errorResponse(int status, std::string_view error) {
    http::HttpResponse response;
    response.status = status;
    // Encoding two plain members cannot fail; the fallback only keeps the answer JSON.
    response.body = APIJSON::encode(ErrorResponse{false, std::string(error)})
                        .value_or(R"({"error":"Internal error","status":false})");
    return response;
}

} // namespace lumivane::daemon::api
