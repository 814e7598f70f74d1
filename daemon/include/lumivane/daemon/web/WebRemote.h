#pragma once

#include "lumivane/daemon/http/HttpExchange.h"
#include "lumivane/daemon/web/WebAssets.h"

#include <cstdint>
#include <optional>

namespace lumivane::daemon::web {

// The web remote's answers: its files on the TLS port, and on the plain port a redirect to the
// same path on the TLS port of the host the browser asked for. The browser rules of the API
// (BrowserGuard) are checked before either.
//
// Every answer carries a Content-Security-Policy that lets the page load only its own files
// and run only its own script (nothing inline, nothing from elsewhere), and refuses framing.
// No Strict-Transport-Security: the certificate is self-signed, and HSTS would turn the
// browser's warning, which the user can pass after comparing fingerprints, into a wall.

// The asset with the page's headers.
http::HttpResponse assetResponse(const WebAsset& asset);

// 307 to https://<host>:<tlsPort><path>, for a request on the plain port. Without a usable
// Host field there is no address to send the browser to: 400. Without a TLS port (no
// certificate could be made) the page cannot be served at all: 503.
http::HttpResponse redirectToTls(const http::HttpRequest& request, std::optional<std::uint16_t> tlsPort);

// The header fields of every answer of the page.
void addPageHeaders(http::HttpResponse& response);

} // namespace lumivane::daemon::web
