/*
 * Finds which user owns the macOS console by asking scutil for State:/Users/ConsoleUser and
 * parsing the dictionary it prints. consoleUserFromScutil does only the parsing, so it can be fed
 * text directly. consoleUser runs the tool and reports a failed run as serviceUnavailable, and a
 * login-window or empty console as noActiveSession. activeSession turns that uid into a session,
 * and hasEnded asks scutil again on each call, since watchEnd offers no watch.
 */
#include "lumivane/daemon/macos/ConsoleUserSessionSource.h"

#include "lumivane/daemon/actions/ToolOutput.h"
#include "lumivane/support/Process.h"

#include <charconv>
#include <sstream>
#include <string>

namespace lumivane::daemon::actions {

namespace {

constexpr std::chrono::seconds scutilTimeout{5};
// Shared by every case where scutil ran but named no user; hasEnded tells it apart from tool
// failures by its kind.
const ActionError noSession{ActionErrorKind::noActiveSession, noActiveSessionMessage};

} // namespace

std::optional<uid_t> consoleUserFromScutil(std::string_view output) {
    // The dictionary's own keys are indented by two spaces; deeper ones (SessionInfo's
    // entries) by more.
    std::optional<std::string> name;
    std::optional<uid_t> uid;
    std::istringstream lines{std::string(output)};
    for (std::string line; std::getline(lines, line);) {
        // Keeps only lines with exactly two leading spaces: "  UID : 501" passes, while a nested "
        // UID : 0" inside SessionInfo is skipped, so it cannot overwrite the top-level entry.
        if (!line.starts_with("  ") || line.starts_with("   ")) {
            continue;
        }
        const auto separator = line.find(" : ");
        if (separator == std::string::npos) {
            continue;
        }
        // The key runs from after the two spaces up to the separator, and the value from after " :
        // " to the line's end; for "  UID : 501" that gives "UID" and "501".
        const std::string key = line.substr(2, separator - 2);
        const std::string value = line.substr(separator + 3);
        if (key == "Name") {
            name = value;
        } else if (key == "UID") {
            uid_t parsed = 0;
            // A UID counts only when the whole value parses: "501" gives 501, while "501x", "-1",
            // an empty value or a number too large for uid_t leave uid unset.
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            if (error == std::errc() && end == value.data() + value.size()) {
                uid = parsed;
            }
        }
    }
    // At the login window the console belongs to "loginwindow" (root).
    if (!name || name->empty() || *name == "loginwindow" || !uid || *uid == 0) {
        // Both a name and a nonzero uid are needed, so a missing key, an empty name, the login
        // window or uid 0 all mean nobody is at the screen.
        return std::nullopt;
    }
    return uid;
}

ConsoleUserSessionSource::ConsoleUserSessionSource(std::filesystem::path scutil)
    : scutil_(std::move(scutil)) {}

ActionResult<uid_t> ConsoleUserSessionSource::consoleUser() {
    const auto result = support::runProcess({.program = scutil_,
                                             .standardInput = support::StreamMode::pipe,
                                             .standardOutput = support::StreamMode::pipe,
                                             .standardError = support::StreamMode::pipe,
                                             .input = "show State:/Users/ConsoleUser\n",
                                             .timeout = scutilTimeout});
    // The kind is forced to serviceUnavailable whatever toolFailure chose, so callers can tell a
    // broken tool from an empty console.
    if (!result || result->exitStatus != 0) {
        auto failure = toolFailure("scutil", result);
        failure.kind = ActionErrorKind::serviceUnavailable;
        return std::unexpected(failure);
    }
    const auto uid = consoleUserFromScutil(result->standardOutput);
    if (!uid) {
        return std::unexpected(noSession);
    }
    return *uid;
}

ActionResult<ActiveSession> ConsoleUserSessionSource::activeSession() {
    const auto uid = consoleUser();
    if (!uid) {
        return std::unexpected(uid.error());
    }
    // lookUpUser's error is passed on unchanged, so a uid without an account fails the whole
    // session.
    auto user = lookUpUser(*uid);
    if (!user) {
        return std::unexpected(user.error());
    }
    // The id is the uid's decimal text, for example "501" for uid 501; the session is identified
    // only by its user.
    return ActiveSession{.id = std::to_string(*uid), .user = std::move(*user)};
}

bool ConsoleUserSessionSource::hasEnded(const ActiveSession& session) {
    const auto uid = consoleUser();
    if (!uid) {
        // An empty console ends the session, but a scutil failure does not, so the tool failing
        // never ends a session by itself; a different uid at the console does end it.
        return uid.error().kind == ActionErrorKind::noActiveSession;
    }
    return *uid != session.user.uid;
}

// Returns no watch, so callers notice the end only by polling hasEnded.
std::unique_ptr<SessionEndWatch> ConsoleUserSessionSource::watchEnd(const ActiveSession& /*session*/,
                                                                    std::function<void()> /*ended*/) {
    return nullptr;
}

} // namespace lumivane::daemon::actions
