#pragma once

// The service manager as the system sees it: is the daemon's job installed, loaded, running;
// load it; unload it. One algorithm runs the tool and reads its answer; the backends only
// name the tool's command lines and read its particular output. Header-only: the privileged
// helper compiles it in, the application links it through LumivaneShared's headers.

#include "lumivane/Constants.h"
#include "lumivane/support/Process.h"
#include "lumivane/support/Utf8.h"

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace lumivane {

// restarting: the job crashed and the service manager waits to start it again (a crash loop
// looks like this most of the time).
enum class ServiceJobState { notInstalled, stopped, running, restarting };

struct ServiceControlError {
    enum class Kind {
        couldNotStart, // the tool could not be started; `startError` says why
        failed,        // the tool ran and exited non-zero; `message` is its trimmed standard error
    };
    Kind kind;
    std::error_code startError;
    std::string message;
};

class ServiceControl {
public:
    virtual ~ServiceControl() = default;

    // Never fails: a tool that cannot run, or an answer that cannot be read, is notInstalled.
    virtual ServiceJobState probe() const = 0;
    // Loads the job from its installed definition and starts it.
    virtual std::expected<void, ServiceControlError> load(const std::filesystem::path& definition) const = 0;
    // Stops the job and unloads it.
    virtual std::expected<void, ServiceControlError> unload() const = 0;
};

// Runs the tool and classifies or checks what it did; what varies between service managers
// is only the command lines, the reading of the probe's text, and the tool's name in messages.
class ToolServiceControl : public ServiceControl {
public:
    explicit ToolServiceControl(std::filesystem::path tool) : tool_(std::move(tool)) {}

    ServiceJobState probe() const override {
        auto result = support::runProcess({.program = tool_,
                                           .arguments = probeArguments(),
                                           .standardInput = support::StreamMode::discard,
                                           .standardOutput = support::StreamMode::pipe,
                                           .standardError = support::StreamMode::pipe});
        if (!result || result->exitStatus != 0 || !support::isValidUtf8(result->standardOutput)) {
            return ServiceJobState::notInstalled;
        }
        return classify(result->standardOutput);
    }

    const std::filesystem::path& tool() const { return tool_; }

protected:
    virtual std::vector<std::string> probeArguments() const = 0;
    // Reads the probe's output, valid UTF-8 from a run that exited 0.
    virtual ServiceJobState classify(std::string_view output) const = 0;

    // Runs one change; standard output stays the caller's, standard error is read for the
    // failure message.
    std::expected<void, ServiceControlError> change(const std::vector<std::string>& arguments) const {
        auto result = support::runProcess({.program = tool_,
                                           .arguments = arguments,
                                           .standardInput = support::StreamMode::discard,
                                           .standardOutput = support::StreamMode::inherit,
                                           .standardError = support::StreamMode::pipe});
        if (!result) {
            return std::unexpected(
                ServiceControlError{ServiceControlError::Kind::couldNotStart, result.error(), {}});
        }
        if (result->exitStatus == 0) {
            return {};
        }
        std::string message = support::isValidUtf8(result->standardError)
                                  ? std::string(support::trimmedWhitespace(result->standardError))
                                  : tool_.filename().string() + " failed";
        return std::unexpected(
            ServiceControlError{ServiceControlError::Kind::failed, {}, std::move(message)});
    }

private:
    std::filesystem::path tool_;
};

// launchd: `launchctl print system/<label>`, `bootstrap system <plist>`, `bootout system/<label>`.
class LaunchdServiceControl final : public ToolServiceControl {
public:
    explicit LaunchdServiceControl(std::string label = std::string(LaunchdIdentifiers::daemonLabel),
                                   std::filesystem::path tool = std::string(macOSLayout.serviceControlTool))
        : ToolServiceControl(std::move(tool)), target_("system/" + label) {}

    std::expected<void, ServiceControlError> load(const std::filesystem::path& definition) const override {
        return change({"bootstrap", "system", definition.string()});
    }
    std::expected<void, ServiceControlError> unload() const override { return change({"bootout", target_}); }

protected:
    std::vector<std::string> probeArguments() const override { return {"print", target_}; }
    ServiceJobState classify(std::string_view output) const override {
        return output.find("state = running") != std::string_view::npos ? ServiceJobState::running
                                                                        : ServiceJobState::stopped;
    }

private:
    std::string target_;
};

// systemd: `systemctl show -p LoadState,ActiveState,SubState,UnitFileState <unit>`; loading is
// `daemon-reload`, then `enable --now` of the daemon's socket units and then of its unit;
// unloading is `disable --now` of the unit and of those socket units systemd has loaded. The
// sockets start first, so the ports are the service manager's before the daemon runs, and stay
// so while it restarts. The exit status of `is-active` is not used: it cannot tell a missing
// unit from a stopped one.
//
// Loading succeeds only once the job runs: the daemon reports readiness (Type=notify), so
// `enable --now` returns when it is ready or has failed, and a daemon that ends right after
// still fails the load within `startWait`. A failed load says why in the daemon's own words:
// its last lines in the journal since the start (or, for a socket that could not listen, the
// service manager's lines about it).
class SystemdServiceControl final : public ToolServiceControl {
public:
    static constexpr std::chrono::milliseconds defaultStartWait{5000};

    explicit SystemdServiceControl(std::string unit = std::string(linuxLayout.daemonServiceName),
                                   std::filesystem::path tool = std::string(linuxLayout.serviceControlTool),
                                   std::filesystem::path journalTool = "/usr/bin/journalctl",
                                   std::chrono::milliseconds startWait = defaultStartWait)
        : ToolServiceControl(std::move(tool)), unit_(std::move(unit)), journalTool_(std::move(journalTool)),
          startWait_(startWait) {}

    std::expected<void, ServiceControlError> load(const std::filesystem::path&) const override {
        if (auto reloaded = change({"daemon-reload"}); !reloaded) {
            return reloaded;
        }
        const auto startedAt = std::chrono::system_clock::now();
        if (!socketUnits_.empty()) {
            if (auto listening = change(withUnits({"enable", "--now"}, socketUnits_)); !listening) {
                // The service manager's own lines about the sockets; its warnings and errors
                // say why one could not listen, where its other lines say the others do.
                return failedStart(listening, {"--priority=warning"}, "UNIT=", socketUnits_, startedAt);
            }
        }
        auto started = change({"enable", "--now", unit_});
        if (started && becomesRunning()) {
            return {};
        }
        return failedStart(started, {}, "_SYSTEMD_UNIT=", {unit_}, startedAt);
    }
    std::expected<void, ServiceControlError> unload() const override {
        std::vector<std::string> units{unit_};
        for (const auto& socket : socketUnits_) {
            if (isLoaded(socket)) {
                units.push_back(socket);
            }
        }
        auto stopped = change(withUnits({"disable", "--now"}, units));
        // A socket that could not listen stays "failed", and keeps itself and the service
        // loaded after their files are gone, until its failure is forgotten.
        static_cast<void>(change(withUnits({"reset-failed"}, units)));
        return stopped;
    }

protected:
    std::vector<std::string> probeArguments() const override {
        return {"show", "-p", "LoadState,ActiveState,SubState,UnitFileState", unit_};
    }
    ServiceJobState classify(std::string_view output) const override {
        const std::string_view loadState = property(output, "LoadState");
        const std::string_view unitFileState = property(output, "UnitFileState");
        const std::string_view activeState = property(output, "ActiveState");
        const std::string_view subState = property(output, "SubState");
        // systemd keeps a started unit whose file was deleted: "not-found" yet still active.
        // Its process holds the port until `disable --now` stops it, so it counts as installed.
        if (activeState == "active" && subState == "running") {
            return ServiceJobState::running;
        }
        // Waiting out RestartSec after the process ended (activating, or deactivating while the
        // old process goes), to start it again.
        if (loadState == "loaded" && subState == "auto-restart") {
            return ServiceJobState::restarting;
        }
        // A package's unit stays on the system while the daemon is not installed: disabled, it
        // counts as gone.
        const bool unitGone = loadState.empty() || loadState == "not-found" || unitFileState == "disabled";
        const bool nothingRuns = activeState.empty() || activeState == "inactive" || activeState == "failed";
        return unitGone && nothingRuns ? ServiceJobState::notInstalled : ServiceJobState::stopped;
    }

private:
    static constexpr std::chrono::milliseconds pollInterval{100};
    static constexpr std::size_t reasonLines = 3;

    bool becomesRunning() const {
        const auto deadline = std::chrono::steady_clock::now() + startWait_;
        while (probe() != ServiceJobState::running) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(pollInterval);
        }
        return true;
    }

    // The failure of a start: the journal's last lines about `units` since `since` (matched
    // by `field`, narrowed by `filters`) when it has any, else the tool's own words.
    std::expected<void, ServiceControlError>
    failedStart(const std::expected<void, ServiceControlError>& started, std::vector<std::string> filters,
                std::string_view field, const std::vector<std::string>& units,
                std::chrono::system_clock::time_point since) const {
        std::string message = started ? "The service did not become active." : started.error().message;
        if (std::string reason = journalReason(std::move(filters), field, units, since); !reason.empty()) {
            message = "The service did not start: " + reason;
        } else if (!started && started.error().kind == ServiceControlError::Kind::couldNotStart) {
            return started;
        }
        return std::unexpected(
            ServiceControlError{ServiceControlError::Kind::failed, {}, std::move(message)});
    }

    // The last lines logged about `units` since `since`, joined; empty when the journal has
    // none or cannot be read. journald takes the daemon's last words from its stream a moment
    // after the service manager has seen it end, hence the few tries.
    std::string journalReason(std::vector<std::string> arguments, std::string_view field,
                              const std::vector<std::string>& units,
                              std::chrono::system_clock::time_point since) const {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();
        arguments.insert(arguments.begin(),
                         {"--no-pager", "--output=cat", "--lines=" + std::to_string(reasonLines),
                          "--since=@" + std::to_string(seconds)});
        for (const auto& unit : units) {
            arguments.push_back(std::string(field) + unit);
        }
        for (int attempt = 0; attempt < 10; ++attempt) {
            auto result = support::runProcess({.program = journalTool_,
                                               .arguments = arguments,
                                               .standardInput = support::StreamMode::discard,
                                               .standardOutput = support::StreamMode::pipe,
                                               .standardError = support::StreamMode::discard});
            if (!result || result->exitStatus != 0 || !support::isValidUtf8(result->standardOutput)) {
                return {};
            }
            std::string lines(support::trimmedWhitespace(result->standardOutput));
            if (!lines.empty()) {
                std::replace(lines.begin(), lines.end(), '\n', ' ');
                return lines;
            }
            std::this_thread::sleep_for(pollInterval);
        }
        return {};
    }

    // Whether systemd has the unit loaded (it has read its file); a unit it does not know
    // cannot be disabled.
    bool isLoaded(const std::string& unit) const {
        auto result = support::runProcess({.program = tool(),
                                           .arguments = {"show", "-p", "LoadState", unit},
                                           .standardInput = support::StreamMode::discard,
                                           .standardOutput = support::StreamMode::pipe,
                                           .standardError = support::StreamMode::discard});
        return result && result->exitStatus == 0 && property(result->standardOutput, "LoadState") == "loaded";
    }

    static std::vector<std::string> withUnits(std::vector<std::string> arguments,
                                              const std::vector<std::string>& units) {
        arguments.insert(arguments.end(), units.begin(), units.end());
        return arguments;
    }

    // The value of a "Name=value" line, or empty.
    static std::string_view property(std::string_view output, std::string_view name) {
        while (!output.empty()) {
            const auto end = output.find('\n');
            std::string_view line = output.substr(0, end);
            if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=') {
                return support::trimmedWhitespace(line.substr(name.size() + 1));
            }
            if (end == std::string_view::npos) {
                break;
            }
            output.remove_prefix(end + 1);
        }
        return {};
    }

    std::string unit_;
    std::vector<std::string> socketUnits_{linuxLayout.daemonSocketDefinitionNames.begin(),
                                          linuxLayout.daemonSocketDefinitionNames.end()};
    std::filesystem::path journalTool_;
    std::chrono::milliseconds startWait_;
};

// The host's service manager for the daemon's job, with the host's tool unless another is
// given (tests pass a stand-in).
inline std::unique_ptr<ServiceControl>
makeHostServiceControl(std::filesystem::path tool = std::string(hostLayout().serviceControlTool)) {
#if defined(__APPLE__)
    return std::make_unique<LaunchdServiceControl>(std::string(LaunchdIdentifiers::daemonLabel),
                                                   std::move(tool));
#else
    return std::make_unique<SystemdServiceControl>(std::string(linuxLayout.daemonServiceName),
                                                   std::move(tool));
#endif
}

} // namespace lumivane
