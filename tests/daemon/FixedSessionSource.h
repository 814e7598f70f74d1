#pragma once

#include "lumivane/daemon/actions/ActiveSession.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lumivane::testing {

// Stands in for the session manager: always the same session, or the same error.
class FixedSessionSource : public daemon::actions::ActiveSessionSource {
public:
    explicit FixedSessionSource(daemon::actions::ActionResult<daemon::actions::ActiveSession> answer)
        : answer_(std::move(answer)) {}

    daemon::actions::ActionResult<daemon::actions::ActiveSession> activeSession() override {
        std::lock_guard guard(lock);
        return answer_;
    }
    bool hasEnded(const daemon::actions::ActiveSession&) override { return ended; }
    std::unique_ptr<daemon::actions::SessionEndWatch> watchEnd(const daemon::actions::ActiveSession& session,
                                                               std::function<void()> onEnd) override;

    // Tells every watch that the session is over, from this thread, as the session manager
    // would (hasEnded keeps its answer).
    void tellSessionEnded();

    std::atomic<bool> ended{false};

private:
    class Watch;
    std::mutex lock;
    daemon::actions::ActionResult<daemon::actions::ActiveSession> answer_;
    std::mutex watching_; // held while the watches are told
    std::vector<Watch*> watches_;
};

// The `nobody` account at the screen, with `home` as its home and a few session variables.
daemon::actions::ActiveSession nobodySession(const std::filesystem::path& home);

} // namespace lumivane::testing
