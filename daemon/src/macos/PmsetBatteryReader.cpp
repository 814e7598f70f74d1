/*
 * Reads the battery state by running pmset -g batt and parsing its text. batteryFromPmset takes
 * the power source from the first line, and the charge and state from the first line naming an
 * internal battery. A failed run, or any missing or malformed piece, yields the unavailable
 * record.
 */
#include "lumivane/daemon/macos/PmsetBatteryReader.h"

#include "lumivane/support/Process.h"

#include <cctype>
#include <sstream>
#include <string>

namespace lumivane::daemon::actions {

namespace {

constexpr std::chrono::seconds pmsetTimeout{5};
// Means no battery, with percent, charging and AC power all unknown; every failure path returns
// this record, so callers never see a partial reading.
const BatteryInfo unavailable{false, std::nullopt, std::nullopt, std::nullopt};

// Strips spaces and tabs at both ends; text that is empty or all blank gives an empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t") + 1 - first));
}

} // namespace

// For example:
//   Now drawing from 'Battery Power'
//    -InternalBattery-0 (id=4653155)	87%; discharging; 5:27 remaining present: true
BatteryInfo batteryFromPmset(std::string_view output) {
    std::istringstream lines{std::string(output)};
    std::string source;
    std::getline(lines, source);
    // Only the first line names the source; anything there but "'AC Power'" counts as not on AC.
    const bool onAcPower = source.find("'AC Power'") != std::string::npos;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("-InternalBattery") == std::string::npos) {
            continue;
        }
        // Only the first internal battery line is used; if it lacks "present: true", no figures
        // are read and later lines are not consulted.
        if (line.find("present: true") == std::string::npos) {
            return unavailable;
        }
        const auto percentSign = line.find('%');
        if (percentSign == std::string::npos) {
            return unavailable;
        }
        // Walks back from "%" over digits: in "\t87%;" it stops at the tab, giving 87. No digits,
        // or more than three, is rejected, which also keeps stoll within range.
        auto digits = percentSign;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1])) != 0) {
            --digits;
        }
        if (digits == percentSign || percentSign - digits > 3) {
            return unavailable;
        }
        const auto percent = std::stoll(line.substr(digits, percentSign - digits));
        // "87%; discharging; 5:27 remaining": the state is the second field.
        const auto stateStart = line.find(';', percentSign);
        // Without a ';' after the percent the state is empty; without a second ';' it runs to the
        // line's end, so "87%; charging" gives "charging".
        const auto stateEnd =
            stateStart == std::string::npos ? std::string::npos : line.find(';', stateStart + 1);
        const std::string state =
            stateStart == std::string::npos
                ? std::string()
                : trimmed(std::string_view(line).substr(stateStart + 1, stateEnd == std::string::npos
                                                                            ? std::string::npos
                                                                            : stateEnd - stateStart - 1));
        // Only "charging" and "finishing charge" count as charging; "discharging" or anything else
        // gives false.
        const bool charging = state == "charging" || state == "finishing charge";
        // Clamped, so a reading such as "120%" reports 100.
        return {true, std::min<std::int64_t>(percent, 100), charging, onAcPower};
    }
    return unavailable;
}

PmsetBatteryReader::PmsetBatteryReader(std::filesystem::path pmset) : pmset_(std::move(pmset)) {}

BatteryInfo PmsetBatteryReader::read() {
    const auto result = support::runProcess({.program = pmset_,
                                             .arguments = {"-g", "batt"},
                                             .standardInput = support::StreamMode::discard,
                                             .standardOutput = support::StreamMode::pipe,
                                             .standardError = support::StreamMode::discard,
                                             .timeout = pmsetTimeout});
    // A failed run or a nonzero exit reads as no battery rather than as an error.
    if (!result || result->exitStatus != 0) {
        return unavailable;
    }
    return batteryFromPmset(result->standardOutput);
}

} // namespace lumivane::daemon::actions
