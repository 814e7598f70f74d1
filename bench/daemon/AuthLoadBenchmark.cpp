// The cost of authentication in the running daemon, side by side in one run:
//
// 1. Throughput of an authenticated control read (GET /api/v1/info, signed with a session and
//    its counter) against GET /info/status, the same closed loop of keep-alive TLS connections
//    for both (control is served over TLS only), rounds alternating. Goal: the authenticated
//    read reaches 0.8 of /info/status.
// 2. CPU time the daemon spends on 10,000 wrong proofs (read from /proc before and after):
//    from one peer, which the back-off soon answers unheard, and spread over 2,000 peers
//    (127.0.x.y), five each, so that every one of them is checked in full. Each peer's TLS
//    connection costs the daemon a handshake whatever it sends: the same connections sending
//    five plain status reads each are measured too, and the proofs' cost is the difference.
//    Goal: under 1 s of CPU for each 10,000.
//
//   lvs-bench-daemon-auth <lvs-daemon> [seconds per round, default 5] [rounds, default 3]
//       [connections, default 2]
//
// The daemon runs with protection on (a random key in a temporary api-auth.json), its log in
// the same temporary folder. Exits 1 when a goal is missed.

#include "SignedClient.h"
#include "http/RawClient.h"
#include "lumivane/daemon/api/ApiRecords.h"
#include "lumivane/daemon/api/ProofScheme.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <openssl/rand.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace lumivane;
using daemon::api::ProofScheme::Key;
using Clock = std::chrono::steady_clock;
using bench::requestText;
using bench::SignedClient;

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "lvs-bench-daemon-auth: " << message << '\n';
    std::exit(2);
}

// One answer on a keep-alive connection: its status and body.
std::pair<int, std::string> receive(testing::RawConnection& connection) {
    auto answers = connection.readAnswers(1);
    if (answers.empty()) {
        fail("the daemon closed a connection");
    }
    return {answers.front().status, std::move(answers.front().body)};
}

