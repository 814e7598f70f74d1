/*
 * Answers GET /info/status and GET /info/version with JSON bodies that are encoded once, when the
 * handler is built. Any other method or path gets a 404.
 */
#include "lumivane/daemon/InfoRequestHandler.h"

#include "lumivane/ApiModels.h"
#include "lumivane/Constants.h"
#include "lumivane/daemon/http/ErrorResponses.h"

namespace lumivane::daemon {

namespace {

// An empty body means encoding failed in the constructor (value_or("")), so the request gets a 500
// instead of an empty answer.
http::HttpResponse jsonAnswer(const std::string& body) {
    if (body.empty()) {
        return http::errorResponse(500);
    }
    http::HttpResponse response;
    response.body = body;
    return response;
}

} // namespace

InfoRequestHandler::InfoRequestHandler()
    : statusBody_(APIJSON::encode(StatusResponse{true}).value_or("")),
      versionBody_(APIJSON::encode(VersionResponse{std::string(AppConstants::version)}).value_or("")) {}

void InfoRequestHandler::handle(http::HttpRequest request, Responder respond) {
    // Method and path must both match, so a POST to /info/status gets a 404.
    if (request.method == "GET" && request.path() == "/info/status") {
        respond(jsonAnswer(statusBody_));
    } else if (request.method == "GET" && request.path() == "/info/version") {
        respond(jsonAnswer(versionBody_));
    } else {
        respond(http::errorResponse(404));
    }
}

} // namespace lumivane::daemon
