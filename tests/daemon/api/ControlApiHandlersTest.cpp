// What each control operation asks of the action ports and answers, against fakes; every
// request is signed in a session, authentication has its own tests.

#include "ControlApiHarness.h"
#include "WaitUntil.h"
#include "lumivane/daemon/api/ActionWorkerPool.h"
#include "lumivane/daemon/api/ControlCommands.h"

#include <future>
#include <gtest/gtest.h>

namespace lumivane::daemon::api {
namespace {

using actions::ActionError;
using actions::ActionErrorKind;
using testing::ApiClientState;
using testing::ControlApiHarness;
using testing::errorOf;
using testing::TestCredentials;

// send signs each request in the open session with the default deadline, so these tests reach the
// handlers and exercise only them.
class ControlApiHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.protectWith(credentials);
        harness.openSession(client);
    }
    http::HttpResponse send(const std::string& method, const std::string& target,
                            const std::string& body = {}) {
        auto request = ControlApiHarness::request(method, target, body);
        client.signWithSession(request);
        return harness.send(request);
    }
    ControlApiHarness harness;
    TestCredentials credentials = TestCredentials::make(2);
    ApiClientState client{credentials.key, harness.clock};
};

// Battery stays at the placeholder until the fakes report a reading. In each expected body the
// keys appear in alphabetical order.
TEST_F(ControlApiHandlersTest, InfoIsThePlaceholderUntilTheFirstBatteryReading) {
    EXPECT_EQ(
        send("GET", "/api/v1/info").body,
        R"({"battery":{"available":false},"keepAwake":{"active":false,"expiresAt":null},"status":true})");
    EXPECT_EQ(send("GET", "/api/v1/info").body, APIJSON::encode(ControlInfoResponse::placeholder));

    // Keep-awake is reported as it is even before that reading.
    send("PUT", "/api/v1/keep-awake", R"({"duration":600})");
    // expiresAt is the harness clock plus the 600 s just set, written in UTC.
    EXPECT_EQ(
        send("GET", "/api/v1/info").body,
        R"({"battery":{"available":false},"keepAwake":{"active":true,"expiresAt":"2030-01-01T00:10:00Z"},)"
        R"("status":true})");

    harness.fakes.setBattery(
        BatteryInfo{.available = true, .percent = 81, .charging = false, .onAcPower = false});
    EXPECT_EQ(send("GET", "/api/v1/info").body,
              R"({"battery":{"available":true,"charging":false,"onAcPower":false,"percent":81},)"
              R"("keepAwake":{"active":true,"expiresAt":"2030-01-01T00:10:00Z"},"status":true})");
}

// Several bodies mean indefinite: empty, "{}", or a null duration. 0 turns keep-awake off, and 1
// up to 31536000 is timed. Unknown fields are ignored. A value above the limit, negative, a
// string, fractional, not an object, form-encoded, or followed by a second value gets 400 and no
// call.
TEST_F(ControlApiHandlersTest, KeepAwakeBodiesResolveToTheirModes) {
    struct Case {
        std::string body;
        int status;
        std::string call;   // "" when nothing may be asked
        std::string action; // the log's words
    };
    const std::vector<Case> cases{
        {"", 200, "keep-awake indefinite", "keep-awake indefinite"},
        {"{}", 200, "keep-awake indefinite", "keep-awake indefinite"},
        {R"({"duration":null})", 200, "keep-awake indefinite", "keep-awake indefinite"},
        {R"({"duration":0})", 200, "keep-awake off", "keep-awake off"},
        {R"({"duration":1})", 200, "keep-awake timed 1", "keep-awake 1 s"},
        {R"({"duration":31536000,"extra":true})", 200, "keep-awake timed 31536000", "keep-awake 31536000 s"},
        {R"({"duration":31536001})", 400, "", ""},
        {R"({"duration":-1})", 400, "", ""},
        {R"({"duration":"600"})", 400, "", ""},
        {R"({"duration":1.5})", 400, "", ""},
        {"[]", 400, "", ""},
        {"null", 400, "", ""},
        {"duration=600", 400, "", ""},
        // One JSON value and only whitespace after it.
        {"{\"duration\":60} \r\n\t", 200, "keep-awake timed 60", "keep-awake 60 s"},
        {std::string(R"({"duration":60})") + '\0' + R"({"duration":0})", 400, "", ""},
        {R"({"duration":60} {"duration":0})", 400, "", ""},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.body);
        // Counting calls before each case lets a refused body show that nothing was asked of the
        // fakes.
        const auto before = harness.fakes.calls().size();
        const auto response = send("PUT", "/api/v1/keep-awake", example.body);
        EXPECT_EQ(response.status, example.status) << response.body;
        // A refused body is logged with the reason.
        EXPECT_EQ(response.action, example.status == 400 ? "refused: " + errorOf(response) : example.action);
        const auto calls = harness.fakes.calls();
        // A refused case must add no call, and an accepted one exactly one.
        ASSERT_EQ(calls.size(), before + (example.call.empty() ? 0 : 1));
        if (!example.call.empty()) {
            EXPECT_EQ(calls.back(), example.call);
        }
    }
    // A value of the right type outside the range gets a plain message. A value of the wrong type
    // gets the decoder's message, which includes the field path.
    EXPECT_EQ(errorOf(send("PUT", "/api/v1/keep-awake", R"({"duration":-1})")),
              "Invalid keep-awake duration");
    EXPECT_EQ(errorOf(send("PUT", "/api/v1/keep-awake", R"({"duration":"x"})")),
              "Invalid request body: KeepAwakeDurationRequest.duration: expected an integer");

    // DELETE turns keep-awake off and answers with the resulting state.
    const auto stopped = send("DELETE", "/api/v1/keep-awake");
    EXPECT_EQ(stopped.body, R"({"active":false,"expiresAt":null})");
    EXPECT_EQ(stopped.action, "keep-awake off");
    EXPECT_EQ(send("GET", "/api/v1/keep-awake").body, R"({"active":false,"expiresAt":null})");
}

