#include "FixedSessionSource.h"

#include <stdexcept>

namespace lumivane::testing {

daemon::actions::ActiveSession nobodySession(const std::filesystem::path& home) {
    auto user = daemon::actions::lookUpUser(65534);
    if (!user) {
        throw std::runtime_error("no nobody account: " + user.error().message);
    }
    user->home = home;
    return {.id = "7",
            .user = std::move(*user),
            .leader = 0,
            .type = "x11",
            .environment = {"XDG_SESSION_ID=7", "XDG_SESSION_TYPE=x11", "DISPLAY=:0"}};
}

} // namespace lumivane::testing
