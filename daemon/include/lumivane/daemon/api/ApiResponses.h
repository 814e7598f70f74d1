#pragma once

#include "lumivane/daemon/http/HttpExchange.h"

#include <string>
#include <string_view>

namespace lumivane::daemon::api {

// An answer with a record encoded by APIJSON; a record that cannot be encoded gives a 500.
template <typename Record> http::HttpResponse jsonResponse(int status, const Record& record);

// An ErrorResponse answer: {"error":"<error>","status":false}.
http::HttpResponse errorResponse(int status, std::string_view error);

} // namespace lumivane::daemon::api

#include "lumivane/ApiModels.h"

namespace lumivane::daemon::api {

template <typename Record> http::HttpResponse jsonResponse(int status, const Record& record) {
    auto body = APIJSON::encode(record);
    if (!body) {
        return errorResponse(500, "Internal error");
    }
    http::HttpResponse response;
    response.status = status;
    response.body = std::move(*body);
    return response;
}

} // namespace lumivane::daemon::api
