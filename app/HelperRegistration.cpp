#include "HelperRegistration.h"

#include "SystemdHelperRegistration.h"

namespace lumivane {

namespace {

// Where no backend for the platform's service manager is built: the helper is never usable.
class UnavailableHelperRegistration final : public HelperRegistration {
public:
    QCoro::Task<HelperRegistrationStatus> status() override { co_return HelperRegistrationStatus::notFound; }
    QCoro::Task<bool> registerService() override { co_return false; }
};

} // namespace

std::shared_ptr<HelperRegistration> makeHostHelperRegistration(const std::filesystem::path& appBundle,
                                                               std::shared_ptr<AdministratorRunner> runner) {
#if defined(__APPLE__)
    (void)appBundle;
    (void)runner;
    return std::make_shared<UnavailableHelperRegistration>();
#else
    return std::make_shared<SystemdHelperRegistration>(appBundle, std::move(runner));
#endif
}

} // namespace lumivane
