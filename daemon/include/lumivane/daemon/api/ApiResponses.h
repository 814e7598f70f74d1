#pragma once

#include "lumivane/ApiModels.h"
#include "lumivane/daemon/http/ErrorResponses.h"
#include "lumivane/daemon/http/HttpExchange.h"

namespace lumivane::daemon::api {

using http::errorResponse;

// An answer with a record encoded by APIJSON; a record that cannot be encoded gives a 500.
template <typename Record> http::HttpResponse jsonResponse(int status, const Record& record) {
    auto body = APIJSON::encode(record);
    if (!body) {
        return errorResponse(500);
    }
    http::HttpResponse response;
    response.status = status;
    response.body = std::move(*body);
    return response;
}

} // namespace lumivane::daemon::api
