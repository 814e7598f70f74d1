#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumivane::testing {

// systemd's own rating of a unit file as shipped, without a running service manager
// (`systemd-analyze security --offline=yes --threshold=<threshold>`; the threshold is the
// exposure level times ten). Nothing when the machine has no systemd-analyze; otherwise an
// empty text when the unit is within the threshold and systemd's report when it is not.
std::optional<std::string> unitExposureBeyond(const std::filesystem::path& unit, int threshold);

} // namespace lumivane::testing
