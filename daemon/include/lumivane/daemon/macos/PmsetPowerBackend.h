#pragma once

#include "lumivane/daemon/actions/PowerBackend.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumivane::daemon::actions {

struct MacPowerTools {
    std::filesystem::path shutdown = "/sbin/shutdown";
    std::filesystem::path pmset = "/usr/bin/pmset";
    // After a hibernation the machine's own hibernatemode comes back this much awake time
    // later (a sleeping machine's clock does not count it), so the next lid close sleeps
    // as the user set it.
    std::chrono::milliseconds hibernateModeRestoreDelay{60000};
};

// `shutdown -h now`, `shutdown -r now`, `pmset sleepnow`; hibernation is `pmset sleepnow`
// with hibernatemode 25 (memory written to disk, power removed), the machine's own mode set
// back afterwards. There is no system schedule: later actions wait on the daemon's timer.
class PmsetPowerBackend : public PowerBackend {
public:
    explicit PmsetPowerBackend(MacPowerTools tools = {});
    ~PmsetPowerBackend() override;

    ActionResult<> checkAvailable(PowerAction action) override;
    ActionResult<> perform(PowerAction action) override;
    ActionResult<bool> scheduleShutdown(PowerAction action,
                                        std::chrono::system_clock::time_point dueAt) override;
    ActionResult<> cancelScheduledShutdown() override;
    ActionResult<std::optional<PendingPowerAction>> scheduledShutdown() override;

private:
    ActionResult<std::string> hibernateMode();
    ActionResult<> run(const std::filesystem::path& tool, const std::vector<std::string>& arguments);
    ActionResult<> hibernate();
    void restoreHibernateMode();

    MacPowerTools tools_;
    std::mutex lock;
    std::condition_variable changed_;
    std::optional<std::string> modeToRestore_;
    std::chrono::steady_clock::time_point restoreAt_{};
    bool stopping_ = false;
    std::thread restorer_;
};

// The hibernatemode value in `pmset -g` output; none when there is no such line.
std::optional<std::string> hibernateModeFromPmset(std::string_view output);

} // namespace lumivane::daemon::actions
