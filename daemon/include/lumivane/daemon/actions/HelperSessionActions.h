#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"
#include "lumivane/daemon/actions/SessionHelperRunner.h"

#include <chrono>

namespace lumivane::daemon::actions {

// The longest a lock or a media key may take before the helper is killed: the lock may try
// several ways, each bounded by its own D-Bus timeout and a confirmation wait.
struct SessionActionTimeouts {
    std::chrono::milliseconds lock{30000};
    std::chrono::milliseconds mediaKey{15000};
};

// Lock and media keys: one `lvs-helper lock` or `lvs-helper mediakey <key>` run each.
class HelperSessionActions : public UserSessionActions {
public:
    explicit HelperSessionActions(SessionHelperRunner& runner, SessionActionTimeouts timeouts = {});

    ActionResult<> lockScreen() override;
    ActionResult<> pressMediaKey(MediaKey key) override;

private:
    SessionHelperRunner& runner_;
    SessionActionTimeouts timeouts_;
};

} // namespace lumivane::daemon::actions
