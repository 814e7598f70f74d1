// What a media-key request costs beyond running lvs-helper directly, side by side in one run:
//
//   split        POST /api/v1/media/play to lvs-daemon --actions-socket, which asks
//                lvs-daemon-actions over the link, as installed (HTTPS in, signed with a
//                session's counter as clients do, the link's request and reply, logind asked for
//                the active session over the system bus, lvs-helper run as the session's user
//                with the session's environment, the answer out), on a kept-alive connection;
//   one process  the same to a daemon with the host's action ports in-process;
//   backend      the same through the action backend alone, in this process;
//   direct       `lvs-helper mediakey play` with the same environment, started with runProcess.
//
//   lvs-bench-daemon-media-key <lvs-helper> <lvs-bench-daemon-host-actions> <lvs-daemon>
//                              <lvs-daemon-actions> [runs, default 200]
//
// The session is python3-dbusmock's logind on a private system bus, with `nobody` at the
// screen; nothing of the machine's own session is touched. The four take turns, each first
// every fourth time. Needs root (the helper runs as nobody). Goal: the median of the split
// daemon at most 5 ms above the median direct run. Exits 1 when the goal is missed.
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
    if (argc < 5) {
        std::cerr
            << "usage: " << argv[0]
            << " <lvs-helper> <lvs-bench-daemon-host-actions> <lvs-daemon> <lvs-daemon-actions> [runs]\n";
        return 2;
    }
    if (::geteuid() != 0) {
        std::cerr << "needs root: the helper runs as nobody\n";
        return 2;
    }
    const std::filesystem::path helper = std::filesystem::absolute(argv[1]);
    const std::filesystem::path daemonProgram = std::filesystem::absolute(argv[2]);
    const std::filesystem::path splitDaemonProgram = std::filesystem::absolute(argv[3]);
    const std::filesystem::path actionsProgram = std::filesystem::absolute(argv[4]);
    const int runs = argc > 5 ? std::atoi(argv[5]) : 200;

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

    // The daemons: protected by a random key (control needs a password), their folders in the
    // temporary one. Both parts of the split one run as root here, the privileged part serving
    // root's connections.
    const daemon::api::ProofScheme::Key key = bench::protectWithRandomKey(directory / "config");
    const std::vector<std::pair<std::string, std::string>> environment{
        {"DBUS_SYSTEM_BUS_ADDRESS", systemBus.address()},
        {"LVS_CONFIG_DIR", (directory / "config").string()},
        {"LVS_BENCH_HELPER", helper.string()}};
    const auto startDaemon = [&](const std::filesystem::path& program, const std::string& name,
                                 std::vector<std::string> extra) {
        std::vector<std::string> arguments{"--listen",   "127.0.0.1",
                                           "--port",     "0",
                                           "--tls-port", "0",
                                           "--logs-dir", (directory / (name + "-logs")).string(),
                                           "--data-dir", (directory / (name + "-data")).string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<testing::ChildProcess>(
            testing::ChildProcess::Options{.program = program,
                                           .arguments = std::move(arguments),
                                           .environment = environment,
                                           .captureOutput = true,
                                           .logFile = directory / (name + ".stderr")});
    };
    // Whoever starts the daemon with port 0 learns the TLS port from its first line.
    const auto tlsPort = [&](testing::ChildProcess& started,
                             const std::string& name) -> std::optional<std::uint16_t> {
        std::optional<std::string> line;
        while ((line = started.readOutputLine(std::chrono::seconds(30))) &&
               line->find("listening for TLS on ") == std::string::npos) {
        }
        if (!line) {
            std::cerr << name << " did not start: " << testing::readFile(directory / (name + ".stderr"))
                      << '\n';
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    };
    const auto linkSocket = directory / "actions.sock";
    testing::ChildProcess actions(
        {.program = actionsProgram,
         .arguments = {"--network-user", "0", "--socket", linkSocket.string(), "--helper", helper.string()},
         .environment = environment,
         .captureOutput = true,
         .logFile = directory / "actions.stderr"});
    if (!actions.readOutputLine(std::chrono::seconds(30))) {
        std::cerr << "lvs-daemon-actions did not start: " << testing::readFile(directory / "actions.stderr")
                  << '\n';
        return 2;
    }
    auto split = startDaemon(splitDaemonProgram, "split", {"--actions-socket", linkSocket.string()});
    auto single = startDaemon(daemonProgram, "single", {});
    const auto splitPort = tlsPort(*split, "the split daemon");
    const auto singlePort = tlsPort(*single, "the one-process daemon");
    if (!splitPort || !singlePort) {
        return 2;
    }
    bench::SignedClient splitClient(*splitPort, key);
    bench::SignedClient singleClient(*singlePort, key);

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
    std::array<Way, 4> ways{
        Way{"split (HTTP, link, session lookup, run as nobody)",
            [&] {
                const auto [status, body] = splitClient.post("/api/v1/media/play");
                return std::to_string(status) + " " + body;
            }},
        Way{"one process (HTTP, session lookup, run as nobody)",
            [&] {
                const auto [status, body] = singleClient.post("/api/v1/media/play");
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
    for (auto* started : {split.get(), single.get(), &actions}) {
        started->sendSignal(SIGTERM);
        started->waitForExit(std::chrono::seconds(30));
    }

    std::printf("runs: %d of each, taking turns\n", runs);
    for (const auto& way : ways) {
        std::printf("median %-52s %8.3f ms   (%s)\n", (way.name + ":").c_str(), median(way.times),
                    way.outcome.c_str());
    }
    const double overhead = median(ways[0].times) - median(ways[3].times);
    std::printf("split beyond one process: %.3f ms\n", median(ways[0].times) - median(ways[1].times));
    std::printf("split beyond direct: %.3f ms (goal: at most 5 ms) %s\n", overhead,
                overhead <= 5.0 ? "met" : "MISSED");
    return overhead <= 5.0 ? 0 : 1;
}
