/*
 * Checks parseActionsProcessOptions against two tables of argument lists. An accepted list must
 * produce an options value equal to the expected one. A rejected list must produce exactly the
 * expected error text. The network user may be an account name, which is resolved to its uid, or a
 * number, which is taken as the uid with no account lookup. The socket and helper paths are
 * optional and may come before or after the network user.
 */
#include "lumivane/daemon/link/ActionsProcessOptions.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::daemon::link {
namespace {

TEST(ActionsProcessOptionsTest, TakesTheNetworkUserByNameOrId) {
    // Each case pairs an argument list with the options it must give. Fields a case leaves out
    // stay at their defaults in the expected value, so the comparison also checks that options not
    // given stay unset.
    const std::vector<std::pair<std::vector<std::string>, ActionsProcessOptions>> cases{
        {{"--network-user", "root"}, {.networkUid = 0}},
        {{"--network-user", "nobody", "--socket", "/scratch/a.sock", "--helper", "/scratch/lvs-helper"},
         {.networkUid = 65534, .socketPath = "/scratch/a.sock", .helper = "/scratch/lvs-helper"}},
        // An id needs no account.
        {{"--socket", "a.sock", "--network-user", "4000123"},
         {.networkUid = 4000123, .socketPath = "a.sock"}},
    };
    for (const auto& [arguments, expected] : cases) {
        const auto options = parseActionsProcessOptions(arguments);
        // Stops this case before the result is dereferenced when parsing failed, and prints the
        // parser's own message so the failing case shows why.
        ASSERT_TRUE(options) << options.error();
        // arguments[1] is the value after the first flag, which names the case in a failure
        // message.
        EXPECT_EQ(*options, expected) << arguments[1];
    }
}

TEST(ActionsProcessOptionsTest, RejectsWhatItCannotUse) {
    // Covers a missing required flag, a name with no account, empty values, a repeated flag, a
    // flag without a value and an unknown flag; each must give this exact message.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "--network-user is required"},
        {{"--socket", "/scratch/a.sock"}, "--network-user is required"},
        {{"--network-user", "no-such-user-here"}, "--network-user names no user: no-such-user-here"},
        {{"--network-user", ""}, "--network-user needs a name or uid"},
        // (uid_t)-1 is no user: chown takes it for "leave the owner".
        {{"--network-user", "4294967295"}, "--network-user names no user: 4294967295"},
        {{"--network-user", "0", "--socket", ""}, "--socket needs a path"},
        {{"--network-user", "0", "--helper", ""}, "--helper needs a path"},
        {{"--network-user", "0", "--network-user", "1"}, "--network-user given twice"},
        {{"--network-user"}, "--network-user needs a value"},
        {{"--listen", "0.0.0.0"}, "unknown argument: --listen"},
    };
    for (const auto& [arguments, error] : cases) {
        const auto options = parseActionsProcessOptions(arguments);
        // Stops the case before error() is read when parsing unexpectedly succeeded.
        ASSERT_FALSE(options) << error;
        EXPECT_EQ(options.error(), error);
    }
}

} // namespace
} // namespace lumivane::daemon::link
