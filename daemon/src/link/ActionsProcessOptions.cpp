/*
 * Reads the actions process's command line into ActionsProcessOptions. Only the --network-user,
 * --socket and --helper pairs are accepted. Only the user is required; the socket and helper paths
 * otherwise keep their default-constructed values.
 */
#include "lumivane/daemon/link/ActionsProcessOptions.h"

#include "lumivane/daemon/OptionPairs.h"
#include "lumivane/support/SystemAccounts.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>

namespace lumivane::daemon::link {

namespace {

// A user id as given, or the account of that name. An id needs no account: a service manager
// may make the network part's user only while it runs.
std::expected<uid_t, std::string> networkUser(const std::string& value) {
    // (uid_t)-1 means "no change" to chown and friends, never a user.
    if (const auto uid = parseOptionNumber(value, 0, std::numeric_limits<uid_t>::max() - 1)) {
        // The numeric range stops one short of the uid_t maximum, so the all-ones value is not
        // taken as an id and falls through to the name lookup.
        return static_cast<uid_t>(*uid);
    }
    const auto found = support::userNamed(value);
    // A failed lookup and a lookup that finds no such account are reported separately, and only
    // the former carries the system's error text.
    if (!found) {
        return std::unexpected("--network-user names no user: " + value + " (" + found.error().message() +
                               ")");
    }
    if (!*found) {
        return std::unexpected("--network-user names no user: " + value);
    }
    return (*found)->uid;
}

} // namespace

std::expected<ActionsProcessOptions, std::string>
parseActionsProcessOptions(std::span<const std::string> arguments) {
    static constexpr std::array<std::string_view, 3> known{"--network-user", "--socket", "--helper"};
    ActionsProcessOptions options;
    std::optional<uid_t> uid;
    const auto read = readOptionPairs(
        arguments, known,
        [&](const std::string& option, const std::string& value) -> std::expected<void, std::string> {
            // An empty value is refused for every option. The wording depends on whether the
            // option expects a user or a path.
            if (value.empty()) {
                return std::unexpected(option == "--network-user" ? option + " needs a name or uid"
                                                                  : option + " needs a path");
            }
            if (option == "--network-user") {
                auto found = networkUser(value);
                if (!found) {
                    return std::unexpected(found.error());
                }
                uid = *found;
            } else if (option == "--socket") {
                options.socketPath = value;
            } else {
                options.helper = value;
            }
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    // The socket and helper may be omitted, but parsing fails without a network user.
    if (!uid) {
        return std::unexpected(std::string("--network-user is required"));
    }
    options.networkUid = *uid;
    return options;
}

} // namespace lumivane::daemon::link
