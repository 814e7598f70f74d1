#pragma once

#include "FakeTool.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumivane::testing {

// A stand-in for systemctl that runs the installed daemon for real. It knows the daemon's unit
// once its file lies in <root>/etc/systemd/system; `enable --now` runs that unit's ExecStart=
// as it stands (its executable below <root>) in a session of its own, as systemd would, with
// the unit's runtime and log folders below <root>, its API socket on 127.0.0.1 at `port`,
// api-auth.json below <root>, and returns once the daemon reports readiness;
// `show` reports it running while that process lives; `disable --now` stops it with SIGTERM.
// The daemon's socket units are known, and can be enabled, while their files lie there.
// It also answers `is-enabled` for the privileged helper's socket unit as the test sets.
// A daemon still running when the stand-in goes is killed.
class ServiceManagerStandIn {
public:
    ServiceManagerStandIn(const std::filesystem::path& directory, const std::filesystem::path& root,
                          std::uint16_t port);
    ServiceManagerStandIn(const ServiceManagerStandIn&) = delete;
    ServiceManagerStandIn& operator=(const ServiceManagerStandIn&) = delete;
    ~ServiceManagerStandIn();

    const std::filesystem::path& path() const { return tool_.path(); }
    void setHelperSocketEnabled(bool enabled) const;

    // The daemon's process while it runs.
    std::optional<pid_t> runningDaemon() const;
    // Every run of the tool, each as its arguments.
    std::vector<std::vector<std::string>> invocations() const { return tool_.invocations(); }
    // What the daemon wrote to its standard output and error.
    std::string daemonOutput() const;

private:
    std::filesystem::path directory_;
    FakeTool tool_;
};

} // namespace lumivane::testing
