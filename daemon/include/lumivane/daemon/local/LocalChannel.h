#pragma once

#include "lumivane/daemon/local/ActivityFeed.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lumivane::daemon::local {

// The daemon's local channel (docs/api.md, "Local channel"): a Unix socket on which the
// control application of the user at the screen follows the remote activity and cancels a
// pending power action. It needs no API password, and being on this machine proves nothing
// (any local user can reach the socket): the kernel's word on the peer (SO_PEERCRED) decides.
// Only root and the user of the active session are let in, on connecting and again for every
// request and every event, so a user who is switched away from stops hearing anything.
//
// Clients get the activity when they connect and again whenever it changes; they ask nothing
// to learn it. The channel runs on a thread of its own, so a slow client or a slow question to
// the session manager never holds up the HTTP server.
class LocalChannel {
public:
    // Who is at the screen now (may block for a round trip); nothing when nobody is.
    using ActiveUid = std::function<std::optional<uid_t>()>;
    using Log = std::function<void(const std::string&)>;

    // Connections beyond this are refused: the channel serves a handful of applications. Only
    // those let in count; anyone else's connection is refused and closed at once, and the
    // log takes at most a few lines a minute about such refusals, then a count.
    static constexpr std::size_t maximumClients = 32;

    LocalChannel(ActivityFeed& feed, ActiveUid activeUid, Log log);
    LocalChannel(const LocalChannel&) = delete;
    LocalChannel& operator=(const LocalChannel&) = delete;
    // Stops, if still running.
    ~LocalChannel();

    // Listens at `socketPath` (its folder is created when missing; a socket left there by an
    // earlier run is replaced, anything else is not) with a socket everyone may connect to,
    // and starts the channel's thread. The error is a line for the log.
    std::expected<void, std::string> start(const std::filesystem::path& socketPath);

    // Closes every connection, ends the thread and removes the socket. Safe to call twice.
    void stop();

    // From any thread: the activity may have changed; clients hear of it if it did.
    void activityMayHaveChanged();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace lumivane::daemon::local
