#include "lumivane/daemon/local/ActiveSessionUser.h"

#if defined(__linux__)
#include "LogindActiveSessionUser.h"
#endif

namespace lumivane::daemon::local {

namespace {

// Where no backend is built: nobody is known to be at the screen.
class NobodyAtTheScreen final : public ActiveSessionUser {
public:
    std::optional<uid_t> activeUid() override { return std::nullopt; }
};

} // namespace

std::unique_ptr<ActiveSessionUser> makeActiveSessionUser(std::optional<std::string> systemBusAddress) {
#if defined(__linux__)
    return std::make_unique<LogindActiveSessionUser>(std::move(systemBusAddress));
#else
    (void)systemBusAddress;
    return std::make_unique<NobodyAtTheScreen>();
#endif
}

} // namespace lumivane::daemon::local
