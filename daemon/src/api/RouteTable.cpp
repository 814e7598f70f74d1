/*
 * Maps each method and path template to an operation and access level, and resolves a request path
 * against that table. Templates are compared segment by segment. A {key} or {action} segment takes
 * any single segment and checks it against the media keys or the power actions. resolveRoute
 * returns the route with the captured segment, or a miss. A miss is 405 with an Allow list when
 * the path fits only under other methods, and 404 otherwise, with a specific error for an unknown
 * parameter.
 */
#include "lumivane/daemon/api/RouteTable.h"

#include "lumivane/ApiModels.h"

#include <array>

namespace lumivane::daemon::api {

namespace {

// Order matters: resolveRoute returns the first route whose path and method both fit, and builds
// Allow in table order. The size 21 must equal the number of entries.
constexpr std::array<Route, 21> routes{{
    {"GET", "/info/status", Operation::infoStatus, Access::open},
    {"GET", "/info/version", Operation::infoVersion, Access::open},
    {"GET", "/api/v1/auth/challenge", Operation::authChallenge, Access::guarded},
    {"POST", "/api/v1/auth/session", Operation::openSession, Access::authenticated},
    {"GET", "/api/v1/info", Operation::readControlInfo, Access::authenticated},
    {"POST", "/api/v1/lock", Operation::lockScreen, Access::authenticated},
    {"GET", "/api/v1/keep-awake", Operation::readKeepAwake, Access::authenticated},
    {"PUT", "/api/v1/keep-awake", Operation::setKeepAwake, Access::authenticated},
    {"DELETE", "/api/v1/keep-awake", Operation::stopKeepAwake, Access::authenticated},
    {"POST", "/api/v1/media/{key}", Operation::pressMediaKey, Access::authenticated},
    {"POST", "/api/v1/power/{action}", Operation::requestPowerAction, Access::authenticated},
    {"GET", "/api/v1/power/pending", Operation::readPendingPowerAction, Access::authenticated},
    {"DELETE", "/api/v1/power/pending", Operation::cancelPendingPowerAction, Access::authenticated},
    {"GET", "/", Operation::webRemoteFile, Access::page},
    {"GET", "/remote.css", Operation::webRemoteFile, Access::page},
    {"GET", "/remote.js", Operation::webRemoteFile, Access::page},
    {"GET", "/lvs.icon.svg", Operation::webRemoteFile, Access::page},
    {"GET", "/manifest.webmanifest", Operation::webRemoteFile, Access::page},
    {"GET", "/apple-touch-icon.png", Operation::webRemoteFile, Access::page},
    {"GET", "/lvs-icon-192.png", Operation::webRemoteFile, Access::page},
    {"GET", "/lvs-icon-512.png", Operation::webRemoteFile, Access::page},
}};

enum class Shape {
    different,        // the path is not of this template's form
    unknownParameter, // of its form, but the parameter names nothing
    matches,
};

// parameter and unknownParameterError are set only by a template with a placeholder, and stay
// empty otherwise.
struct TemplateMatch {
    Shape shape = Shape::different;
    std::string_view parameter;
    std::string_view unknownParameterError;
};

// Splits off the next "/segment"; false when `rest` does not start with a slash.
bool nextSegment(std::string_view& rest, std::string_view& segment) {
    // Example: "/api/v1" gives segment "api" and rest "/v1". A trailing slash, as in "/info/",
    // yields a final empty segment.
    if (rest.empty() || rest.front() != '/') {
        return false;
    }
    rest.remove_prefix(1);
    const std::size_t end = rest.find('/');
    segment = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return true;
}

// Template and path are walked together. A shorter path fails on the missing segment, and a longer
// one fails on what is left over, so "/info/status/" does not match "/info/status". An unknown
// parameter value still needs the rest of the path to fit before it counts as unknownParameter.
TemplateMatch matchTemplate(std::string_view pathTemplate, std::string_view path) {
    TemplateMatch result;
    bool parameterKnown = true;
    std::string_view templateSegment;
    std::string_view pathSegment;
    while (nextSegment(pathTemplate, templateSegment)) {
        if (!nextSegment(path, pathSegment)) {
            return {};
        }
        if (templateSegment == "{key}") {
            result.parameter = pathSegment;
            result.unknownParameterError = "Unknown media key";
            parameterKnown = MediaKeys::fromApiPath(pathSegment).has_value();
        } else if (templateSegment == "{action}") {
            result.parameter = pathSegment;
            result.unknownParameterError = "Unknown power action";
            parameterKnown = PowerActions::fromRawValue(pathSegment).has_value();
        } else if (templateSegment != pathSegment) {
            return {};
        }
    }
    if (!path.empty()) {
        return {};
    }
    result.shape = parameterKnown ? Shape::matches : Shape::unknownParameter;
    return result;
}

} // namespace

std::span<const Route> routeTable() {
    return routes;
}

// Example: PUT /api/v1/lock fits only the POST route, so the miss becomes 405 with Allow "POST".
// POST /api/v1/media/xyz with an unknown key gives 404 "Unknown media key". A route fitting both
// path and method is returned at once, whatever came before it.
std::expected<RouteMatch, RouteMiss> resolveRoute(std::string_view method, std::string_view path) {
    RouteMiss miss{.status = 404, .error = "Not found", .allow = {}};
    for (const Route& route : routes) {
        const TemplateMatch match = matchTemplate(route.pathTemplate, path);
        // A later unknown parameter overwrites an earlier one's error. A 405 below replaces
        // either.
        if (match.shape == Shape::unknownParameter) {
            miss.error = match.unknownParameterError;
        } else if (match.shape == Shape::matches) {
            if (route.method == method) {
                return RouteMatch{&route, match.parameter};
            }
            if (!miss.allow.empty()) {
                miss.allow += ", ";
            }
            miss.allow += route.method;
        }
    }
    if (!miss.allow.empty()) {
        miss.status = 405;
        miss.error = "Method not allowed";
    }
    return std::unexpected(std::move(miss));
}

} // namespace lumivane::daemon::api
