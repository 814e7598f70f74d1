#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lumivane::daemon::api {

// Everything the API answers.
enum class Operation {
    infoStatus,
    infoVersion,
    authChallenge,
    openSession,
    readControlInfo,
    lockScreen,
    readKeepAwake,
    setKeepAwake,
    stopKeepAwake,
    pressMediaKey,
    requestPowerAction,
    readPendingPowerAction,
    cancelPendingPowerAction,
    webRemoteFile,
};

enum class Access {
    open,          // the daemon's status and version: no rule at all
    guarded,       // the Host, Origin and Content-Type rules (BrowserGuard)
    authenticated, // those rules, and a proof while api-auth.json makes protection active
    page,          // the web remote's files: the browser rules, and only on the TLS port
};

struct Route {
    std::string_view method;
    // Segments in braces are parameters: {key} a MediaKey API name, {action} a PowerAction.
    std::string_view pathTemplate;
    Operation operation;
    Access access;
};

inline constexpr std::string_view apiPrefix = "/api/v1";

// Every route, in the order docs/api.md lists them.
std::span<const Route> routeTable();

struct RouteMatch {
    const Route* route = nullptr;
    std::string_view parameter; // the value of the path's parameter, if it has one
};

// Why a request has no route: 404 for a path the API does not know (with "Unknown media
// key" or "Unknown power action" for a parameter it does not know), 405 with the methods the
// path does take, in Allow form ("GET, DELETE").
struct RouteMiss {
    int status = 404;
    std::string_view error;
    std::string allow;
};

// `path` without its query, exactly as on the request line: no decoding, no normalising.
std::expected<RouteMatch, RouteMiss> resolveRoute(std::string_view method, std::string_view path);

} // namespace lumivane::daemon::api
