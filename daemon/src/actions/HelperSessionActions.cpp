/*
 * Carries out session actions by running the helper in the active user's session through the
 * runner, each with its own argument list and its own timeout from the settings.
 */
#include "lumivane/daemon/actions/HelperSessionActions.h"

namespace lumivane::daemon::actions {

HelperSessionActions::HelperSessionActions(SessionHelperRunner& runner, SessionActionTimeouts timeouts)
    : runner_(runner), timeouts_(timeouts) {}

ActionResult<> HelperSessionActions::lockScreen() {
    return runner_.run({"lock"}, timeouts_.lock);
}

ActionResult<> HelperSessionActions::pressMediaKey(MediaKey key) {
    // The key reaches the helper as its raw string value, after the word mediakey.
    return runner_.run({"mediakey", std::string(MediaKeys::rawValue(key))}, timeouts_.mediaKey);
}

} // namespace lumivane::daemon::actions
