// What a media-key request costs beyond running lvs-helper directly, side by side in one run:
//
//   end to end   POST /api/v1/media/play to lvs-daemon with the host's action ports (HTTPS in,
//                signed with a session's counter as clients do, logind asked for the active
//                session over the system bus, lvs-helper run as the session's user with the
//                session's environment, the answer out), on a kept-alive connection;
//   backend      the same through the action backend alone, in this process;
//   direct       `lvs-helper mediakey play` with the same environment, started with runProcess.
//
//   lvs-bench-daemon-media-key <lvs-helper> <lvs-bench-daemon-host-actions> [runs, default 200]
//
// The session is python3-dbusmock's logind on a private system bus, with `nobody` at the
// screen; nothing of the machine's own session is touched. The three take turns, each first
// every third time. Needs root (the helper runs as nobody). Goal: the median end to end at
// most 5 ms above the median direct run. Exits 1 when the goal is missed.
#include "ChildProcess.h"
#include "PrivateDBus.h"
#include "SignedClient.h"
#include "TemporaryDirectory.h"
#include "lumivane/daemon/actions/SessionHelperRunner.h"
#include "lumivane/daemon/linux/LogindSessionSource.h"
#include "lumivane/daemon/linux/SwitchUserLauncher.h"
#include "lumivane/support/Process.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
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

// One way of pressing the key: its name, how to press it once (giving what came of it), and
// the times it took.
struct Way {
    std::string name;
    std::function<std::string()> press;
    std::vector<double> times;
    std::string outcome;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " <lvs-helper> <lvs-bench-daemon-host-actions> [runs]\n";
        return 2;
    }
    if (::geteuid() != 0) {
        std::cerr << "needs root: the helper runs as nobody\n";
        return 2;
    }
    const std::filesystem::path helper = std::filesystem::absolute(argv[1]);
    const std::filesystem::path daemonProgram = std::filesystem::absolute(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 200;

    testing::TemporaryDirectory directory;
    // The session's runtime folder lies inside; nobody must be able to look for its bus.
    std::filesystem::permissions(directory.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    testing::PrivateBus systemBus(directory / "system", dbus::BusKind::system);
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

    // The daemon: protected by a random key (control needs a password), its folders in the
    // temporary one.
    const daemon::api::ProofScheme::Key key = bench::protectWithRandomKey(directory / "config");
    testing::ChildProcess daemon(
        {.program = daemonProgram,
         .arguments = {"--listen", "127.0.0.1", "--port", "0", "--tls-port", "0", "--logs-dir",
                       (directory / "logs").string(), "--data-dir", (directory / "data").string()},
         .environment = {{"DBUS_SYSTEM_BUS_ADDRESS", systemBus.address()},
                         {"LVS_CONFIG_DIR", (directory / "config").string()},
                         {"LVS_BENCH_HELPER", helper.string()}},
         .captureOutput = true,
         .logFile = directory / "daemon.stderr"});
    std::optional<std::string> listening;
    while ((listening = daemon.readOutputLine(std::chrono::seconds(30))) &&
           listening->find("listening for TLS on ") == std::string::npos) {
    }
    if (!listening) {
        std::cerr << "the daemon did not start: " << testing::readFile(directory / "daemon.stderr") << '\n';
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));
    bench::SignedClient client(port, key);

    daemon::actions::LogindSessionSource sessions({.systemBusAddress = systemBus.address()});
    daemon::actions::SwitchUserLauncher launcher;
    support::ProcessSpawner spawner;
    daemon::actions::SessionHelperRunner runner(sessions, launcher, spawner, helper);
    const auto session = sessions.activeSession();
    if (!session) {
        std::cerr << "no session\n";
        return 2;
    }
    const std::vector<std::string> arguments{"mediakey", "play"};
    const support::ProcessRequest direct{.program = helper,
                                         .arguments = arguments,
                                         .standardInput = support::StreamMode::discard,
                                         .standardOutput = support::StreamMode::discard,
                                         .standardError = support::StreamMode::pipe,
                                         .environment = daemon::actions::helperEnvironment(*session, {})};

    // All end the same way (no media player on the session's bus): what differs is the way in.
    std::array<Way, 3> ways{
        Way{"end to end (HTTP, session lookup, run as nobody)",
            [&] {
                const auto [status, body] = client.post("/api/v1/media/play");
                return std::to_string(status) + " " + body;
            }},
        Way{"backend (session lookup, run as nobody)",
            [&] {
                const auto result = runner.run(arguments, std::chrono::seconds(30));
                return result ? std::string("done") : result.error().message;
            }},
        Way{"direct",
            [&] {
                const auto result = support::runProcess(direct);
                return !result ? std::string("cannot start")
                       : result->exitStatus == 0
                           ? std::string("done")
                           : result->standardError.substr(0, result->standardError.find('\n'));
            }},
    };
    for (int run = 0; run < runs + 1; ++run) {
        for (std::size_t turn = 0; turn < ways.size(); ++turn) {
            Way& way = ways[(static_cast<std::size_t>(run) + turn) % ways.size()];
            const auto start = Clock::now();
            const std::string outcome = way.press();
            const auto time = Clock::now() - start;
            // The first round warms up: loading, the mock's first answers.
            if (run == 0) {
                way.outcome = outcome;
            } else {
                way.times.push_back(milliseconds(time));
            }
        }
    }
    daemon.sendSignal(SIGTERM);
    daemon.waitForExit(std::chrono::seconds(30));

    std::printf("runs: %d of each, taking turns\n", runs);
    for (const auto& way : ways) {
        std::printf("median %-52s %8.3f ms   (%s)\n", (way.name + ":").c_str(), median(way.times),
                    way.outcome.c_str());
    }
    const double overhead = median(ways[0].times) - median(ways[2].times);
    std::printf("end to end beyond direct: %.3f ms (goal: at most 5 ms) %s\n", overhead,
                overhead <= 5.0 ? "met" : "MISSED");
    return overhead <= 5.0 ? 0 : 1;
}
