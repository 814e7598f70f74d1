#pragma once

#include "lumivane/daemon/http/HttpExchange.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::daemon::api {

// Keeps web pages of other sites away from the control API, whether or not a password
// protects it:
// - Host allow-list against DNS rebinding: a page whose own name was made to point at this
//   machine still sends its own name as Host. Allowed are IP literals, "localhost" and the
//   machine's own names (with or without a port), each single-label one also under ".local",
//   where the DNS-SD responder publishes it. Another name under ".local" is not: any device on
//   the network can publish one that points here.
// - Origin: a request a browser marks with another origin is refused. The daemon grants no
//   CORS, so a page elsewhere cannot read an answer either.
// - Content-Type: every request that changes something (POST, PUT, DELETE) must say
//   application/json, even with an empty body. A browser sends that cross-origin only after
//   a preflight, which the daemon never grants.
// Requests without Host or Origin (HTTP/1.0 clients, command-line tools) pass.
class BrowserGuard {
public:
    // The machine's own names, asked at each check that needs them (they may change).
    using HostNames = std::function<std::vector<std::string>()>;

    struct Refusal {
        int status;
        std::string_view error;
        bool operator==(const Refusal&) const = default;
    };

    explicit BrowserGuard(HostNames hostNames = systemHostNames);

    std::optional<Refusal> check(const http::HttpRequest& request) const;

    // The Host rule alone, for a field's value.
    bool hostAllowed(std::string_view host) const;

    // The name or address of a Host field's value without its port, IPv6 brackets kept
    // ("name", "[fe80::1]"); nothing when the value has no such form.
    static std::optional<std::string_view> hostWithoutPort(std::string_view host);

    // gethostname(2), and its first label when it has several.
    static std::vector<std::string> systemHostNames();

private:
    HostNames hostNames_;
};

} // namespace lumivane::daemon::api
