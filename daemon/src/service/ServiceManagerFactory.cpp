#include "lumivane/daemon/service/ServiceManager.h"

#if defined(__linux__)
#include "SystemdServiceManager.h"
#endif

namespace lumivane::daemon {

namespace {

// Where no backend is built: a daemon that binds its own sockets and tells no one.
class NoServiceManager : public ServiceManager {
public:
    std::vector<ListeningSocket> takeListeningSockets() override { return {}; }
    void notifyReady(std::string_view) override {}
    void notifyStopping() override {}
};

} // namespace

std::unique_ptr<ServiceManager> makeServiceManager() {
#if defined(__linux__)
    return std::make_unique<SystemdServiceManager>();
#else
    return std::make_unique<NoServiceManager>();
#endif
}

} // namespace lumivane::daemon
