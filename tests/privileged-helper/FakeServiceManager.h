#pragma once

#include "FakeTool.h"
#include "lumivane/ServiceControl.h"
#include "lumivane/privileged/HelperLocations.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumivane::testing {

enum class ServiceManagerKind { launchd, systemd };

// A stand-in for launchctl or systemctl that keeps the daemon job's state in a file and,
// at every change, notes what of the installation was on disk at that moment, so tests
// see whether the job was unloaded before files went and loaded after they came. The
// systemctl stand-in refuses `enable` when the unit file differs from the one it read at
// its last `daemon-reload`.
class FakeServiceManager {
public:
    FakeServiceManager(const std::filesystem::path& directory, ServiceManagerKind kind,
                       const privileged::HelperLocations& locations);

    // The backend of `kind`, running the fake tool.
    std::shared_ptr<const ServiceControl> serviceControl() const;

    void setState(ServiceJobState state) const;
    ServiceJobState state() const;
    // The next load (or unload) exits 1 with this standard error, leaving the state as it is.
    void failNextLoad(const std::string& standardError) const;
    void failNextUnload(const std::string& standardError) const;

    // One line per change, in order: "load: <entries of the installation folder> | definition present|absent"
    // (or "unload: …").
    std::vector<std::string> changes() const;
    // systemctl only: one line per start or stop of the daemon's socket units, in order:
    // "listen: <units>" or "close: <units>".
    std::vector<std::string> socketChanges() const;
    void forgetChanges() const;
    const FakeTool& tool() const { return tool_; }

private:
    std::filesystem::path directory_;
    ServiceManagerKind kind_;
    FakeTool tool_;
};

} // namespace lumivane::testing
