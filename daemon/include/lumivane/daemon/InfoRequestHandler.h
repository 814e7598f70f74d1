#pragma once

#include "lumivane/daemon/http/HttpExchange.h"

#include <string>

namespace lumivane::daemon {

// The unauthenticated part of the API that the control application relies on:
//   GET /info/status   200 {"status":true}
//   GET /info/version  200 {"version":"<AppConstants::version>"}
// and for anything else 404 {"error":"Not found","status":false}. Answers at once, on the
// calling thread.
class InfoRequestHandler : public http::RequestHandler {
public:
    InfoRequestHandler();
    void handle(http::HttpRequest request, Responder respond) override;

private:
    const std::string statusBody_;
    const std::string versionBody_;
};

} // namespace lumivane::daemon
