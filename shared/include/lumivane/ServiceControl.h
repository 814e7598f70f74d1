#pragma once

// The service manager as the system sees it: is the daemon's job installed, loaded, running;
// load it; unload it. One algorithm runs the tool and reads its answer; the backends only
// name the tool's command lines and read its particular output. Header-only: the privileged
// helper compiles it in, the application links it through LumivaneShared's headers.

#include "lumivane/Constants.h"
#include "lumivane/support/Process.h"
#include "lumivane/support/Utf8.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumivane {

enum class ServiceJobState { notInstalled, stopped, running };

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

// systemd: `systemctl show -p LoadState,ActiveState,SubState <unit>`; loading is
// `daemon-reload` then `enable --now <unit>`, unloading `disable --now <unit>`. The exit
// status of `is-active` is not used: it cannot tell a missing unit from a stopped one.
class SystemdServiceControl final : public ToolServiceControl {
public:
    explicit SystemdServiceControl(std::string unit = std::string(linuxLayout.daemonServiceName),
                                   std::filesystem::path tool = std::string(linuxLayout.serviceControlTool))
        : ToolServiceControl(std::move(tool)), unit_(std::move(unit)) {}

    std::expected<void, ServiceControlError> load(const std::filesystem::path&) const override {
        if (auto reloaded = change({"daemon-reload"}); !reloaded) {
            return reloaded;
        }
        return change({"enable", "--now", unit_});
    }
    std::expected<void, ServiceControlError> unload() const override {
        return change({"disable", "--now", unit_});
    }

protected:
    std::vector<std::string> probeArguments() const override {
        return {"show", "-p", "LoadState,ActiveState,SubState", unit_};
    }
    ServiceJobState classify(std::string_view output) const override {
        const std::string_view loadState = property(output, "LoadState");
        const std::string_view activeState = property(output, "ActiveState");
        // systemd keeps a started unit whose file was deleted: "not-found" yet still active.
        // Its process holds the port until `disable --now` stops it, so it counts as installed.
        if (activeState == "active" && property(output, "SubState") == "running") {
            return ServiceJobState::running;
        }
        const bool unitGone = loadState.empty() || loadState == "not-found";
        const bool nothingRuns = activeState.empty() || activeState == "inactive" || activeState == "failed";
        return unitGone && nothingRuns ? ServiceJobState::notInstalled : ServiceJobState::stopped;
    }

private:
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
