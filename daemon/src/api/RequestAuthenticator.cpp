/*
 * Decides whether an API request may run, and issues the challenges and sessions that clients
 * prove against. Each call takes a fresh snapshot from keys_. Its generation goes to the nonce
 * issuer and the session table, so entries made under an earlier key stop counting. authenticate
 * checks in order: protection, a readable key, a peer block, the header, the HMAC proof, the
 * credential, then the deadline. Only refusals routed through refuse count as failures for the
 * peer address, and a success clears that count.
 */
#include "lumivane/daemon/api/RequestAuthenticator.h"

#include "lumivane/PasswordHasher.h"

namespace lumivane::daemon::api {

namespace {

// Turns a nonce refusal into a log reason. The return after the switch covers values outside the
// listed ones.
std::string_view describe(NonceIssuer::Refusal refusal) {
    switch (refusal) {
    case NonceIssuer::Refusal::notIssuedHere:
        return "a nonce not issued here";
    case NonceIssuer::Refusal::expired:
        return "an expired nonce";
    case NonceIssuer::Refusal::alreadyUsed:
        return "a used nonce";
    case NonceIssuer::Refusal::full:
        return "too many nonces in use";
    }
    return "a refused nonce";
}

} // namespace

// The failure tracker, nonce issuer and session table all share the one clock.
RequestAuthenticator::RequestAuthenticator(ApiAuthKeySource& keys, const Clock& clock, Limits limits)
    : keys_(keys), clock_(clock), failures_(clock, limits.failures), nonces_(clock, limits.usedNonceCapacity),
      sessions_(clock, limits.sessionIdleTimeout, limits.sessionCapacity) {}

// With protection off, the answer carries no salt, nonce or time. A nonce is issued only when the
// key is known, and it is tied to the snapshot's generation.
std::expected<AuthChallengeResponse, RequestAuthenticator::Decision> RequestAuthenticator::challenge() {
    const auto snapshot = keys_.current();
    if (!snapshot->protectionActive) {
        return AuthChallengeResponse{
            .protectionActive = false, .salt = {}, .iterations = {}, .nonce = {}, .serverTime = {}};
    }
    if (!snapshot->key) {
        return std::unexpected(keyUnknown());
    }
    auto nonce = nonces_.issue(snapshot->generation);
    // Failing to issue a nonce is a server-side problem: 503, and no failure is counted against
    // the peer.
    if (!nonce) {
        Decision decision;
        decision.status = 503;
        decision.error = "Service unavailable";
        return std::unexpected(decision);
    }
    return AuthChallengeResponse{
        .protectionActive = true,
        .salt = snapshot->salt,
        .iterations = static_cast<std::int64_t>(PasswordHasher::iterations),
        .nonce = std::move(*nonce),
        .serverTime = Clock::milliseconds(clock_.now()),
    };
}

// 503 rather than 401, because an unreadable key is not the client's doing. Callers return this
// without recording a failure.
RequestAuthenticator::Decision RequestAuthenticator::keyUnknown() {
    Decision decision;
    decision.protectionActive = true;
    decision.status = 503;
    decision.error = keyUnknownError;
    decision.logNote = "refused: api-auth.json is damaged";
    return decision;
}

// Every refusal routed here counts toward blocking the peer address. retryAfter is set only once
// failures_ reports a block. Example log: "auth failed (wrong proof), failure 3 from this peer,
// blocked for 30 s".
RequestAuthenticator::Decision RequestAuthenticator::refuse(const http::HttpRequest& request,
                                                            std::string_view error, std::string_view reason) {
    const auto failure = failures_.recordFailure(request.peerAddress);
    Decision decision;
    decision.protectionActive = true;
    decision.status = 401;
    decision.error = error;
    decision.retryAfter = failure.blockedFor;
    decision.logNote = "auth failed (" + std::string(reason) + "), failure " +
                       std::to_string(failure.consecutiveFailures) + " from this peer";
    if (failure.blockedFor) {
        decision.logNote += ", blocked for " + std::to_string(failure.blockedFor->count()) + " s";
    }
    return decision;
}

RequestAuthenticator::Decision RequestAuthenticator::authenticate(const http::HttpRequest& request) {
    const auto snapshot = keys_.current();
    Decision decision;
    decision.protectionActive = snapshot->protectionActive;
    decision.generation = snapshot->generation;
    // Without a password nothing tells a peer on the network from the user at the screen, and
    // loopback proves nothing either (any local user, or a web page, reaches 127.0.0.1): the
    // actions run as root, so none is let in. The local channel serves the machine's own users.
    if (!snapshot->protectionActive) {
        decision.status = 403;
        decision.error = remoteControlOffError;
        decision.logNote = "refused: no password set";
        return decision;
    }
    // Nothing a client sends can be checked; no fault of the client's, so no failure counts.
    if (!snapshot->key) {
        return keyUnknown();
    }
    // A blocked peer is refused before its header is even read, and this refusal adds no further
    // failure.
    if (const auto wait = failures_.retryAfter(request.peerAddress)) {
        decision.status = 429;
        decision.error = "Too many failed attempts";
        decision.retryAfter = wait;
        decision.logNote = "auth refused: blocked for " + std::to_string(wait->count()) + " s more";
        return decision;
    }
    const auto header = request.header("Authorization");
    // A missing header answers 401 but is not counted, so a client that has not yet signed its
    // request is not blocked.
    if (!header) {
        decision.status = 401;
        decision.error = "Authentication required";
        decision.logNote = "auth refused: no credentials";
        return decision;
    }
    const auto authorization = ProofScheme::parseAuthorization(*header);
    if (!authorization) {
        return refuse(request, "Authentication failed", authorization.error());
    }
    // The proof is verified before the credential is consumed, so a forged request cannot use up a
    // genuine nonce or advance a session counter.
    const std::string canonical = ProofScheme::canonicalString(
        request.method, request.target, request.body, authorization->credential, authorization->deadline);
    if (!ProofScheme::proofsEqual(ProofScheme::computeProof(*snapshot->key, canonical),
                                  authorization->proof)) {
        return refuse(request, "Authentication failed", "wrong proof");
    }

    // The proof is genuine: what remains is whether its credential is still good.
    if (const auto* nonce = std::get_if<ProofScheme::NonceCredential>(&authorization->credential)) {
        const auto consumed = nonces_.consume(nonce->nonce, snapshot->generation);
        if (!consumed) {
            // A full nonce table is a capacity limit on the server: 503, not counted against the
            // peer.
            if (consumed.error() == NonceIssuer::Refusal::full) {
                decision.status = 503;
                decision.error = "Too many requests; try again later";
                decision.logNote = "auth refused: too many nonces in use";
                return decision;
            }
            return refuse(request,
                          consumed.error() == NonceIssuer::Refusal::alreadyUsed ? "Request already used"
                                                                                : "Unknown or expired nonce",
                          describe(consumed.error()));
        }
    } else {
        const auto& session = std::get<ProofScheme::SessionCredential>(authorization->credential);
        // The counter must be above the last one accepted for the session, so a replayed or
        // reordered request is refused.
        const auto advanced = sessions_.advance(session.sessionId, session.counter, snapshot->generation);
        if (!advanced) {
            return advanced.error() == SessionTable::Refusal::unknown
                       ? refuse(request, "Unknown or expired session", "an unknown session")
                       : refuse(request, "Request already used", "a counter not above the last");
        }
    }
    // Success is recorded before the deadline check, so a late or missing deadline does not count
    // toward blocking; refuseForDeadline never calls refuse.
    failures_.recordSuccess(request.peerAddress);
    // Checked after the credential is used up, so that a refused request cannot come again
    // under the same proof; the deadline is part of what the proof covers.
    if (auto refusal = refuseForDeadline(request, authorization->deadline)) {
        return *std::move(refusal);
    }
    decision.allowed = true;
    return decision;
}

// GET may omit the deadline; every other method needs one. With now at 10000 ms, a deadline of
// 9000 is refused as 1000 ms late, and a deadline of 10000 passes. A deadline further ahead than
// maximumDeadlineAhead is refused too.
std::optional<RequestAuthenticator::Decision>
RequestAuthenticator::refuseForDeadline(const http::HttpRequest& request,
                                        std::optional<std::int64_t> deadline) const {
    Decision decision;
    decision.protectionActive = true;
    decision.status = deadlineStatus;
    if (!deadline) {
        if (request.method == "GET") {
            return std::nullopt;
        }
        decision.error = "The request has no deadline and was not carried out";
        decision.logNote = "refused: no deadline";
        return decision;
    }
    const std::int64_t now = Clock::milliseconds(clock_.now());
    if (now > *deadline) {
        decision.error = "The request arrived after its deadline and was not carried out";
        decision.logNote = "refused: arrived " + std::to_string(now - *deadline) + " ms after its deadline";
        return decision;
    }
    if (*deadline - now > maximumDeadlineAhead.count()) {
        decision.error = "The request's deadline is more than a minute ahead; it was not carried out";
        decision.logNote = "refused: a deadline " + std::to_string(*deadline - now) + " ms ahead";
        return decision;
    }
    return std::nullopt;
}

// Returns nullopt when the session table cannot make an id. Otherwise the new id comes back with
// the idle timeout in seconds and the server time.
std::optional<SessionResponse> RequestAuthenticator::openSession(std::uint64_t generation) {
    auto id = sessions_.open(generation);
    if (!id) {
        return std::nullopt;
    }
    return SessionResponse{
        .sessionId = std::move(*id),
        .idleTimeoutSeconds = sessions_.idleTimeout().count(),
        .serverTime = Clock::milliseconds(clock_.now()),
        .status = true,
    };
}

} // namespace lumivane::daemon::api