// A missing, zero or negative timeout means now. That call carries 0, the log says "now", and
// pending stays null. A positive timeout schedules the action, and the answer reports it as
// pending with the due time the fakes were given.
TEST_F(ControlApiHandlersTest, PowerActionsTakeTheirTimeoutInSeconds) {
    using namespace std::chrono;
    harness.fakes.setDueAt(system_clock::time_point(seconds(1'796'247'000)));
    struct Case {
        std::string action;
        std::string body;
        std::string call;
        std::string logAction;
        std::string answer;
    };
    const std::string pending =
        R"({"pending":{"action":"reboot","dueAt":"2026-12-02T21:30:00Z"},"status":true})";
    const std::vector<Case> cases{
        {"shutdown", "", "power shutdown 0", "power shutdown now", R"({"pending":null,"status":true})"},
        {"sleep", R"({"timeout":0})", "power sleep 0", "power sleep now",
         R"({"pending":null,"status":true})"},
        {"hibernate", R"({"timeout":-5})", "power hibernate 0", "power hibernate now",
         R"({"pending":null,"status":true})"},
        {"reboot", R"({"timeout":90})", "power reboot 90", "power reboot in 90 s", pending},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.action + " " + example.body);
        const auto response = send("POST", "/api/v1/power/" + example.action, example.body);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, example.answer);
        EXPECT_EQ(response.action, example.logAction);
        EXPECT_EQ(harness.fakes.calls().back(), example.call);
    }
    EXPECT_EQ(send("GET", "/api/v1/power/pending").body, pending);
    // Cancelling reports true while something is pending and false once nothing is, and both
    // answers still carry status true.
    const auto cancelled = send("DELETE", "/api/v1/power/pending");
    EXPECT_EQ(cancelled.body, R"({"cancelled":true,"status":true})");
    EXPECT_EQ(cancelled.action, "power cancel");
    EXPECT_EQ(send("DELETE", "/api/v1/power/pending").body, R"({"cancelled":false,"status":true})");
    EXPECT_EQ(send("GET", "/api/v1/power/pending").body, R"({"pending":null,"status":true})");

    // A timeout over the limit or of the wrong type is refused before any call is made.
    const auto before = harness.fakes.calls().size();
    EXPECT_EQ(errorOf(send("POST", "/api/v1/power/shutdown", R"({"timeout":31536001})")), "Timeout too long");
    EXPECT_EQ(send("POST", "/api/v1/power/shutdown", R"({"timeout":true})").status, 400);
    EXPECT_EQ(harness.fakes.calls().size(), before);
}

// Media key bodies are ignored but still signed. A read such as GET info logs no action.
TEST_F(ControlApiHandlersTest, LockAndMediaKeysAnswerStatus) {
    const auto locked = send("POST", "/api/v1/lock");
    EXPECT_EQ(locked.body, R"({"status":true})");
    EXPECT_EQ(locked.action, "lock");
    const auto pressed = send("POST", "/api/v1/media/volume-up", "ignored, but signed");
    EXPECT_EQ(pressed.body, R"({"status":true})");
    EXPECT_EQ(pressed.action, "media-key volume-up");
    EXPECT_EQ(harness.fakes.calls(), (std::vector<std::string>{"lock", "media-key volume-up"}));
    EXPECT_EQ(send("GET", "/api/v1/info").action, "");
}

// noActiveSession answers 409 with a fixed text, not the port's detail. notAvailable (409), failed
// (500) and serviceUnavailable (503) pass the detail through. An empty detail on failed becomes
// "Action failed".
TEST_F(ControlApiHandlersTest, ActionErrorsBecomeTheirStatusCodes) {
    struct Case {
        ActionError error;
        int status;
        std::string text;
    };
    const std::vector<Case> cases{
        {{ActionErrorKind::noActiveSession, "nobody at seat0"}, 409, "No active user session"},
        {{ActionErrorKind::notAvailable, "Hibernation is not available"},
         409,
         "Hibernation is not available"},
        {{ActionErrorKind::failed, "lvs-helper: could not lock the screen"},
         500,
         "lvs-helper: could not lock the screen"},
        {{ActionErrorKind::failed, ""}, 500, "Action failed"},
        {{ActionErrorKind::serviceUnavailable, "The system bus cannot be reached"},
         503,
         "The system bus cannot be reached"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.text);
        // Every action port now fails with this error, so each listed route must map it the same
        // way.
        harness.fakes.failActionsWith(example.error);
        for (const auto& [method, target] :
             std::vector<std::pair<std::string, std::string>>{{"POST", "/api/v1/lock"},
                                                              {"POST", "/api/v1/media/mute"},
                                                              {"PUT", "/api/v1/keep-awake"},
                                                              {"DELETE", "/api/v1/keep-awake"},
                                                              {"POST", "/api/v1/power/sleep"},
                                                              {"DELETE", "/api/v1/power/pending"}}) {
            const auto response = send(method, target);
            EXPECT_EQ(response.status, example.status) << target;
            EXPECT_EQ(errorOf(response), example.text) << target;
            // The log says what was tried and why it came to nothing.
            EXPECT_TRUE(
                response.action.ends_with((example.status < 500 ? " refused: " : " failed: ") + example.text))
                << target << ": " << response.action;
            EXPECT_TRUE(response.accountable) << target;
        }
    }
}

TEST_F(ControlApiHandlersTest, OversizedBodiesAndAFullQueueAreRefusedUnheard) {
    // The JSON is 15 bytes. With 4081 spaces the body is exactly 4096 bytes and is accepted. With
    // 4096 spaces it is 4111 bytes and gets 413.
    const auto tooLarge = send("PUT", "/api/v1/keep-awake", R"({"duration":60})" + std::string(4096, ' '));
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(errorOf(tooLarge), "Payload too large");
    EXPECT_EQ(send("PUT", "/api/v1/keep-awake", R"({"duration":60})" + std::string(4081, ' ')).status, 200);

    // A busy runner refuses changes with 503, while reads are answered without a worker.
    harness.runner.busy = true;
    const auto busy = send("POST", "/api/v1/lock");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(errorOf(busy), "Server busy; try again");
    // Reads are answered at once, without the workers.
    EXPECT_EQ(send("GET", "/api/v1/info").status, 200);
    EXPECT_EQ(send("GET", "/api/v1/power/pending").status, 200);
    // Only the one keep-awake within the size limit reached the fakes. The oversized body and the
    // busy lock asked nothing.
    EXPECT_EQ(harness.fakes.calls(), std::vector<std::string>{"keep-awake timed 60"});
}

// Fractions of a second are dropped, not rounded: 999 ms past a whole second still writes that
// second.
TEST(UtcTimeTextTest, WritesIso8601InUtcToTheSecond) {
    using namespace std::chrono;
    EXPECT_EQ(utcTimeText(system_clock::time_point(seconds(0))), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utcTimeText(system_clock::time_point(seconds(1'796'247'000) + milliseconds(999))),
              "2026-12-02T21:30:00Z");
}

TEST(ActionWorkerPoolTest, RunsOffTheCallersThreadBoundedAndFinishesWhatItAccepted) {
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    std::promise<void> release;
    // A shared future lets the worker block on it through a reference capture until the test
    // releases it.
    std::shared_future<void> released = release.get_future().share();
    std::thread::id worker;
    {
        // One worker and room for two waiting tasks: the blocked task, then two queued ones, then
        // a refusal.
        ActionWorkerPool pool(1, 2);
        ASSERT_TRUE(pool.post([&] {
            worker = std::this_thread::get_id();
            started = true;
            released.wait(); // holds the only worker
            ++ran;
        }));
        // Waiting until the worker has taken the first task ensures it no longer occupies a queue
        // slot, so exactly two more fit.
        ASSERT_TRUE(testing::waitUntil([&] { return started.load(); }));
        EXPECT_TRUE(pool.post([&] { ++ran; }));
        EXPECT_TRUE(pool.post([&] { ++ran; }));
        EXPECT_FALSE(pool.post([&] { ++ran; })); // beyond the queue's limit
        // Releasing before the pool is destroyed matters, because destruction finishes accepted
        // work and would otherwise wait on the blocked task forever.
        release.set_value();
    } // destruction runs what was accepted
    EXPECT_EQ(ran.load(), 3);
    // The task ran on a pool thread, not on the thread that posted it.
    EXPECT_NE(worker, std::this_thread::get_id());
}

} // namespace
} // namespace lumivane::daemon::api
