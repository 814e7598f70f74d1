/*
 * Keeps the machine awake by running the helper with "keepawake start" and an optional number of
 * seconds, which the session helper runner starts. It waits for the helper to report that it
 * holds. A generation number marks each run, so exit handlers and session-end watches left from an
 * older run cannot mark a newer run inactive. changing_ serializes apply and shutdown, and lock
 * guards the state shared with current() and the callbacks. After shutdown, apply refuses.
 */
#include "lumivane/daemon/actions/HelperKeepAwake.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <limits>

namespace lumivane::daemon::actions {

namespace {

// The state reported when no helper holds.
const KeepAwakeInfo inactive{false, std::nullopt};

} // namespace

// For example, now = 1000 s after the epoch and seconds = 60 give "1970-01-01T00:17:40Z".
// Part-seconds are dropped.
std::string iso8601UtcAfter(std::chrono::system_clock::time_point now, std::int64_t seconds) {
    // 9999-12-31T23:59:59Z
    constexpr std::int64_t lastSecond = 253402300799;
    const std::int64_t start = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    // Comparing against lastSecond - start clamps to the last second without start + seconds
    // overflowing.
    const std::int64_t end = seconds >= lastSecond - start ? lastSecond : start + seconds;
    const auto time = static_cast<std::time_t>(end);
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[32] = {};
    // The result has 20 characters and fits the 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

HelperKeepAwake::HelperKeepAwake(SessionHelperRunner& runner, KeepAwakeTimeouts timeouts, Clock clock)
    : runner_(runner), timeouts_(timeouts), clock_(std::move(clock)) {}

HelperKeepAwake::~HelperKeepAwake() {
    shutdown();
}

// Setting shutDown_ under changing_ means no apply that runs later can start a new helper.
void HelperKeepAwake::shutdown() {
    std::lock_guard changing(changing_);
    shutDown_ = true;
    stopHelper();
}

// Every call ends the running helper first, even when it asks for the same mode again.
ActionResult<KeepAwakeInfo> HelperKeepAwake::apply(const KeepAwakeDurationMode& mode) {
    std::lock_guard changing(changing_);
    if (shutDown_) {
        return std::unexpected(ActionError{ActionErrorKind::serviceUnavailable, "The daemon is stopping"});
    }
    stopHelper();
    if (std::holds_alternative<KeepAwakeDurationMode::Off>(mode.value)) {
        return inactive;
    }
    const auto* timed = std::get_if<KeepAwakeDurationMode::Timed>(&mode.value);
    // Any mode other than Off or Timed starts a helper with no seconds, so the info has no end
    // time.
    return startHelper(timed != nullptr ? std::optional(timed->seconds) : std::nullopt);
}

// The state is copied under the lock, and the session is checked without it.
KeepAwakeInfo HelperKeepAwake::current() {
    std::shared_ptr<support::SpawnedProcess> process;
    std::optional<ActiveSession> session;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock);
        if (!info_.active) {
            return info_;
        }
        process = process_;
        session = session_;
        generation = generation_;
    }
    // A helper outlives its user's logout (it is the daemon's child, not the session's):
    // its hold ends with the session.
    if (session && runner_.sessions().hasEnded(*session)) {
        // Only signals the helper and does not wait for it. The state is reset only if no newer
        // run has started since the copy.
        process->signal(SIGTERM);
        std::lock_guard guard(lock);
        if (generation_ == generation) {
            info_ = inactive;
        }
    }
    std::lock_guard guard(lock);
    return info_;
}

void HelperKeepAwake::stopHelper() {
    // First, so that the watch's call cannot overlap what follows.
    sessionWatch_.reset();
    std::shared_ptr<support::SpawnedProcess> process;
    {
        std::lock_guard guard(lock);
        // The process is ended outside the lock, because endProcess can wait up to timeouts_.stop
        // and the exit handler needs the lock.
        process = std::move(process_);
        session_.reset();
        info_ = inactive;
    }
    if (process) {
        endProcess(*process);
    }
}

