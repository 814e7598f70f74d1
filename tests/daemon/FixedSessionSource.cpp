/*
 * Lets a test announce a session's end to whatever is watching it. Each watch handed out by
 * watchEnd adds itself to the source's list under watching_ and removes itself when destroyed.
 * tellSessionEnded calls each listed watch's callback under that same mutex, so a watch being
 * destroyed waits until the telling is done. nobodySession builds the fixed session the tests use.
 */
#include "FixedSessionSource.h"

#include <stdexcept>

namespace lumivane::testing {

class FixedSessionSource::Watch : public daemon::actions::SessionEndWatch {
public:
    Watch(FixedSessionSource& source, std::function<void()> ended)
        : source_(source), ended_(std::move(ended)) {
        std::lock_guard guard(source_.watching_);
        source_.watches_.push_back(this);
    }
    ~Watch() override {
        std::lock_guard guard(source_.watching_);
        std::erase(source_.watches_, this);
    }
    void tell() const { ended_(); }

private:
    FixedSessionSource& source_;
    std::function<void()> ended_;
};

std::unique_ptr<daemon::actions::SessionEndWatch>
FixedSessionSource::watchEnd(const daemon::actions::ActiveSession& /*session*/, std::function<void()> onEnd) {
    return std::make_unique<Watch>(*this, std::move(onEnd));
}

void FixedSessionSource::tellSessionEnded() {
    std::lock_guard guard(watching_);
    for (const Watch* watch : watches_) {
        watch->tell();
    }
}

// Only the home is replaced and the other looked-up user fields are kept; a failed lookup throws
// instead of returning a session.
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
