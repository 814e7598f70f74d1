#pragma once

#include "lumivane/daemon/api/ProofScheme.h"
#include "lumivane/remote/HttpConnection.h"
#include "lumivane/remote/PasswordSource.h"
#include "lumivane/remote/RemoteError.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace lumivane::remote {

// Requests to the daemon's API as docs/api.md has them. A control request asks the challenge
// first: with protection off it goes without credentials; with protection on it is signed with
// the challenge's single-use nonce under the key, which is derived once (PBKDF2 of the password
// under the daemon's salt) and kept for the run, so the password crosses neither the network
// nor the rest of the run. An answer that is not 2xx becomes a RemoteError with the daemon's
// own words and an exit status of its kind. Every signed request names a deadline: the
// daemon's clock as the challenge gave it, plus the time since, plus `deadline`; a request
// that reaches the daemon later is refused and not carried out.
class ApiClient {
public:
    ApiClient(HttpConnection& connection, const PasswordSource& passwords,
              std::chrono::milliseconds deadline);
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;
    ~ApiClient();

    // A route under /api/v1 that needs a proof while protection is active; the answer's body.
    std::expected<std::string, RemoteError> call(const std::string& method, const std::string& target,
                                                 const std::string& body = {});
    // A route without authentication (/info/status, /info/version).
    std::expected<std::string, RemoteError> callOpen(const std::string& target);

private:
    // The Authorization field for the request, or nothing while protection is off.
    std::expected<std::optional<std::string>, RemoteError>
    credentialFor(const std::string& method, const std::string& target, const std::string& body);
    std::expected<std::string, RemoteError> answerOf(const HttpAnswer& answer) const;

    HttpConnection& connection_;
    const PasswordSource& passwords_;
    std::chrono::milliseconds deadline_;
    std::optional<daemon::api::ProofScheme::Key> key_;
    std::string keySalt_;        // the salt key_ was derived under
    bool protectionOff_ = false; // as the last challenge said
};

} // namespace lumivane::remote
