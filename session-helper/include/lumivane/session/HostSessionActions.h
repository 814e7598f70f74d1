#pragma once

#include "lumivane/session/SessionActions.h"

#include <ostream>
#include <string>

namespace lumivane::session {

// The actions on the platform this binary was built for: each builds its backends through
// the host factories when it runs, so an action touches nothing the others need.
class HostSessionActions : public SessionActions {
public:
    // firstArgument: the program's argv[0] (empty when there is none); the adapter search
    // of the media keys falls back on it.
    HostSessionActions(std::string firstArgument, std::ostream& errors);

    int lockScreen() override;
    int keepAwake(std::optional<std::int64_t> limitSeconds) override;
    int sendMediaKey(MediaKey key) override;

private:
    std::string firstArgument_;
    std::ostream& errors_;
};

} // namespace lumivane::session
