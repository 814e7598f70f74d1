// lvs-daemon as it is, with fake action ports: what a request made the daemon do is appended,
// one line a call ("lock", "media-key play", …), to the file named by LVS_FAKE_ACTIONS_LOG,
// so that tests of the real process can see it. LVS_FAKE_ACTIONS_FAIL="<kind>:<message>"
// (kind no-session, not-available, failed or service-unavailable) makes every action fail so.
// Takes the daemon's own arguments.
//
// Delayed power actions and keep-awake holds are due the given time from now, as on a real
// machine, so that a client's countdowns run; nothing is carried out when they are due.
// LVS_FAKE_ACTIONS_BATTERY="<percent>[,charging]" is the battery's reading.
// LVS_FAKE_ACTIONS_CLOCK_SKEW names a file whose number, read afresh each time, is how many
// milliseconds the API's clock runs ahead of the system's: a test moves the daemon's time on
// while a request is held up, as a stalled network would.

#include "FakeActionPorts.h"
#include "lumivane/daemon/Daemon.h"
#include "lumivane/daemon/DaemonOptions.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

class SkewedClock final : public lumivane::daemon::api::Clock {
public:
    explicit SkewedClock(std::string file) : file_(std::move(file)) {}
    TimePoint now() const override {
        long long milliseconds = 0;
        std::ifstream(file_) >> milliseconds;
        return Clock::system().now() + std::chrono::milliseconds(milliseconds);
    }

private:
    std::string file_;
};

} // namespace

int main(int argc, char** argv) {
    using namespace lumivane;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = daemon::parseDaemonOptions(arguments);
    if (!options) {
        std::cerr << "lvs-daemon-fake-actions: " << options.error() << '\n';
        return 2;
    }
    testing::FakeActionPorts fakes;
    if (const char* log = std::getenv("LVS_FAKE_ACTIONS_LOG")) {
        fakes.observeCalls([file = std::string(log)](const std::string& call) {
            std::ofstream(file, std::ios::app) << call << std::endl;
        });
    }
    if (const char* failure = std::getenv("LVS_FAKE_ACTIONS_FAIL")) {
        using daemon::actions::ActionErrorKind;
        const std::string text = failure;
        const std::string kind = text.substr(0, text.find(':'));
        const std::string message =
            text.find(':') == std::string::npos ? text : text.substr(text.find(':') + 1);
        const ActionErrorKind errorKind = kind == "no-session"      ? ActionErrorKind::noActiveSession
                                          : kind == "not-available" ? ActionErrorKind::notAvailable
                                          : kind == "service-unavailable"
                                              ? ActionErrorKind::serviceUnavailable
                                              : ActionErrorKind::failed;
        fakes.failActionsWith(daemon::actions::ActionError{.kind = errorKind, .message = message});
    }
    fakes.dueFromNow();
    if (const char* battery = std::getenv("LVS_FAKE_ACTIONS_BATTERY")) {
        const std::string text = battery;
        fakes.setBattery(BatteryInfo{.available = true,
                                     .percent = std::stoll(text),
                                     .charging = text.ends_with(",charging"),
                                     .onAcPower = text.ends_with(",charging")});
    }
    std::unique_ptr<daemon::api::Clock> skewedClock;
    if (const char* skew = std::getenv("LVS_FAKE_ACTIONS_CLOCK_SKEW")) {
        skewedClock = std::make_unique<SkewedClock>(skew);
    }
    FileLogger logger(options->logsDirectory);
    return daemon::runDaemon(*options, fakes.ports(), logger,
                             skewedClock ? *skewedClock : daemon::api::Clock::system());
}
