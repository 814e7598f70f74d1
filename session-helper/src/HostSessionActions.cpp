/*
 * Host-backed SessionActions. Each method builds its platform objects through the host factories
 * for that one call, and they are destroyed when it returns. firstArgument_ (argv[0] from main) is
 * used only to help the playback factory find its adapter.
 */
#include "lumivane/session/HostSessionActions.h"

#include "lumivane/session/KeepAwake.h"
#include "lumivane/session/MediaKeySender.h"
#include "lumivane/session/ScreenLocker.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace lumivane::session {

HostSessionActions::HostSessionActions(std::string firstArgument, std::ostream& errors)
    : firstArgument_(std::move(firstArgument)), errors_(errors) {}

int HostSessionActions::lockScreen() {
    return makeHostScreenLocker(errors_)->lock();
}

int HostSessionActions::keepAwake(std::optional<std::int64_t> limitSeconds) {
    const auto assertions = makeHostPowerAssertions(errors_);
    // Only the exact value "1" in the variable named by keepAwakeReadyVariable makes KeepAwake
    // print the ready line once the holds are taken. std::endl flushes it, so a process reading
    // the pipe sees it at once.
    const char* notify = std::getenv(std::string(keepAwakeReadyVariable).c_str());
    std::function<void()> onHolding;
    if (notify != nullptr && std::string_view(notify) == "1") {
        onHolding = [] {
            std::cout << keepAwakeReadyLine << std::endl;
        };
    }
    return KeepAwake(*assertions, errors_, std::move(onHolding)).run(limitSeconds);
}

int HostSessionActions::sendMediaKey(MediaKey key) {
    const auto playback = makeHostPlayback(firstArgument_, errors_);
    const auto volume = makeHostVolume(errors_);
    return MediaKeySender(*playback, *volume).send(key);
}

} // namespace lumivane::session
