#pragma once

#include "lumivane/daemon/http/TlsIdentity.h"

#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <memory>
#include <system_error>

namespace lumivane::daemon::http {

// A server context for the identity: TLS 1.2 and later, no renegotiation, buffers given back
// while a connection is idle.
std::expected<std::unique_ptr<boost::asio::ssl::context>, std::error_code>
makeTlsContext(const TlsIdentity& identity);

} // namespace lumivane::daemon::http
