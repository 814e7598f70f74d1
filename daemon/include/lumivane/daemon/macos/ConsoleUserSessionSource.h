#pragma once

#include "lumivane/daemon/actions/ActiveSession.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumivane::daemon::actions {

// The user at the console, as the system configuration store has it
// (`scutil` with "show State:/Users/ConsoleUser"). Nobody is there at the login window.
// The session's id is the user's id; the helper needs no variables beyond the user's own.
class ConsoleUserSessionSource : public ActiveSessionSource {
public:
    explicit ConsoleUserSessionSource(std::filesystem::path scutil = "/usr/sbin/scutil");

    ActionResult<ActiveSession> activeSession() override;
    // The console now belongs to someone else, or to nobody.
    bool hasEnded(const ActiveSession& session) override;
    // None: the configuration store is only asked, its changes are not watched here.
    std::unique_ptr<SessionEndWatch> watchEnd(const ActiveSession& session,
                                              std::function<void()> ended) override;

private:
    ActionResult<uid_t> consoleUser();

    std::filesystem::path scutil_;
};

// The console user's id from scutil's answer; none at the login window or when it names
// nobody.
std::optional<uid_t> consoleUserFromScutil(std::string_view output);

} // namespace lumivane::daemon::actions
