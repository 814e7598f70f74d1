#pragma once

// The documents the save loop writes, one pair per round number, so that a test reading the
// files after a crash can tell which round each one came from.

#include "lumivane/ApiAuthConfig.h"
#include "lumivane/UserSettings.h"

#include <cstdint>

namespace lumivane::testing {

// Every round but each eighth has protection on with the round number in the salt, so that
// consecutive records differ; each eighth is the default record, a much shorter file, so that
// a file mixing an old and a new document cannot pass for either.
ApiAuthConfig apiAuthRecordOfRound(std::uint64_t round);

// Cycles through all four combinations of the two flags.
UserSettings userSettingsOfRound(std::uint64_t round);

} // namespace lumivane::testing
