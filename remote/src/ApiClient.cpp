#include "lumivane/remote/ApiClient.h"

#include "lumivane/ApiModels.h"
#include "lumivane/PasswordHasher.h"
#include "lumivane/daemon/api/ApiRecords.h"
#include "lumivane/remote/PrintableText.h"

#include <openssl/crypto.h>

namespace lumivane::remote {

namespace {

using daemon::api::AuthChallengeResponse;
namespace ProofScheme = daemon::api::ProofScheme;

// The 401 errors after which a fresh challenge is worth one more try (docs/api.md): the
// credential ended, or protection was switched on meanwhile.
bool worthAnotherChallenge(const std::string& error) {
    return error == "Unknown or expired nonce" || error == "Authentication required" ||
           error == "Request already used";
}

// The daemon's error text; nothing when the body is not the API's error record.
std::optional<std::string> daemonError(const HttpAnswer& answer) {
    const auto error = APIJSON::decoder().decode<ErrorResponse>(answer.body);
    return error ? std::optional(error->error) : std::nullopt;
}

} // namespace

ApiClient::ApiClient(HttpConnection& connection, const PasswordSource& passwords,
                     std::chrono::milliseconds deadline)
    : connection_(connection), passwords_(passwords), deadline_(deadline) {}

ApiClient::~ApiClient() {
    if (key_) {
        OPENSSL_cleanse(key_->data(), key_->size());
    }
}

std::expected<std::string, RemoteError> ApiClient::answerOf(const HttpAnswer& answer) const {
    if (answer.status >= 200 && answer.status < 300) {
        return answer.body;
    }
    const std::string daemon = connection_.endpoint().authority();
    const auto daemonText = daemonError(answer);
    if (!daemonText) {
        // The daemon answers every error with its error record: whatever answered is something
        // else (another server on that port, a proxy's page), and nothing it says is the API's.
        return std::unexpected(RemoteError{ExitStatus::failed, "The server at " + daemon + " answered " +
                                                                   std::to_string(answer.status) +
                                                                   " with something that is not the API's"});
    }
    const std::string error = printableText(*daemonText);
    if (answer.status == 401) {
        if (error == "Authentication failed") {
            return std::unexpected(
                RemoteError{ExitStatus::authentication,
                            "The daemon at " + daemon + " refused the password (" + error + ")"});
        }
        return std::unexpected(
            RemoteError{ExitStatus::authentication, "The daemon at " + daemon + ": " + error});
    }
    if (answer.status == 429) {
        return std::unexpected(RemoteError{
            ExitStatus::authentication, "The daemon at " + daemon + ": " + error + "; try again in " +
                                            printableText(answer.retryAfter.value_or("a few")) + " seconds"});
    }
    return std::unexpected(
        RemoteError{answer.status >= 500 && answer.status != 503 ? ExitStatus::failed : ExitStatus::refused,
                    "The daemon at " + daemon + " answered " + std::to_string(answer.status) + ": " + error});
}

std::expected<std::string, RemoteError> ApiClient::callOpen(const std::string& target) {
    const auto answer = connection_.exchange("GET", target, {});
    if (!answer) {
        return std::unexpected(answer.error());
    }
    return answerOf(*answer);
}

std::expected<std::optional<std::string>, RemoteError>
ApiClient::credentialFor(const std::string& method, const std::string& target, const std::string& body) {
    const auto answer = connection_.exchange("GET", "/api/v1/auth/challenge", {});
    if (!answer) {
        return std::unexpected(answer.error());
    }
    // The daemon's clock was serverTime when the answer left it; what passes from here on
    // (a password prompt, the key's derivation) moves the deadline on with it.
    const auto answered = std::chrono::steady_clock::now();
    const auto bytes = answerOf(*answer);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    const auto challenge = APIJSON::decoder().decode<AuthChallengeResponse>(*bytes);
    if (!challenge) {
        return std::unexpected(
            RemoteError{ExitStatus::failed, "The daemon's challenge is not the API's: " +
                                                printableText(challenge.error().description)});
    }
    protectionOff_ = !challenge->protectionActive;
    if (protectionOff_) {
        return std::optional<std::string>();
    }
    // A proof seen on the way lets whoever saw it test password guesses offline; the daemon
    // takes control over TLS only, so whatever asks for one on plain HTTP is not to be given one.
    if (!connection_.endpoint().tls) {
        return std::unexpected(RemoteError{
            ExitStatus::refused, "The daemon at " + connection_.endpoint().authority() +
                                     " asks for a password over plain HTTP; lvs-remote sends proofs over TLS "
                                     "only: leave out --plain-http"});
    }
    if (!challenge->salt || !challenge->nonce || !challenge->iterations || !challenge->serverTime) {
        return std::unexpected(
            RemoteError{ExitStatus::failed, "The daemon's challenge lacks its salt, nonce or time"});
    }
    if (*challenge->iterations != PasswordHasher::iterations) {
        return std::unexpected(
            RemoteError{ExitStatus::failed,
                        "The daemon derives its key with " + std::to_string(*challenge->iterations) +
                            " rounds; lvs-remote knows " + std::to_string(PasswordHasher::iterations)});
    }
    if (!key_ || keySalt_ != *challenge->salt) {
        auto password = passwords_.password(connection_.endpoint().authority());
        if (!password) {
            return std::unexpected(password.error());
        }
        key_ = ProofScheme::deriveKey(*password, *challenge->salt);
        OPENSSL_cleanse(password->data(), password->size());
        if (!key_) {
            return std::unexpected(
                RemoteError{ExitStatus::failed, "The daemon's salt is not the Base64 of 16 bytes"});
        }
        keySalt_ = *challenge->salt;
    }
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - answered);
    const std::int64_t deadline = *challenge->serverTime + since.count() + deadline_.count();
    return ProofScheme::authorizationFor(*key_, method, target, body,
                                         ProofScheme::NonceCredential{*challenge->nonce}, deadline);
}

std::expected<std::string, RemoteError> ApiClient::call(const std::string& method, const std::string& target,
                                                        const std::string& body) {
    // The first try may go without a challenge when the daemon said protection is off; one more
    // try follows a credential that ended, or protection switched on, in between.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<std::string> authorization;
        if (!protectionOff_ || attempt > 0) {
            auto credential = credentialFor(method, target, body);
            if (!credential) {
                return std::unexpected(credential.error());
            }
            authorization = std::move(*credential);
        }
        const auto answer = connection_.exchange(method, target, body, authorization);
        if (!answer) {
            return std::unexpected(answer.error());
        }
        if (answer->status == 401 && attempt == 0 &&
            worthAnotherChallenge(daemonError(*answer).value_or(""))) {
            continue;
        }
        return answerOf(*answer);
    }
    return std::unexpected(RemoteError{ExitStatus::authentication, "The daemon refused every credential"});
}

} // namespace lumivane::remote
