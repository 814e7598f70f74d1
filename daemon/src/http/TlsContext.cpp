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
