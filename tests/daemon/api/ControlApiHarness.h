#pragma once

#include "FakeActionPorts.h"
#include "TemporaryDirectory.h"
#include "lumivane/daemon/api/ControlApi.h"
#include "lumivane/daemon/api/ProofScheme.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::testing {

// A clock that stands still until the test moves it.
class ManualClock final : public daemon::api::Clock {
public:
    TimePoint now() const override { return TimePoint(std::chrono::nanoseconds(nanoseconds_.load())); }
    void advance(std::chrono::nanoseconds by) { nanoseconds_ += by.count(); }

private:
    std::atomic<long long> nanoseconds_{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

// Runs each task at once on the caller's thread, or refuses it while `busy` is set.
class InlineRunner final : public daemon::api::TaskRunner {
public:
    bool post(Task task) override {
        if (busy) {
            return false;
        }
        task();
        return true;
    }
    bool busy = false;
};

// The key and salt api-auth.json holds; a fixed key stands for a password's PBKDF2 hash, which
// the daemon never computes (the documentation's example checks the derivation itself).
struct TestCredentials {
    daemon::api::ProofScheme::Key key{};
    std::string saltBase64;
    static TestCredentials make(std::uint8_t seed);
    // api-auth.json's text for them.
    std::string apiAuthJson() const;
};

// A client of the control API as docs/api.md describes one: keeps a key and a session and
// signs each request with the session's next counter and a deadline `allowance` after now on
// `clock`, the daemon's (the system's for a daemon process, the harness's own otherwise).
class ApiClientState {
public:
    static constexpr std::chrono::milliseconds allowance{10'000};

    explicit ApiClientState(daemon::api::ProofScheme::Key key,
                            const daemon::api::Clock& clock = daemon::api::Clock::system())
        : key_(key), clock_(&clock) {}

    void useSession(std::string sessionId) {
        sessionId_ = std::move(sessionId);
        counter_ = 0;
    }
    const std::string& sessionId() const { return sessionId_; }
    std::uint64_t lastCounter() const { return counter_; }

    // Adds the Authorization field for the session's next counter.
    void signWithSession(daemon::http::HttpRequest& request);
    // The same, naming `deadline` (or none) in place of the client's own.
    void signWithDeadline(daemon::http::HttpRequest& request, std::optional<std::int64_t> deadline);
    void signWithSession(daemon::http::HttpRequest& request, std::uint64_t counter) const;
    void signWithSession(daemon::http::HttpRequest& request, std::uint64_t counter,
                         std::optional<std::int64_t> deadline) const;
    void signWithNonce(daemon::http::HttpRequest& request, const std::string& nonce) const;

    // The deadline this client names: `allowance` after the clock's now.
    std::int64_t deadline() const;

private:
    daemon::api::ProofScheme::Key key_;
    const daemon::api::Clock* clock_;
    std::string sessionId_;
    std::uint64_t counter_ = 0;
};

// The control API over fake ports, with api-auth.json in a temporary folder, a clock the test
// moves and actions run inline; requests go in and answers come out synchronously.
class ControlApiHarness {
public:
    ControlApiHarness();

    std::filesystem::path apiAuthFile() const { return folder / "config" / "api-auth.json"; }
    void writeApiAuth(const std::string& json);
    void protectWith(const TestCredentials& credentials) { writeApiAuth(credentials.apiAuthJson()); }
    void unprotect() { writeApiAuth(R"({"passwordEnabled":false,"passwordHash":"","passwordSalt":""})"); }

    // A request as a well-behaved client sends it: over TLS with Host 127.0.0.1:5155, and
    // Content-Type application/json for the methods that change something.
    static daemon::http::HttpRequest request(std::string method, std::string target, std::string body = {},
                                             std::string peer = "192.0.2.10");
    // The same request on the plain port: Host 127.0.0.1:5154, not over TLS.
    static daemon::http::HttpRequest plainRequest(std::string method, std::string target,
                                                  std::string body = {}, std::string peer = "192.0.2.10");

    // The answer; fails the test when no answer or more than one comes.
    daemon::http::HttpResponse send(daemon::http::HttpRequest request);

    // The nonce of a fresh challenge (protection must be active).
    std::string nonce(const std::string& peer = "192.0.2.10");
    // Opens a session with a nonce proof and hands it to `client`.
    void openSession(ApiClientState& client, const std::string& peer = "192.0.2.10");

    TemporaryDirectory folder;
    ManualClock clock;
    FakeActionPorts fakes;
    InlineRunner runner;
    std::vector<std::string> logLines;
    std::unique_ptr<daemon::api::ApiAuthKeySource> keys;
    std::unique_ptr<daemon::api::ControlApi> api;
};

// The request as it goes on the wire, with its Content-Length.
std::string wireForm(const daemon::http::HttpRequest& request);

// The value of a response's header field, or "" when it has none.
std::string headerOf(const daemon::http::HttpResponse& response, std::string_view name);
// The "error" text of an ErrorResponse body, or "" when the body is none.
std::string errorOf(const daemon::http::HttpResponse& response);

} // namespace lumivane::testing