// The daemon's user and system CPU time so far.
std::chrono::duration<double> cpuTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields),
                                    std::istream_iterator<std::string>()};
    // After the command: state is field 3, utime and stime fields 14 and 15.
    const double ticks = std::stod(values.at(11)) + std::stod(values.at(12));
    return std::chrono::duration<double>(ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

struct Daemon {
    pid_t pid = -1;
    std::uint16_t tlsPort = 0;
};

// The port of the daemon's line "<name> listening[ for TLS] on <address>:<port>" in `text`.
std::uint16_t listeningPort(const std::string& text, const std::string& words) {
    const std::size_t line = text.rfind(words);
    if (line == std::string::npos) {
        fail("the daemon did not say where it listens: " + text);
    }
    const std::string endpoint = text.substr(line, text.find('\n', line) - line);
    return static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

Daemon startDaemon(const std::string& program, const std::filesystem::path& folder) {
    int output[2];
    if (::pipe(output) != 0) {
        fail("pipe");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        ::setenv("LVS_CONFIG_DIR", (folder / "config").c_str(), 1);
        const std::string logs = (folder / "logs").string();
        const std::string data = (folder / "data").string();
        const std::string socket = (folder / "local.sock").string();
        ::execl(program.c_str(), program.c_str(), "--listen", "127.0.0.1", "--port", "0", "--tls-port", "0",
                "--logs-dir", logs.c_str(), "--data-dir", data.c_str(), "--local-socket", socket.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    std::string text;
    std::array<char, 512> chunk{};
    while (text.find("listening on ") == std::string::npos || text.back() != '\n') {
        const ssize_t got = ::read(output[0], chunk.data(), chunk.size());
        if (got <= 0) {
            fail("the daemon did not start: " + text);
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    return Daemon{pid, listeningPort(text, "listening for TLS on ")};
}

struct Throughput {
    double requestsPerSecond = 0;
    // The daemon's CPU time per request: its own cost, which other work on the machine
    // does not drag down the way it drags down the throughput of both.
    double cpuMicrosecondsPerRequest = 0;
};

// Requests per second over `connections` closed loops for `seconds`.
Throughput throughput(const Daemon& daemon, const Key& key, bool authenticated, int connections,
                      double seconds) {
    const std::uint16_t port = daemon.tlsPort;
    std::vector<std::unique_ptr<SignedClient>> clients;
    for (int index = 0; index < connections; ++index) {
        clients.push_back(std::make_unique<SignedClient>(port, key));
    }
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> threads;
    const auto cpuBefore = cpuTime(daemon.pid);
    const auto started = Clock::now();
    for (auto& client : clients) {
        threads.emplace_back([&, raw = client.get()] {
            long count = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const int status =
                    authenticated ? raw->get("/api/v1/info", true) : raw->get("/info/status", false);
                if (status != 200) {
                    fail("answer " + std::to_string(status));
                }
                ++count;
            }
            answered += count;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const double requests = static_cast<double>(answered.load());
    return Throughput{requests / elapsed, (cpuTime(daemon.pid) - cpuBefore).count() * 1e6 / requests};
}

// Sends `perPeer` wrong proofs from each address, or as many plain status reads; gives the
// daemon's CPU time for them all, their connections included.
std::chrono::duration<double> connectionsCost(const Daemon& daemon, const std::vector<std::string>& peers,
                                              int perPeer, bool wrongProofs) {
    Key wrong{};
    RAND_bytes(wrong.data(), static_cast<int>(wrong.size()));
    const std::string session(32, 'a');
    const auto before = cpuTime(daemon.pid);
    std::uint64_t counter = 0;
    for (const auto& peer : peers) {
        testing::RawConnection connection(daemon.tlsPort, peer, testing::RawConnection::Transport::tls);
        // Pipelined, as a guesser in a hurry would send them.
        std::string burst;
        for (int index = 0; index < perPeer; ++index) {
            if (!wrongProofs) {
                burst += requestText("GET", "/info/status", "");
                continue;
            }
            burst += requestText("POST", "/api/v1/lock",
                                 daemon::api::ProofScheme::authorizationFor(
                                     wrong, "POST", "/api/v1/lock", "",
                                     daemon::api::ProofScheme::SessionCredential{session, ++counter},
                                     std::nullopt));
        }
        if (!connection.send(burst)) {
            fail("the daemon closed a connection");
        }
        for (int index = 0; index < perPeer; ++index) {
            const int status = receive(connection).first;
            if (wrongProofs ? status != 401 && status != 429 : status != 200) {
                fail("a wrong proof was answered " + std::to_string(status));
            }
        }
    }
    return cpuTime(daemon.pid) - before;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: lvs-bench-daemon-auth <lvs-daemon> [seconds per round] [rounds] [connections]\n";
        return 2;
    }
    const double seconds = argc > 2 ? std::stod(argv[2]) : 5.0;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
    const int connections = argc > 4 ? std::stoi(argv[4]) : 2;

    std::string pattern = (std::filesystem::temp_directory_path() / "lvs-bench-auth-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("no temporary folder");
    }
    const std::filesystem::path folder(pattern);
    const Key key = bench::protectWithRandomKey(folder / "config");
    const Daemon daemon = startDaemon(argv[1], folder);

    std::printf("closed loop, %d keep-alive connections, %.0f s per round, %d rounds\n", connections, seconds,
                rounds);
    Throughput statusTotal;
    Throughput infoTotal;
    for (int round = 0; round < rounds; ++round) {
        // Alternating order, so that drift in the machine's load falls on both alike.
        const bool statusFirst = round % 2 == 0;
        const Throughput first = throughput(daemon, key, !statusFirst, connections, seconds);
        const Throughput second = throughput(daemon, key, statusFirst, connections, seconds);
        const Throughput& status = statusFirst ? first : second;
        const Throughput& info = statusFirst ? second : first;
        std::printf(
            "round %d  /info/status %7.0f req/s %5.1f us CPU   signed /api/v1/info %7.0f req/s %5.1f us CPU"
            "   ratio %.3f\n",
            round + 1, status.requestsPerSecond, status.cpuMicrosecondsPerRequest, info.requestsPerSecond,
            info.cpuMicrosecondsPerRequest, info.requestsPerSecond / status.requestsPerSecond);
        statusTotal.requestsPerSecond += status.requestsPerSecond / rounds;
        statusTotal.cpuMicrosecondsPerRequest += status.cpuMicrosecondsPerRequest / rounds;
        infoTotal.requestsPerSecond += info.requestsPerSecond / rounds;
        infoTotal.cpuMicrosecondsPerRequest += info.cpuMicrosecondsPerRequest / rounds;
    }
    const double ratio = infoTotal.requestsPerSecond / statusTotal.requestsPerSecond;
    std::printf(
        "mean     /info/status %7.0f req/s %5.1f us CPU   signed /api/v1/info %7.0f req/s %5.1f us CPU   "
        "ratio %.3f (goal >= 0.8)\n",
        statusTotal.requestsPerSecond, statusTotal.cpuMicrosecondsPerRequest, infoTotal.requestsPerSecond,
        infoTotal.cpuMicrosecondsPerRequest, ratio);

    // The proofs' own cost: what the same connections cost with status reads in their place
    // (a TLS handshake each, the reading and answering of the requests) is taken off.
    const auto wrongProofCost = [&daemon](const std::vector<std::string>& peers, int perPeer) {
        const auto withProofs = connectionsCost(daemon, peers, perPeer, true);
        const auto withReads = connectionsCost(daemon, peers, perPeer, false);
        return std::max(withProofs - withReads, std::chrono::duration<double>::zero());
    };
    const auto onePeer = wrongProofCost({"127.0.0.2"}, 10000);
    std::vector<std::string> manyPeers;
    for (int index = 0; index < 2000; ++index) {
        manyPeers.push_back("127.0." + std::to_string(10 + index / 250) + "." +
                            std::to_string(1 + index % 250));
    }
    const auto spread = wrongProofCost(manyPeers, 5);
    std::printf("10000 wrong proofs from one peer:         daemon CPU %.3f s (goal < 1 s)\n",
                onePeer.count());
    std::printf("10000 wrong proofs from 2000 peers, 5 each: daemon CPU %.3f s (goal < 1 s)\n",
                spread.count());

    ::kill(daemon.pid, SIGTERM);
    ::waitpid(daemon.pid, nullptr, 0);
    std::filesystem::remove_all(folder);
    const bool met = ratio >= 0.8 && onePeer.count() < 1.0 && spread.count() < 1.0;
    std::printf("%s\n", met ? "goals met" : "goals missed");
    return met ? 0 : 1;
}
