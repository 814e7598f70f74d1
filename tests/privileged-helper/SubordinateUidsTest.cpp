/*
 * Checks that SubordinateUids maps a uid inside a listed range to that range's holder and any
 * other uid to itself, and that a missing file gives no ranges.
 */
#include "lumivane/privileged/SubordinateUids.h"

#include "TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace lumivane::privileged {
namespace {

// The user lookup for parse: only "alice" and a user literally named "2000" are known.
std::optional<uid_t> knownUsers(std::string_view name) {
    if (name == "alice") {
        return 1000;
    }
    if (name == "2000") {
        return 3000; // a user named like a number is the user, as newuidmap reads it
    }
    return std::nullopt;
}

TEST(SubordinateUids, UidsOfARangeBelongToItsHolderAndOthersToThemselves) {
    // By the expected owners below, lines with an unknown holder, no count, a zero count or no
    // fields add no range. A numeric holder that no user has, like 1500, is taken as that uid, and
    // a final line without a newline still counts.
    const auto uids = SubordinateUids::parse("alice:100000:65536\n"
                                             "2000:300000:10\n"
                                             "1500:400000:1\n"
                                             "nobody-known:500000:10\n"
                                             "broken line\n"
                                             "alice:600000:\n"
                                             "alice:700000:0\n"
                                             "\n"
                                             "alice:800000:5",
                                             knownUsers);

    // The range alice:100000:65536 spans 100000 to 165535, so 165536 owns itself. 300009 is the
    // last of ten under "2000", owned by 3000 because the name resolves as a user first.
    const std::vector<std::pair<uid_t, uid_t>> owners{{100000, 1000},
                                                      {165535, 1000},
                                                      {165536, 165536},
                                                      {99999, 99999},
                                                      {300009, 3000},
                                                      {300010, 300010},
                                                      {400000, 1500},
                                                      {500000, 500000},
                                                      {600000, 600000},
                                                      {700000, 700000},
                                                      {800004, 1000},
                                                      {1000, 1000},
                                                      {0, 0}};
    for (const auto& [uid, owner] : owners) {
        EXPECT_EQ(uids.ownerOf(uid), owner) << "uid " << uid;
    }
}

TEST(SubordinateUids, AMissingFileHasNoRanges) {
    const testing::TemporaryDirectory temporary;
    // load treats a missing file as empty rather than failing, so 100000 is its own owner.
    EXPECT_EQ(SubordinateUids::load(temporary / "missing").ownerOf(100000), 100000u);
}

} // namespace
} // namespace lumivane::privileged
