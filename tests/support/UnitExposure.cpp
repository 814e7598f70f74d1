/*
 * Runs systemd-analyze's offline security rating on a unit file and turns the result into one of
 * three answers. It returns nothing when the tool is absent, empty text when the unit is within
 * the threshold, and otherwise a report.
 */
#include "UnitExposure.h"

#include "lumivane/support/Process.h"

namespace lumivane::testing {

std::optional<std::string> unitExposureBeyond(const std::filesystem::path& unit, int threshold) {
    const std::filesystem::path analyze = "/usr/bin/systemd-analyze";
    if (!std::filesystem::exists(analyze)) {
        return std::nullopt;
    }
    const auto rated =
        support::runProcess({.program = analyze,
                             .arguments = {"security", "--offline=yes",
                                           "--threshold=" + std::to_string(threshold), unit.string()},
                             .standardInput = support::StreamMode::discard,
                             .standardOutput = support::StreamMode::pipe,
                             .standardError = support::StreamMode::pipe});
    // A failure to start still returns non-empty text, so it reads as a unit beyond the threshold,
    // not as a missing tool.
    if (!rated) {
        return "systemd-analyze did not run: " + rated.error().message();
    }
    if (rated->exitStatus == 0) {
        return std::string();
    }
    return rated->standardOutput + rated->standardError;
}

} // namespace lumivane::testing
