#pragma once

#include "http/RawClient.h"
#include "lumivane/daemon/api/ProofScheme.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace lumivane::bench {

// Writes `configFolder`/api-auth.json protecting the API with a random key, as a saved password
// would, and gives the key; ends the benchmark (exit 2) when it cannot be written.
daemon::api::ProofScheme::Key protectWithRandomKey(const std::filesystem::path& configFolder);

// A request as a client writes it to 127.0.0.1, with an empty JSON body for a POST.
std::string requestText(const std::string& method, const std::string& target,
                        const std::string& authorization);

// Sends one request on a keep-alive connection and reads its answer: the status and body. Ends
// the benchmark (exit 2, with the reason) when the daemon closes the connection.
std::pair<int, std::string> ask(testing::RawConnection& connection, const std::string& request);

// A client of the control API over TLS with a session of its own, as the web remote and
// lvs-remote are: each request signed with the session's next counter, and a change with a
// deadline in the daemon's clock (learned from the session's answer).
class SignedClient {
public:
    // Ends the benchmark when no session can be opened.
    SignedClient(std::uint16_t tlsPort, const daemon::api::ProofScheme::Key& key);

    // A GET, signed or not (for comparison on the same connection).
    int get(const std::string& target, bool sign);
    // A signed POST with an empty JSON body, due within ten seconds.
    std::pair<int, std::string> post(const std::string& target);

private:
    std::int64_t deadline() const;

    testing::RawConnection connection_;
    daemon::api::ProofScheme::Key key_;
    std::string sessionId_;
    std::uint64_t counter_ = 0;
    std::int64_t serverTime_ = 0;
    std::chrono::steady_clock::time_point serverTimeRead_;
};

} // namespace lumivane::bench
