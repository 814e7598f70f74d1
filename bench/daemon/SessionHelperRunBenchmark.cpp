// What running lvs-helper as the session's user costs the daemon beyond running it directly:
// `lvs-helper mediakey play` through the daemon's Linux backend (logind asked for the active
// session over the system bus, the helper started as that user with the session's
// environment, its end and standard error awaited) side by side with the same command line
// and environment started directly with runProcess, alternating, in one run.
//
//   lvs-bench-daemon-SessionHelperRunBenchmark <lvs-helper> [runs, default 200]
//
// The session is python3-dbusmock's logind on a private system bus, with `nobody` at the
// screen; nothing of the machine's own session is touched. Needs root (to run as nobody).
// Goal: the median of the backend's runs at most 5 ms above the median of the direct runs.
// Exits 1 when the goal is missed.
#include "PrivateDBus.h"
#include "TemporaryDirectory.h"
#include "lumivane/daemon/actions/SessionHelperRunner.h"
#include "lumivane/daemon/linux/LogindSessionSource.h"
#include "lumivane/daemon/linux/SwitchUserLauncher.h"
#include "lumivane/support/Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace {

using namespace lumivane;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <lvs-helper> [runs]\n";
        return 2;
    }
    if (::geteuid() != 0) {
        std::cerr << "needs root: the helper runs as nobody\n";
        return 2;
    }
    const std::filesystem::path helper = std::filesystem::absolute(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 200;

    testing::TemporaryDirectory directory;
    // The session's runtime folder lies inside; nobody must be able to look for its bus.
    std::filesystem::permissions(directory.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    testing::PrivateBus systemBus(directory / "system", session::BusKind::system);
    testing::DBusMock logind(systemBus, "org.freedesktop.login1", {"--template", "logind"},
                             directory / "logind.log");
    const auto added = systemBus.client().call("org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.DBus.Mock", "AddSession", "ssusb", "c1",
                                               "seat0", std::uint32_t{65534}, "nobody", 1);
    const auto runtime = (directory / "run").string();
    const auto set = systemBus.client().call(
        "org.freedesktop.login1", "/org/freedesktop/login1/user/65534", "org.freedesktop.DBus.Properties",
        "Set", "ssv", "org.freedesktop.login1.User", "RuntimePath", "s", runtime.c_str());
    if (!added || !set) {
        std::cerr << "cannot set up logind's session\n";
        return 2;
    }

    daemon::actions::LogindSessionSource sessions({.systemBusAddress = systemBus.address()});
    daemon::actions::SwitchUserLauncher launcher;
    support::ProcessSpawner spawner;
    daemon::actions::SessionHelperRunner runner(sessions, launcher, spawner, helper);
    const auto session = sessions.activeSession();
    if (!session) {
        std::cerr << "no session: " << session.error().message << '\n';
        return 2;
    }
    const std::vector<std::string> arguments{"mediakey", "play"};
    const support::ProcessRequest direct{.program = helper,
                                         .arguments = arguments,
                                         .standardInput = support::StreamMode::discard,
                                         .standardOutput = support::StreamMode::discard,
                                         .standardError = support::StreamMode::pipe,
                                         .environment = daemon::actions::helperEnvironment(*session, {})};

    // Both end the same way (no media player on the session's bus): what differs is the way in.
    std::string backendAnswer, directAnswer;
    std::vector<double> backendTimes, directTimes, lookupTimes;
    for (int run = 0; run < runs + 1; ++run) {
        // Each goes first every other time, so that what one leaves behind (caches, the
        // scheduler's mood) falls on both alike.
        std::string backend, plain;
        Clock::duration backendTime{}, directTime{};
        const auto runBackend = [&] {
            const auto start = Clock::now();
            const auto result = runner.run(arguments, std::chrono::seconds(30));
            backendTime = Clock::now() - start;
            backend = result ? "done" : result.error().message;
        };
        const auto runDirect = [&] {
            const auto start = Clock::now();
            const auto result = support::runProcess(direct);
            directTime = Clock::now() - start;
            plain = !result ? "cannot start" : result->exitStatus == 0 ? "done" : result->standardError;
        };
        if (run % 2 == 0) {
            runBackend();
            runDirect();
        } else {
            runDirect();
            runBackend();
        }
        const auto start = Clock::now();
        (void)sessions.activeSession();
        const auto lookupTime = Clock::now() - start;
        if (run == 0) {
            // A warm-up: the first run pays for loading and the mock's first answers.
            backendAnswer = backend;
            directAnswer = plain;
            continue;
        }
        backendTimes.push_back(milliseconds(backendTime));
        directTimes.push_back(milliseconds(directTime));
        lookupTimes.push_back(milliseconds(lookupTime));
    }

    const double backendMedian = median(backendTimes);
    const double directMedian = median(directTimes);
    const double overhead = backendMedian - directMedian;
    std::printf("helper's answer: backend \"%s\", direct \"%s\"\n", backendAnswer.c_str(),
                directAnswer.substr(0, directAnswer.find('\n')).c_str());
    std::printf("runs: %d each, side by side, each first every other time\n", runs);
    std::printf("median through the backend (session lookup + run as nobody): %.3f ms\n", backendMedian);
    std::printf("median direct:                                              %.3f ms\n", directMedian);
    std::printf("of which the session lookup alone:                          %.3f ms\n", median(lookupTimes));
    std::printf("overhead of the backend: %.3f ms (goal: at most 5 ms) %s\n", overhead,
                overhead <= 5.0 ? "met" : "MISSED");
    return overhead <= 5.0 ? 0 : 1;
}
