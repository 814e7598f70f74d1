#pragma once

#include "FakeServiceManager.h"
#include "ServerBundle.h"
#include "TemporaryDirectory.h"
#include "lumivane/privileged/HelperLocations.h"

#include <filesystem>

namespace lumivane::testing {

// What a helper process under test works in: a scratch folder holding the root it installs
// into (with the folder for service definitions made), its socket, a fake service manager
// keeping the job's state, and a complete bundle to install.
struct HelperSandbox {
    HelperSandbox() { std::filesystem::create_directories(locations.serviceDefinitionsDirectory); }

    TemporaryDirectory temporary;
    std::filesystem::path root = temporary / "root";
    std::filesystem::path socketPath = temporary / "helper.sock";
    privileged::HelperLocations locations = privileged::HelperLocations::forLayout().underRoot(root);
    FakeServiceManager serviceManager{temporary / "tools", ServiceManagerKind::systemd, locations};
    std::filesystem::path bundle = writeServerBundle(temporary / "Lumivane Server.app", locations, "1");
};

} // namespace lumivane::testing
