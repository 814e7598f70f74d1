#include "TlsContext.h"

#include <openssl/ssl.h>

namespace lumivane::daemon::http {

std::expected<std::unique_ptr<boost::asio::ssl::context>, std::error_code>
makeTlsContext(const TlsIdentity& identity) {
    auto context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    ::SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    ::SSL_CTX_set_options(native,
                          SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
    // TLS 1.2 with forward secrecy and authenticated encryption only: the CBC suites' MAC-then-
    // encrypt has a long history of padding oracles. (TLS 1.3 has nothing else.) The key is
    // ECDSA, and RSA suites are left out as they could never be chosen.
    if (::SSL_CTX_set_cipher_list(native, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                          "ECDHE-ECDSA-CHACHA20-POLY1305") != 1) {
        return std::unexpected(std::make_error_code(std::errc::not_supported));
    }
    // An idle connection holds no read or write buffer: thousands of idle TLS clients stay cheap.
    ::SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    boost::system::error_code error;
    context->use_certificate_chain(boost::asio::buffer(identity.certificatePem()), error);
    if (!error) {
        context->use_private_key(boost::asio::buffer(identity.privateKeyPem()),
                                 boost::asio::ssl::context::pem, error);
    }
    if (error) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    return context;
}

} // namespace lumivane::daemon::http
