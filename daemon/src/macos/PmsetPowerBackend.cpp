/*
 * Carries out the machine's power actions on macOS with shutdown and pmset. Hibernation switches
 * pmset's hibernatemode to the value below and sleeps. A background thread then puts the user's
 * mode back once the configured delay has passed. That thread starts in the constructor and is
 * joined in the destructor. It shares modeToRestore_, restoreAt_ and stopping_ with hibernate()
 * under one mutex, lock, and the condition variable changed_. Scheduled shutdowns are not offered.
 */
#include "lumivane/daemon/macos/PmsetPowerBackend.h"

#include "lumivane/daemon/actions/ToolOutput.h"
#include "lumivane/support/Process.h"
#include "lumivane/support/ThreadSignals.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace lumivane::daemon::actions {

namespace {

constexpr std::chrono::seconds toolTimeout{30};
// Memory to disk and power off, as hibernation is on other systems.
constexpr const char* hibernationMode = "25";

// Builds the notAvailable error from the action's title and the path of the tool that is not
// executable.
ActionError missingTool(PowerAction action, const std::filesystem::path& tool) {
    return {ActionErrorKind::notAvailable,
            std::string(powerActionTitle(action)) + " is not available: " + tool.string() + " is missing"};
}

} // namespace

// Finds a line whose first two words are "hibernatemode" and an all-digit value, so "
// hibernatemode  3" gives "3". A non-numeric value or no such line gives nothing, which
// hibernateMode reports as hibernation not being available.
std::optional<std::string> hibernateModeFromPmset(std::string_view output) {
    std::istringstream lines{std::string(output)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key >> value && key == "hibernatemode" &&
            std::ranges::all_of(value, [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return value;
        }
    }
    return std::nullopt;
}

// The restoring thread starts as soon as the object is built and runs until the destructor stops
// it.
PmsetPowerBackend::PmsetPowerBackend(MacPowerTools tools)
    : tools_(std::move(tools)), restorer_([this] { restoreHibernateMode(); }) {}

// stopping_ is set under the lock before the thread is woken, so its wait predicate sees it. The
// thread then restores any pending mode at once, even before restoreAt_, and exits; join waits for
// that pmset run.
PmsetPowerBackend::~PmsetPowerBackend() {
    {
        std::lock_guard guard(lock);
        stopping_ = true;
    }
    changed_.notify_all();
    restorer_.join();
}

// Runs a tool with only stderr captured; a failure to run or a nonzero exit becomes a toolFailure
// named by the tool's file name.
ActionResult<> PmsetPowerBackend::run(const std::filesystem::path& tool,
                                      const std::vector<std::string>& arguments) {
    const auto result = support::runProcess({.program = tool,
                                             .arguments = arguments,
                                             .standardInput = support::StreamMode::discard,
                                             .standardOutput = support::StreamMode::discard,
                                             .standardError = support::StreamMode::pipe,
                                             .timeout = toolTimeout});
    if (!result || result->exitStatus != 0) {
        return std::unexpected(toolFailure(tool.filename().string(), result));
    }
    return {};
}

// Reads the current hibernatemode from pmset -g; settings that list none are reported as
// hibernation not being available.
ActionResult<std::string> PmsetPowerBackend::hibernateMode() {
    const auto result = support::runProcess({.program = tools_.pmset,
                                             .arguments = {"-g"},
                                             .standardInput = support::StreamMode::discard,
                                             .standardOutput = support::StreamMode::pipe,
                                             .standardError = support::StreamMode::pipe,
                                             .timeout = toolTimeout});
    if (!result || result->exitStatus != 0) {
        return std::unexpected(toolFailure("pmset", result));
    }
    const auto mode = hibernateModeFromPmset(result->standardOutput);
    if (!mode) {
        return std::unexpected(
            ActionError{ActionErrorKind::notAvailable, "Hibernation is not available on this machine"});
    }
    return *mode;
}

// Checks only that the needed tool is executable and, for hibernate, that pmset reports a mode.
// Lock is not a power action here and always gets notAvailable.
ActionResult<> PmsetPowerBackend::checkAvailable(PowerAction action) {
    switch (action) {
    case PowerAction::shutdown:
    case PowerAction::reboot:
        if (!support::isExecutableFile(tools_.shutdown)) {
            return std::unexpected(missingTool(action, tools_.shutdown));
        }
        return {};
    case PowerAction::sleep:
    case PowerAction::hibernate:
        if (!support::isExecutableFile(tools_.pmset)) {
            return std::unexpected(missingTool(action, tools_.pmset));
        }
        if (action == PowerAction::hibernate) {
            if (auto mode = hibernateMode(); !mode) {
                return std::unexpected(mode.error());
            }
        }
        return {};
    case PowerAction::lock:
        break;
    }
    return std::unexpected(
        ActionError{ActionErrorKind::notAvailable, "Lock is not a power action of the machine"});
}

// Availability is checked first, so an unavailable action returns that error and runs nothing; for
// hibernate this means the mode is read twice.
ActionResult<> PmsetPowerBackend::perform(PowerAction action) {
    if (auto available = checkAvailable(action); !available) {
        return available;
    }
    switch (action) {
    case PowerAction::shutdown:
        return run(tools_.shutdown, {"-h", "now"});
    case PowerAction::reboot:
        return run(tools_.shutdown, {"-r", "now"});
    case PowerAction::sleep:
        return run(tools_.pmset, {"sleepnow"});
    case PowerAction::hibernate:
        return hibernate();
    case PowerAction::lock:
        break;
    }
    return {};
}

ActionResult<> PmsetPowerBackend::hibernate() {
    auto mode = hibernateMode();
    if (!mode) {
        return std::unexpected(mode.error());
    }
    // When the mode already is the hibernation mode, nothing is changed or scheduled for restore
    // and the machine just sleeps.
    if (*mode != hibernationMode) {
        // If setting the mode fails, the machine does not sleep and no restore is scheduled.
        if (auto set = run(tools_.pmset, {"-a", "hibernatemode", hibernationMode}); !set) {
            return set;
        }
        std::lock_guard guard(lock);
        // A hibernation asked for again before the first one's restore keeps the user's mode.
        if (!modeToRestore_) {
            modeToRestore_ = *mode;
        }
        // Each hibernation pushes the restore time forward, so two hibernations within the delay
        // lead to one restore, a delay after the later one.
        restoreAt_ = std::chrono::steady_clock::now() + tools_.hibernateModeRestoreDelay;
    }
    // The restoring thread is woken only after sleepnow returns, while the delay already counts
    // from before the run; it is woken even when sleepnow fails, so a changed mode is still
    // restored.
    auto slept = run(tools_.pmset, {"sleepnow"});
    changed_.notify_all();
    return slept;
}

// Body of the restoring thread; signals are blocked here so the process's signal handling stays
// with other threads.
void PmsetPowerBackend::restoreHibernateMode() {
    support::blockSignalsInThisThread();
    std::unique_lock guard(lock);
    while (true) {
        changed_.wait(guard, [this] { return stopping_ || modeToRestore_.has_value(); });
        // Waits out the delay, then loops to check again, since restoreAt_ may have moved later or
        // the wake may be spurious.
        if (!stopping_ && std::chrono::steady_clock::now() < restoreAt_) {
            changed_.wait_until(guard, restoreAt_);
            continue;
        }
        if (modeToRestore_) {
            // Takes the mode and clears it under the lock, then drops the lock for the pmset run
            // so hibernate() can take it meanwhile. The run's result is ignored and nothing
            // retries.
            const std::string mode = *std::exchange(modeToRestore_, std::nullopt);
            guard.unlock();
            (void)run(tools_.pmset, {"-a", "hibernatemode", mode});
            guard.lock();
        }
        if (stopping_) {
            return;
        }
    }
}

// Scheduling is not offered: false tells the caller nothing was scheduled.
ActionResult<bool> PmsetPowerBackend::scheduleShutdown(PowerAction, std::chrono::system_clock::time_point) {
    return false;
}

ActionResult<> PmsetPowerBackend::cancelScheduledShutdown() {
    return {};
}

// Never reports a pending action, in line with scheduleShutdown.
ActionResult<std::optional<PendingPowerAction>> PmsetPowerBackend::scheduledShutdown() {
    return std::nullopt;
}

} // namespace lumivane::daemon::actions
