#pragma once

#include "lumivane/daemon/actions/ActionResult.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumivane::daemon::actions {

// An account of the user database.
struct SessionUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // every group the user is in, the primary one included
    std::string name;
    std::filesystem::path home;
    bool operator==(const SessionUser&) const = default;
};

// The desktop session of the user at the screen.
struct ActiveSession {
    std::string id; // the session manager's name for it
    SessionUser user;
    pid_t leader = 0; // its first process; 0 when unknown
    std::string type; // "x11", "wayland", "tty"...; empty when unknown
    // What a program needs to reach the session's buses and display, "NAME=value".
    std::vector<std::string> environment;
    bool operator==(const ActiveSession&) const = default;
};

// A watch for the end of one session, kept for as long as the object lives.
class SessionEndWatch {
public:
    virtual ~SessionEndWatch() = default;
};

// Who is at the screen.
//
// Linux backend (LogindSessionSource): logind's active session on seat0, local, of a user;
// its end told by logind's SessionRemoved signal.
// macOS backend (ConsoleUserSessionSource): the console user, from scutil; its end is seen
// only when asked (hasEnded).
class ActiveSessionSource {
public:
    virtual ~ActiveSessionSource() = default;
    // noActiveSession ("No active user session") when nobody is; serviceUnavailable when the
    // session manager cannot be asked.
    virtual ActionResult<ActiveSession> activeSession() = 0;
    // True once the session is over (its user logged out); false while it lasts, also while
    // another session is in front of it, and when that cannot be told.
    virtual bool hasEnded(const ActiveSession& session) = 0;
    // Calls `ended` once, from a thread of the watch's own, as soon as the session manager
    // tells that the session is over (at once when it already is), and never after the watch
    // is destroyed: its destructor waits for a call in progress, so `ended` must not destroy
    // it. Nothing where the session manager tells no ends, or cannot be reached; hasEnded
    // still answers then.
    virtual std::unique_ptr<SessionEndWatch> watchEnd(const ActiveSession& session,
                                                      std::function<void()> ended) = 0;
};

inline constexpr const char* noActiveSessionMessage = "No active user session";

// The account behind `uid` with its groups; failed with a message when there is none.
ActionResult<SessionUser> lookUpUser(uid_t uid);

} // namespace lumivane::daemon::actions
