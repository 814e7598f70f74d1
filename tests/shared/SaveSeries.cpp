#include "SaveSeries.h"

#include "lumivane/support/Base64.h"

#include <array>

namespace lumivane::testing {

ApiAuthConfig apiAuthRecordOfRound(std::uint64_t round) {
    if (round % 8 == 7) {
        return ApiAuthConfig::defaultConfig();
    }
    // A real hash would cost a PBKDF2 derivation per save; the file only needs the right shape.
    std::array<std::uint8_t, 32> hash{};
    hash.fill(0xa5);
    std::array<std::uint8_t, 16> salt{};
    for (std::size_t index = 0; index < 8; ++index) {
        salt[index] = static_cast<std::uint8_t>(round >> (8 * index));
    }
    return {true, support::base64Encode(hash), support::base64Encode(salt)};
}

UserSettings userSettingsOfRound(std::uint64_t round) {
    return {.hideTrayIcon = (round & 1) != 0, .apiPasswordEnabled = (round & 2) != 0};
}

} // namespace lumivane::testing
