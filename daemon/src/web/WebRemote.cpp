#include "lumivane/daemon/web/WebRemote.h"

#include "lumivane/daemon/api/BrowserGuard.h"
#include "lumivane/daemon/http/ErrorResponses.h"

#include <algorithm>
#include <string>

namespace lumivane::daemon::web {

namespace {

// Only the page's own files and its own script; no inline script or style, no plugin, no
// form sent elsewhere, no framing by anyone.
constexpr std::string_view contentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

} // namespace

const WebAsset* findWebAsset(std::string_view path) {
    const auto assets = webAssets();
    const auto found = std::ranges::find(assets, path, &WebAsset::path);
    return found == assets.end() ? nullptr : &*found;
}

void addPageHeaders(http::HttpResponse& response) {
    response.headers.push_back({"Content-Security-Policy", std::string(contentSecurityPolicy)});
    response.headers.push_back({"X-Frame-Options", "DENY"});
    response.headers.push_back({"X-Content-Type-Options", "nosniff"});
    response.headers.push_back({"Referrer-Policy", "no-referrer"});
    response.headers.push_back({"Cross-Origin-Resource-Policy", "same-origin"});
    // No Cross-Origin-Opener-Policy: it makes Chromium move the page into a new browsing context
    // group, a new renderer process, on every load, which more than doubled the time to the
    // first render (bench/web/page-load.py). What it guards, a window that opened the remote
    // keeping a handle to it, gives nothing here: the page takes no messages, cannot be framed,
    // and its key stays in its own origin's storage, where no script can read its bytes.
    // The page is a few kilobytes from a machine on the same network: asking again each time
    // costs nothing and a new daemon's page is never mixed with an old script.
    response.headers.push_back({"Cache-Control", "no-cache"});
}

http::HttpResponse assetResponse(const WebAsset& asset) {
    http::HttpResponse response;
    response.contentType = std::string(asset.contentType);
    response.body = std::string(asset.body);
    addPageHeaders(response);
    return response;
}

http::HttpResponse redirectToTls(const http::HttpRequest& request, std::optional<std::uint16_t> tlsPort) {
    http::HttpResponse response;
    if (!tlsPort) {
        response = http::errorResponse(503, "The web remote needs the TLS port, which is not served");
    } else if (const auto host = request.header("Host"); !host || host->empty()) {
        response = http::errorResponse(400, "Host required");
    } else if (const auto name = api::BrowserGuard::hostWithoutPort(*host); !name || name->empty()) {
        response = http::errorResponse(400, "Host not allowed");
    } else {
        response.status = 307;
        response.contentType = "text/plain; charset=utf-8";
        const std::string location =
            "https://" + std::string(*name) + ":" + std::to_string(*tlsPort) + std::string(request.path());
        response.headers.push_back({"Location", location});
        response.body = "The remote is at " + location + "\n";
    }
    addPageHeaders(response);
    return response;
}

} // namespace lumivane::daemon::web
