#pragma once

#include "lumivane/daemon/api/Clock.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumivane::daemon::api {

// Authenticated sessions: a client that proved its key once signs each further request with
// the session and a counter larger than any it used before, so that it needs one round trip
// per request and a captured request cannot be played again. Sessions live in memory only:
// a restart of the daemon, a new api-auth.json and a long silence end them.
class SessionTable {
public:
    static constexpr std::chrono::seconds defaultIdleTimeout{3600};
    static constexpr std::size_t defaultCapacity = 256;

    enum class Refusal {
        unknown, // never opened, ended, or of an earlier generation of api-auth.json
        counterNotIncreasing,
    };

    explicit SessionTable(const Clock& clock, std::chrono::seconds idleTimeout = defaultIdleTimeout,
                          std::size_t capacity = defaultCapacity);

    // A new session of this generation, ProofScheme::sessionIdLength lower-case hex digits;
    // nothing when the random source fails. When the table is full the session used least
    // recently ends.
    std::optional<std::string> open(std::uint64_t generation);

    // Accepts `counter` for the session when it is larger than every counter accepted before,
    // and remembers it. Check and update are one step, so of two requests with the same
    // counter only one passes.
    std::expected<void, Refusal> advance(std::string_view sessionId, std::uint64_t counter,
                                         std::uint64_t generation);

    std::chrono::seconds idleTimeout() const { return idleTimeout_; }
    std::size_t size() const;

private:
    struct Session {
        std::uint64_t lastCounter = 0;
        Clock::TimePoint lastUsed;
    };

    // Under lock.
    void forgetOtherGenerations(std::uint64_t generation);
    void forgetIdle(Clock::TimePoint now);

    const Clock& clock_;
    const std::chrono::seconds idleTimeout_;
    const std::size_t capacity_;

    mutable std::mutex lock;
    std::uint64_t generation_ = 0;                      // guarded by lock
    std::unordered_map<std::string, Session> sessions_; // guarded by lock
};

} // namespace lumivane::daemon::api