void HelperKeepAwake::endProcess(support::SpawnedProcess& process) const {
    // SIGTERM lets the helper release its holds itself; a helper that does not end in time
    // is killed, and the system drops what it held with it.
    process.signal(SIGTERM);
    // With a stop timeout of 2 s, a helper still running 2 s after SIGTERM gets SIGKILL and is
    // then waited for with no limit.
    if (!process.waitForExit(timeouts_.stop)) {
        process.signal(SIGKILL);
        process.waitForExit();
    }
}

// Called by the session watch. Watches from older runs find a newer generation and do nothing.
void HelperKeepAwake::endHoldOfEndedSession(std::uint64_t generation) {
    std::shared_ptr<support::SpawnedProcess> process;
    {
        std::lock_guard guard(lock);
        if (generation_ != generation) {
            return;
        }
        process = process_;
        info_ = inactive;
    }
    if (process) {
        endProcess(*process);
    }
}

ActionResult<KeepAwakeInfo> HelperKeepAwake::startHelper(std::optional<std::int64_t> seconds) {
    std::vector<std::string> arguments{"keepawake", "start"};
    if (seconds) {
        arguments.push_back(std::to_string(*seconds));
    }
    // The variable in the environment asks the helper for its ready line.
    auto started = runner_.start(arguments, {std::string(keepAwakeReadyVariable) + "=1"}, true);
    if (!started) {
        return std::unexpected(started.error());
    }
    std::shared_ptr<support::SpawnedProcess> process = std::move(started->process);

    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock);
        // The generation is taken before the exit handler is set, so the handler knows which run
        // it belongs to.
        generation = ++generation_;
    }
    process->setExitHandler([this, generation](const support::ProcessExit&) {
        std::lock_guard guard(lock);
        if (generation_ == generation) {
            info_ = inactive;
        }
    });

    // One deadline covers both the wait for the ready line and the wait for an exit. With a 5 s
    // start timeout and 3 s spent reading lines, the exit wait gets about 2 s, and never less than
    // 0.
    const auto deadline = std::chrono::steady_clock::now() + timeouts_.start;
    const auto timeLeft = [&] {
        return std::max(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
            std::chrono::milliseconds(0));
    };
    bool holding = false;
    while (!holding) {
        const auto line = process->waitForOutputLine(timeLeft());
        if (!line) {
            break;
        }
        // Any other output line is skipped and the loop reads the next one.
        holding = *line == keepAwakeReadyLine;
    }
    // Without a ready line, a helper that has exited reports its own failure. One still running is
    // killed and reported as too slow.
    if (!holding) {
        // Its output may end a moment before its end is seen.
        if (const auto exit = process->waitForExit(timeLeft())) {
            return std::unexpected(SessionHelperRunner::failureOf(*process, *exit));
        }
        process->signal(SIGKILL);
        process->waitForExit();
        return std::unexpected(ActionError{
            ActionErrorKind::failed,
            "lvs-helper keepawake did not take its holds within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeouts_.start).count()) +
                " seconds"});
    }

    KeepAwakeInfo info;
    {
        std::lock_guard guard(lock);
        process_ = process;
        session_ = started->session;
        // A run that has already ended (a short one on a busy machine) stays inactive.
        if (generation_ == generation && !process->exit()) {
            // The end time is counted from the moment the helper reported it holds.
            info_ = {true, seconds ? std::optional(iso8601UtcAfter(clock_(), *seconds)) : std::nullopt};
        }
        info = info_;
    }
    // The watch is stored in sessionWatch_, so the next stopHelper resets it before ending this
    // run.
    sessionWatch_ = runner_.sessions().watchEnd(started->session,
                                                [this, generation] { endHoldOfEndedSession(generation); });
    return info;
}

} // namespace lumivane::daemon::actions
