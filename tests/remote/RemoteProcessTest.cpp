// lvs-remote against the real daemon process (with fake action ports that write down what they
// were asked) on 127.0.0.1: every command over TLS, the plain port's refusal, the password's sources, the
// pinning rules and every exit status.

#include "DaemonProcess.h"
#include "RemoteRun.h"
#include "TemporaryDirectory.h"
#include "TerminalSafety.h"
#include "lumivane/ApiAuthConfig.h"
#include "lumivane/ApiModels.h"
#include "lumivane/daemon/api/ProofScheme.h"
#include "lumivane/support/AtomicFile.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sstream>
#include <thread>

namespace lumivane {
namespace {

using testing::DaemonProcess;
using testing::DaemonStart;
using testing::readFile;
using testing::RemoteInvocation;
using testing::RemoteRun;
using testing::TemporaryDirectory;

constexpr const char* password = "correct horse";

class RemoteProcessTest : public ::testing::Test {
protected:
    // Writes the password config before launch so the daemon starts with protection on; without it
    // the daemon runs with no password and refuses control with 403. Extra environment entries go
    // after the log path, so a test can add failure settings for the fake action ports.
    void startDaemon(bool protection, std::vector<std::string> environment = {}) {
        if (protection) {
            const auto config = ApiAuthConfigWriter::makeConfig(true, password);
            ASSERT_TRUE(config);
            // The file goes into the same config folder that is handed to DaemonProcess below,
            // which is where the daemon reads it from.
            ASSERT_TRUE(ApiAuthConfigWriter::write(*config, folder / "config" / "api-auth.json"));
        }
        DaemonStart start;
        start.executable = LVS_FAKE_ACTIONS_DAEMON;
        start.environment = {"LVS_FAKE_ACTIONS_LOG=" + (folder / "actions.txt").string()};
        start.environment.insert(start.environment.end(), environment.begin(), environment.end());
        daemon = std::make_unique<DaemonProcess>(folder / "logs", folder / "config", start);
        // waitForListening gives the plain port; the TLS port is read from the daemon once it is
        // listening.
        const auto listening = daemon->waitForListening();
        ASSERT_TRUE(listening) << testing::daemonLog(folder / "logs");
        plainPort = *listening;
        tlsPort = *daemon->tlsPort();
    }

    std::string tlsHost() const { return "127.0.0.1:" + std::to_string(tlsPort); }
    std::string plainHost() const { return "127.0.0.1:" + std::to_string(plainPort); }
    // Reads the fingerprint the daemon wrote for its TLS certificate and strips trailing CR and
    // LF, so it can be searched for in lvs-remote's messages and compared with pin file entries.
    std::string fingerprint() const {
        std::string text = readFile(folder / "config" / "tls-fingerprint.txt");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }
    // Lies under the fake home given to every lvs-remote run, so pins written by one run in a test
    // are seen by later runs in the same test and by no other test.
    std::filesystem::path pinsFile() const {
        return folder / "home" / ".config" / "lumivane-server" / "known-daemons.json";
    }

    // Every run gets folder/home as its home and only the environment the caller passes, so a
    // password source exists only when a test supplies one.
    RemoteRun remote(const std::vector<std::string>& arguments,
                     std::vector<std::string> environment = {}) const {
        return testing::runRemote(
            RemoteInvocation{.home = folder / "home", .environment = std::move(environment)}, arguments);
    }
    // With the password in the environment.
    RemoteRun withPassword(const std::vector<std::string>& arguments) const {
        return remote(arguments, {"LVS_PASSWORD=" + std::string(password)});
    }
    // With the password in the environment and the certificate trusted on first contact.
    RemoteRun trusted(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--host", tlsHost(), "--trust-new"});
        return remote(arguments, {"LVS_PASSWORD=" + std::string(password)});
    }

    // Returns one entry per line the fake action ports wrote; a missing log counts as no actions,
    // which is the state before the first action.
    std::vector<std::string> actions() const {
        std::vector<std::string> lines;
        if (!std::filesystem::exists(folder / "actions.txt")) {
            return lines;
        }
        std::istringstream text(readFile(folder / "actions.txt"));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The daemon's request lines under /api/v1: whether anything was sent.
    std::size_t apiRequests() const {
        // Counts daemon log lines that name an /api/v1/ path; comparing counts before and after a
        // run shows whether lvs-remote sent any API request at all.
        return testing::linesContaining(testing::daemonLog(folder / "logs"), "/api/v1/").size();
    }

    // Declared before daemon, so it is destroyed after it: the daemon stops before its logs and
    // config are removed.
    TemporaryDirectory folder;
    std::unique_ptr<DaemonProcess> daemon;
    std::uint16_t plainPort = 0;
    std::uint16_t tlsPort = 0;
};

// The cases share one daemon and run in order, so later cases see the state earlier ones left
// behind.
TEST_F(RemoteProcessTest, EveryCommandDoesItsActionOverTlsWithTheDocumentedScheme) {
    startDaemon(true);
    struct Case {
        std::vector<std::string> arguments;
        // A read leaves no line in the actions log, so an empty action means the log must not
        // grow.
        std::string action; // the fake ports' words; empty for a read
        std::string printed;
    };
    // Order matters: pending finds the reboot set 60 s before, the first cancel withdraws it, the
    // second finds nothing but still reaches the ports, and status then shows keep-awake off and
    // no power action.
    const Case cases[] = {
        {{"lock"}, "lock", "Screen locked."},
        {{"keep-awake"}, "keep-awake indefinite", "Keep-awake on until told otherwise."},
        // The fake ports' hold ends 600 s from now, as on a machine.
        {{"keep-awake", "600"}, "keep-awake timed 600", "Keep-awake on until 20"},
        {{"keep-awake", "off"}, "keep-awake off", "Keep-awake off."},
        {{"media", "volume-up"}, "media-key volume-up", "Pressed volume-up."},
        {{"power", "sleep"}, "power sleep 0", "Requested sleep."},
        {{"power", "reboot", "--in", "60"}, "power reboot 60", "Pending: reboot at"},
        {{"power", "pending"}, "", "Pending power action: reboot at"},
        {{"power", "cancel"}, "power cancel", "Pending power action withdrawn."},
        {{"power", "cancel"}, "power cancel", "No power action was pending."},
        {{"status"}, "", "version:    2.0.0\nbattery:    not available\nkeep-awake: off\npower:      none\n"},
    };
    for (const auto& testCase : cases) {
        // Counting before each case lets each check look only at what that one command added.
        const auto before = actions().size();
        const RemoteRun run = trusted(testCase.arguments);
        EXPECT_EQ(run.exitStatus, 0) << testCase.arguments.front() << ": " << run.err;
        EXPECT_NE(run.out.find(testCase.printed), std::string::npos) << run.out;
        const auto after = actions();
        if (testCase.action.empty()) {
            EXPECT_EQ(after.size(), before);
        } else {
            // ASSERT stops the test here because after.back() would otherwise read the wrong line
            // or an empty vector.
            ASSERT_EQ(after.size(), before + 1) << testCase.arguments.front();
            EXPECT_EQ(after.back(), testCase.action);
        }
    }
    // Every request was signed: none was refused on the way.
    EXPECT_TRUE(testing::linesContaining(testing::daemonLog(folder / "logs"), "\" 401").empty());
}

TEST_F(RemoteProcessTest, JsonOutputIsTheDaemonsRecords) {
    startDaemon(true);
    // The end time depends on the clock, so only the shape of the JSON is checked: the fixed
    // prefix, the closing Z"} and a length equal to the prefix plus a full UTC timestamp of 20
    // characters and the three closing characters.
    const RemoteRun keepAwake = trusted({"--json", "keep-awake", "600"});
    ASSERT_EQ(keepAwake.exitStatus, 0) << keepAwake.err;
    // {"active":true,"expiresAt":"<UTC time, 600 s from now>"}
    const std::string expiresPrefix = "{\"active\":true,\"expiresAt\":\"";
    EXPECT_TRUE(keepAwake.out.starts_with(expiresPrefix) && keepAwake.out.ends_with("Z\"}\n") &&
                keepAwake.out.size() ==
                    expiresPrefix.size() + std::string("2026-12-14T03:57:53Z\"}\n").size())
        << keepAwake.out;

    // Runs against the same daemon, so the keep-awake just set shows as active and no power action
    // is pending.
    const RemoteRun status = trusted({"status", "--json"});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    const auto document = nlohmann::json::parse(status.out);
    EXPECT_EQ(document["version"], "2.0.0");
    EXPECT_EQ(document["keepAwake"]["active"], true);
    EXPECT_EQ(document["battery"]["available"], false);
    EXPECT_TRUE(document["pending"].is_null());

    const RemoteRun cancel = trusted({"--json", "power", "cancel"});
    // No action was pending, so the cancel reports false while the request itself succeeded.
    EXPECT_EQ(cancel.out, "{\"cancelled\":false,\"status\":true}\n");
}

// Even with a valid password, the daemon's plain port refuses control with 403 and names the TLS
// URL, which the client prints with exit status 5.
TEST_F(RemoteProcessTest, ThePlainPortTakesNoControlAndSaysWhereTo) {
    startDaemon(true);
    const RemoteRun run = remote({"--plain-http", "--host", plainHost(), "media", "play"},
                                 {"LVS_PASSWORD=" + std::string(password)});
    EXPECT_EQ(run.exitStatus, 5) << run.err;
    EXPECT_NE(
        run.err.find("403: The control API needs TLS: use https://127.0.0.1:" + std::to_string(tlsPort)),
        std::string::npos)
        << run.err;
    EXPECT_TRUE(actions().empty());
    // Over --plain-http there is no certificate, so no pin file is written.
    EXPECT_FALSE(std::filesystem::exists(pinsFile()));
}

TEST_F(RemoteProcessTest, NoProofGoesOutOverPlainHttp) {
    // Something on the plain port that asks for a password as the daemon would: a proof it got
    // would let it test guesses offline, so none is sent and no password is asked for.
    httplib::Server impostor;
    // Written by the server's thread and read after join, which makes the count visible to this
    // thread.
    std::atomic<int> signedRequests = 0;
    // Answers the challenge as a protected daemon would, so lvs-remote has every reason to sign if
    // it were willing to over plain HTTP.
    impostor.Get("/api/v1/auth/challenge", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"iterations":100000,"nonce":")" + std::string(80, 'a') +
                                 R"(","protectionActive":true,"salt":"AAECAwQFBgcICQoLDA0ODw=="})",
                             "application/json");
    });
    // Counts only POSTs carrying an Authorization header, which is where a proof would travel.
    impostor.Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.has_header("Authorization")) {
            ++signedRequests;
        }
        response.set_content(R"({"status":true})", "application/json");
    });
    // bind_to_any_port picks a free port and binds it before the thread starts, so the client's
    // connection cannot arrive before the server exists.
    const int port = impostor.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { impostor.listen_after_bind(); });
    const RemoteRun run = remote({"--plain-http", "--host", "127.0.0.1:" + std::to_string(port), "lock"},
                                 {"LVS_PASSWORD=" + std::string(password)});
    // Stopping and joining before the checks ensures the handler has finished with signedRequests.
    impostor.stop();
    serving.join();
    EXPECT_EQ(signedRequests, 0);
    EXPECT_EQ(run.exitStatus, 5) << run.err;
    EXPECT_NE(run.err.find("lvs-remote sends proofs over TLS only"), std::string::npos) << run.err;
}

TEST_F(RemoteProcessTest, ThePasswordComesFromAFileTheEnvironmentOrNowhere) {
    startDaemon(true);
    // The first line of the file, without its line feed.
    testing::writeFile(folder / "password.txt", std::string(password) + "\n");
    EXPECT_EQ(remote({"--host", tlsHost(), "--trust-new", "--password-file",
                      (folder / "password.txt").string(), "lock"})
                  .exitStatus,
              0);
    // The file comes before the environment.
    EXPECT_EQ(remote({"--host", tlsHost(), "--password-file", (folder / "password.txt").string(), "lock"},
                     {"LVS_PASSWORD=wrong"})
                  .exitStatus,
              0);
    // Both successful runs reached the ports; the failing runs below must add nothing.
    EXPECT_EQ(actions().size(), 2u);

    // The right password with one trailing space is refused, so the environment value is used
    // exactly as given, with no trimming.
    const RemoteRun wrong = remote({"--host", tlsHost(), "lock"}, {"LVS_PASSWORD=correct horse "});
    EXPECT_EQ(wrong.exitStatus, 3);
    EXPECT_NE(wrong.err.find("refused the password"), std::string::npos) << wrong.err;

    // With no file and no LVS_PASSWORD the run stops with exit 3 and a message naming the
    // variable.
    const RemoteRun none = remote({"--host", tlsHost(), "lock"});
    EXPECT_EQ(none.exitStatus, 3);
    EXPECT_NE(none.err.find("LVS_PASSWORD"), std::string::npos) << none.err;

    // A password file that does not exist is also exit 3, and the actions count stays at two.
    const RemoteRun missing =
        remote({"--host", tlsHost(), "--password-file", (folder / "none.txt").string(), "lock"});
    EXPECT_EQ(missing.exitStatus, 3);
    EXPECT_EQ(actions().size(), 2u);
}

TEST_F(RemoteProcessTest, WithoutAPasswordOnTheDaemonNothingIsDone) {
    // Started without a password config, the daemon answers control with 403, which the client
    // prints with exit status 5.
    startDaemon(false);
    const RemoteRun run = remote({"--host", tlsHost(), "--trust-new", "lock"});
    EXPECT_EQ(run.exitStatus, 5) << run.err;
    EXPECT_NE(run.err.find("403: Remote control is off: set a password in Lumivane Server"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(actions().empty());
}

TEST_F(RemoteProcessTest, ExitStatusesTellWhatWentWrong) {
    // The fake ports fail with the kind before the first colon and the text after it; this kind
    // shows as 409 for lock below, while failed shows as 500 in another test.
    startDaemon(true, {"LVS_FAKE_ACTIONS_FAIL=no-session:No active user session"});
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string message;
    };
    // Exit statuses seen here: 2 usage, 4 unreachable, 5 refused by the daemon. The first group
    // never reaches the network.
    const Case cases[] = {
        // Usage: nothing is sent.
        {{"--host", tlsHost(), "reboot"}, 2, "unknown command: reboot"},
        {{"--host", tlsHost(), "media", "volumeUp"}, 2, "unknown media key: volumeUp"},
        {{"--host", tlsHost(), "keep-awake", "ten"}, 2, "keep-awake needs a number of seconds"},
        {{"--host", tlsHost(), "power", "cancel", "--in", "5"}, 2, "--in belongs to"},
        {{"--host", "[::1", "status"}, 2, "--host needs"},
        {{"--host", tlsHost(), "--accept-fingerprint", "AB:CD", "status"}, 2, "--accept-fingerprint needs"},
        {{}, 2, "a command is needed"},
        // Unreachable: a closed port, and the plain port spoken to with TLS.
        {{"--host", "127.0.0.1:1", "status"}, 4, "Cannot reach the daemon at 127.0.0.1:1"},
        {{"--host", plainHost(), "status"}, 4, "TLS handshake failed"},
        // Refused by the daemon.
        {{"--host", tlsHost(), "lock"}, 5, "409: No active user session"},
        {{"--host", tlsHost(), "keep-awake", "31536001"}, 5, "400: Keep-awake duration too long"},
        {{"--host", tlsHost(), "power", "reboot", "--in", "31536001"}, 5, "400: Timeout too long"},
    };
    for (const auto& testCase : cases) {
        std::vector<std::string> arguments = testCase.arguments;
        // --trust-new goes first in every case so pinning never decides a case; for usage errors
        // it is simply one more valid option.
        arguments.insert(arguments.begin(), "--trust-new");
        const RemoteRun run = remote(arguments, {"LVS_PASSWORD=" + std::string(password)});
        EXPECT_EQ(run.exitStatus, testCase.exitStatus) << run.err;
        EXPECT_NE(run.err.find(testCase.message), std::string::npos) << run.err;
    }
}

TEST_F(RemoteProcessTest, RepeatedWrongPasswordsAreShutOutAndToldSo) {
    startDaemon(true);
    // The daemon shuts a peer out after a few failed proofs, for longer each time: the run that
    // falls into such a pause says so, with the same exit status as a wrong password.
    RemoteRun run;
    // Stops after 12 attempts at most, or as soon as the lockout message appears, so the test does
    // not depend on how many failures trigger the pause.
    for (int attempt = 0; attempt < 12 && run.err.find("Too many failed attempts") == std::string::npos;
         ++attempt) {
        run = remote({"--host", tlsHost(), "--trust-new", "lock"}, {"LVS_PASSWORD=wrong"});
        // Every attempt, including the one that hits the lockout, must exit 3.
        EXPECT_EQ(run.exitStatus, 3) << run.err;
    }
    EXPECT_NE(run.err.find("Too many failed attempts; try again in"), std::string::npos) << run.err;
    EXPECT_TRUE(actions().empty());
}

TEST_F(RemoteProcessTest, AServerThatIsNotTheDaemonExitsWithOne) {
    struct Case {
        const char* command;
        int status;
        const char* body;
        const char* message;
    };
    // A 404 with HTML is not mistaken for an API error. A 200 with plain text fails lock at its
    // challenge, since lock asks for one first, and fails status at its answer.
    const Case cases[] = {
        {"lock", 404, "<html>Not Found</html>", "answered 404 with something that is not the API's"},
        {"status", 404, "<html>Not Found</html>", "answered 404 with something that is not the API's"},
        {"lock", 200, "hello", "challenge is not the API's"},
        {"status", 200, "hello", "answer is not the API's"},
    };
    for (const auto& testCase : cases) {
        // A fresh server per case so each case's handler sees only its own status and body.
        httplib::Server server;
        // Captures testCase by reference; the server is stopped and joined before the loop moves
        // to the next case.
        server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
            response.status = testCase.status;
            response.set_content(testCase.body, "text/html");
        });
        // Bound and listening from here on: the connection waits until the server accepts it.
        const int port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        std::thread serving([&] { server.listen_after_bind(); });
        const RemoteRun run =
            remote({"--plain-http", "--host", "127.0.0.1:" + std::to_string(port), testCase.command},
                   {"LVS_PASSWORD=" + std::string(password)});
        server.stop();
        serving.join();
        // Exit 1 means failed: the peer answered, but not as the daemon would.
        EXPECT_EQ(run.exitStatus, 1) << testCase.command << " " << testCase.status << ": " << run.err;
        EXPECT_NE(run.err.find(testCase.message), std::string::npos) << run.err;
    }
}

TEST_F(RemoteProcessTest, WhatADaemonSaysIsPrintedWithoutItsControlCharacters) {
    // A window title, a cleared screen and a C1 CSI in every text the daemon gives, and a C1
    // CSI and a byte that is not UTF-8 in a header (HTTP lets no C0 control into one).
    const std::string hostile = "\x1B]0;owned\x07\x1B[2J\xC2\x9B"
                                "31m";
    const auto json = [](const nlohmann::json& document) {
        return document.dump();
    };
    httplib::Server server;
    // Every text a status reads carries the controls: version, keep-awake end, and the pending
    // action and its time.
    server.Get("/info/version", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(json({{"version", "2.0.0" + hostile}}), "application/json");
    });
    server.Get("/api/v1/auth/challenge", [&](const httplib::Request&, httplib::Response& response) {
        // Protection is off here, so lvs-remote needs no password and sends no proof over plain
        // HTTP.
        response.set_content(json({{"protectionActive", false}}), "application/json");
    });
    server.Get("/api/v1/info", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(json({{"status", true},
                                   {"battery", {{"available", false}}},
                                   {"keepAwake", {{"active", true}, {"expiresAt", hostile}}}}),
                             "application/json");
    });
    server.Get("/api/v1/power/pending", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(json({{"status", true}, {"pending", {{"action", hostile}, {"dueAt", hostile}}}}),
                             "application/json");
    });
    server.Post("/api/v1/lock", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 409;
        response.set_content(json({{"status", false}, {"error", "No active user session" + hostile}}),
                             "application/json");
    });
    // A 429 makes lvs-remote read Retry-After; the header holds a C1 CSI and a byte that is not
    // valid UTF-8.
    server.Put("/api/v1/keep-awake", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 429;
        response.set_header("Retry-After", "\xC2\x9B"
                                           "2J\xFF");
        response.set_content(json({{"status", false}, {"error", "Too many failed attempts" + hostile}}),
                             "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    // All four runs use plain HTTP to the same server, with no password in the environment.
    const auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--plain-http", "--host", "127.0.0.1:" + std::to_string(port)});
        return remote(arguments);
    };
    const RemoteRun status = run({"status"});
    const RemoteRun statusJson = run({"status", "--json"});
    const RemoteRun lock = run({"lock"});
    const RemoteRun keepAwake = run({"keep-awake"});
    server.stop();
    serving.join();

    // Each of ESC, BEL, ESC and the two-byte C1 CSI becomes one testing::standIn; the printable
    // characters between them stay.
    const std::string shown = testing::standIn + "]0;owned" + testing::standIn + testing::standIn + "[2J" +
                              testing::standIn + "31m";
    EXPECT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_EQ(status.out, "version:    2.0.0" + shown + "\nbattery:    not available\nkeep-awake: on until " +
                              shown + "\npower:      " + shown + " at " + shown + "\n");
    EXPECT_EQ(statusJson.exitStatus, 0) << statusJson.err;
    EXPECT_TRUE(testing::everyLineSafe(statusJson.out)) << statusJson.out;
    // JSON keeps the C0 controls as its own escapes.
    EXPECT_EQ(nlohmann::json::parse(statusJson.out)["version"],
              "2.0.0\x1B]0;owned\x07\x1B[2J" + testing::standIn + "31m");
    EXPECT_EQ(lock.exitStatus, 5);
    // The whole line is compared, so nothing hostile may appear anywhere else in the message.
    EXPECT_EQ(lock.err, "lvs-remote: The daemon at 127.0.0.1:" + std::to_string(port) +
                            " answered 409: No active user session" + shown + "\n");
    // The 429 lockout counts as an authentication failure, exit 3, and Retry-After's C1 CSI and
    // invalid byte are each replaced.
    EXPECT_EQ(keepAwake.exitStatus, 3);
    EXPECT_NE(keepAwake.err.find("Too many failed attempts" + shown + "; try again in " + testing::standIn +
                                 "2J" + testing::standIn + " seconds"),
              std::string::npos)
        << keepAwake.err;
    // Checks the output and the error text of all four runs together.
    for (const RemoteRun* printed : {&status, &statusJson, &lock, &keepAwake}) {
        EXPECT_TRUE(testing::everyLineSafe(printed->out + printed->err)) << printed->out << printed->err;
    }
}

TEST_F(RemoteProcessTest, ARequestNamesADeadlineInTheDaemonsClockAndALateOneIsNotDone) {
    // A stand-in daemon whose clock is nothing like the client's: the deadline must follow the
    // challenge's serverTime, be covered by the proof, and a 422 must say the shutdown was not
    // done.
    namespace ProofScheme = daemon::api::ProofScheme;
    // Builds a real password config only to get the stored hash and salt, so the server can check
    // proofs with the key a real daemon would derive.
    const auto config = ApiAuthConfigWriter::makeConfig(true, password);
    ASSERT_TRUE(config);
    const auto key = ProofScheme::keyFromStoredHash(config->passwordHash);
    ASSERT_TRUE(key);
    // Far from the client's clock, so a deadline built from the client's own time would fall
    // outside the bounds checked below.
    constexpr std::int64_t serverTime = 5'000'000;
    const std::string nonce(80, 'a');
    // Filled on the server's thread; join before the checks makes them visible here.
    std::vector<ProofScheme::Authorization> received;
    std::vector<bool> genuine;
    // lvs-remote signs over TLS only: the stand-in serves a certificate of its own.
    const auto certificate = folder / "stand-in.crt";
    const auto privateKey = folder / "stand-in.key";
    const std::string makeCertificate =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-subj /CN=127.0.0.1 -days 1 -keyout '" +
        privateKey.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(makeCertificate.c_str()), 0);
    httplib::SSLServer server(certificate.c_str(), privateKey.c_str());
    ASSERT_TRUE(server.is_valid());
    // The challenge carries the salt from the config and serverTime, from which lvs-remote must
    // derive its deadline.
    server.Get("/api/v1/auth/challenge", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(nlohmann::json({{"iterations", 100000},
                                             {"nonce", nonce},
                                             {"protectionActive", true},
                                             {"salt", config->passwordSalt},
                                             {"serverTime", serverTime}})
                                 .dump(),
                             "application/json");
    });
    // Records each Authorization it can parse and checks whether the proof covers method, target,
    // body, credential and deadline; it then always answers 422, as if the deadline had passed.
    server.Post("/api/v1/power/shutdown", [&](const httplib::Request& request, httplib::Response& response) {
        const auto authorization = ProofScheme::parseAuthorization(request.get_header_value("Authorization"));
        if (authorization) {
            received.push_back(*authorization);
            genuine.push_back(ProofScheme::proofsEqual(
                ProofScheme::computeProof(
                    *key, ProofScheme::canonicalString(request.method, request.target, request.body,
                                                       authorization->credential, authorization->deadline)),
                authorization->proof));
        }
        response.status = 422;
        response.set_content(
            R"({"error":"The request arrived after its deadline and was not carried out","status":false})",
            "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    // --trust-new pins the certificate on the first run; the second run finds it already pinned.
    const auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--trust-new", "--host", "127.0.0.1:" + std::to_string(port)});
        return remote(arguments, {"LVS_PASSWORD=" + std::string(password)});
    };
    // The elapsed time bounds how far each deadline can exceed serverTime plus its allowance.
    const auto started = std::chrono::steady_clock::now();
    const RemoteRun byDefault = run({"power", "shutdown"});
    const RemoteRun shortDeadline = run({"--deadline", "3", "power", "shutdown"});
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    server.stop();
    serving.join();

    ASSERT_EQ(received.size(), 2U);
    // In milliseconds: 10 s by default, 3 s for --deadline 3. For the default the deadline lies
    // between 5,010,000 and 5,010,000 plus the elapsed milliseconds.
    const std::int64_t allowances[] = {10'000, 3'000};
    for (std::size_t index = 0; index < 2; ++index) {
        ASSERT_TRUE(received[index].deadline);
        EXPECT_GE(*received[index].deadline, serverTime + allowances[index]);
        EXPECT_LE(*received[index].deadline, serverTime + allowances[index] + took.count());
        EXPECT_TRUE(genuine[index]);
    }
    // A 422 is reported as a refusal, exit 5, with the daemon's message that nothing was carried
    // out.
    for (const RemoteRun* refused : {&byDefault, &shortDeadline}) {
        EXPECT_EQ(refused->exitStatus, 5);
        EXPECT_NE(
            refused->err.find("answered 422: The request arrived after its deadline and was not carried out"),
            std::string::npos)
            << refused->err;
    }
}

TEST_F(RemoteProcessTest, AnActionThatFailsOnTheMachineExitsWithOne) {
    // The failed kind shows as 500, which lvs-remote reports as exit 1 rather than 5.
    startDaemon(true, {"LVS_FAKE_ACTIONS_FAIL=failed:lvs-helper: no screen saver answered"});
    const RemoteRun run = trusted({"lock"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("500: lvs-helper: no screen saver answered"), std::string::npos) << run.err;
}

TEST_F(RemoteProcessTest, FirstContactIsTrustedOnlyWhenConfirmedAndAChangedCertificateIsRefused) {
    startDaemon(true);
    // Without a terminal and without an option: refused before anything is sent.
    const RemoteRun unconfirmed = withPassword({"--host", tlsHost(), "lock"});
    EXPECT_EQ(unconfirmed.exitStatus, 6);
    EXPECT_NE(unconfirmed.err.find(fingerprint()), std::string::npos) << unconfirmed.err;
    EXPECT_NE(unconfirmed.err.find("--accept-fingerprint"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(pinsFile()));

    // Accepted by its fingerprint (any case, with or without colons), then pinned.
    std::string lowerWithoutColons;
    // Lowercases the fingerprint and drops the colons to show that matching ignores both.
    for (const char c : fingerprint()) {
        if (c != ':') {
            lowerWithoutColons += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    EXPECT_EQ(
        withPassword({"--host", tlsHost(), "--accept-fingerprint", lowerWithoutColons, "lock"}).exitStatus,
        0);
    // The pin is keyed by the host alone and holds the fingerprint in its usual form, whatever
    // form was typed.
    const auto pins = nlohmann::json::parse(readFile(pinsFile()));
    EXPECT_EQ(pins, nlohmann::json({{"127.0.0.1", fingerprint()}}));
    // Only owner read and write bits may be set on the pin file.
    EXPECT_EQ(std::filesystem::status(pinsFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Pinned now, so a run with no trust option succeeds.
    EXPECT_EQ(withPassword({"--host", tlsHost(), "lock"}).exitStatus, 0);
    EXPECT_EQ(actions().size(), 2u);

    // The daemon's certificate is not the pinned one any more.
    const std::string other =
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
    // Replaces the pin with a different fingerprint so the daemon's real certificate no longer
    // matches.
    ASSERT_TRUE(support::writeFileAtomically(pinsFile(), nlohmann::json({{"127.0.0.1", other}}).dump()));
    const auto requestsBefore = apiRequests();
    // With no option, with --trust-new, and with --accept-fingerprint naming the old pin, the
    // changed certificate is refused with exit 6 every time.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--trust-new"}, {"--accept-fingerprint", other}}) {
        std::vector<std::string> arguments{"--host", tlsHost()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("lock");
        const RemoteRun changed = withPassword(arguments);
        EXPECT_EQ(changed.exitStatus, 6) << changed.err;
    }
    const RemoteRun changed = withPassword({"--host", tlsHost(), "lock"});
    EXPECT_NE(changed.err.find("CHANGED"), std::string::npos) << changed.err;
    EXPECT_NE(changed.err.find("--accept-fingerprint " + fingerprint()), std::string::npos) << changed.err;
    // No API request went out and no action ran during the refused runs.
    EXPECT_EQ(apiRequests(), requestsBefore);
    EXPECT_EQ(actions().size(), 2u);

    // Accepted deliberately, it replaces the pin.
    EXPECT_EQ(withPassword({"--host", tlsHost(), "--accept-fingerprint", fingerprint(), "lock"}).exitStatus,
              0);
    EXPECT_EQ(nlohmann::json::parse(readFile(pinsFile())), nlohmann::json({{"127.0.0.1", fingerprint()}}));
}

TEST_F(RemoteProcessTest, ADaemonAtAnotherPortOfAPinnedHostIsNoFirstContact) {
    startDaemon(true);
    // Pins the first daemon's certificate under 127.0.0.1.
    ASSERT_EQ(withPassword({"--host", tlsHost(), "--trust-new", "lock"}).exitStatus, 0);
    // Another daemon, with a certificate of its own, at another port of the same host.
    const TemporaryDirectory otherFolder;
    DaemonStart start;
    start.executable = LVS_FAKE_ACTIONS_DAEMON;
    start.environment = {"LVS_FAKE_ACTIONS_LOG=" + (otherFolder / "actions.txt").string()};
    DaemonProcess other(otherFolder / "logs", otherFolder / "config", start);
    ASSERT_TRUE(other.waitForListening()) << testing::daemonLog(otherFolder / "logs");
    const std::string otherHost = "127.0.0.1:" + std::to_string(*other.tlsPort());
    // The pin covers the host, not the port, so a daemon on another port with another certificate
    // is a changed certificate, and --trust-new does not apply.
    const RemoteRun spoofed = withPassword({"--host", otherHost, "--trust-new", "lock"});
    EXPECT_EQ(spoofed.exitStatus, 6) << spoofed.err;
    EXPECT_NE(spoofed.err.find("has CHANGED"), std::string::npos) << spoofed.err;
    EXPECT_NE(spoofed.err.find("pinned:    " + fingerprint()), std::string::npos) << spoofed.err;
    // The second daemon's actions log never appears: nothing reached its ports.
    EXPECT_FALSE(std::filesystem::exists(otherFolder / "actions.txt"));
    EXPECT_EQ(nlohmann::json::parse(readFile(pinsFile())), nlohmann::json({{"127.0.0.1", fingerprint()}}));
}

TEST_F(RemoteProcessTest, PinsOfEarlierVersionsUnderHostAndPortHoldForTheirHost) {
    startDaemon(true);
    const std::string other =
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
    // Pinned by an earlier version at another port; the other entries stay as they were.
    std::filesystem::create_directories(pinsFile().parent_path());
    // A key of host and port counts for its host even at another port, so the run succeeds with no
    // trust option.
    ASSERT_TRUE(support::writeFileAtomically(
        pinsFile(),
        nlohmann::json({{"127.0.0.1:1", fingerprint()}, {"[::1]:5155", other}, {"desk.local:5155", other}})
            .dump()));
    const RemoteRun known = withPassword({"--host", tlsHost(), "lock"});
    EXPECT_EQ(known.exitStatus, 0) << known.err;

    // A key of the host alone wins over one with a port; the file is written in the new form.
    ASSERT_TRUE(support::writeFileAtomically(
        pinsFile(), nlohmann::json({{"127.0.0.1:" + std::to_string(tlsPort), fingerprint()},
                                    {"127.0.0.1", other},
                                    {"[::1]:5155", other}})
                        .dump()));
    EXPECT_EQ(withPassword({"--host", tlsHost(), "lock"}).exitStatus, 6);
    EXPECT_EQ(withPassword({"--host", tlsHost(), "--accept-fingerprint", fingerprint(), "lock"}).exitStatus,
              0);
    // After acceptance the file holds only host keys: the port key for this host is gone, the
    // other host's key lost its port, and the entry keeps its fingerprint.
    EXPECT_EQ(nlohmann::json::parse(readFile(pinsFile())),
              nlohmann::json({{"127.0.0.1", fingerprint()}, {"[::1]", other}}));
    EXPECT_EQ(actions().size(), 2u);
}

TEST_F(RemoteProcessTest, OnATerminalTheCertificateIsConfirmedAndThePasswordTypedUnseen) {
    startDaemon(true);
    // No password in the environment, so on the terminal lvs-remote must ask for it.
    const RemoteInvocation user{.home = folder / "home", .environment = {}};
    const auto declined = testing::runRemoteOnTerminal(
        user, {"--host", tlsHost(), "lock"}, {{"Trust this certificate and remember it? [y/N]", "n"}});
    EXPECT_EQ(declined.exitStatus, 6) << declined.screen;
    EXPECT_NE(declined.screen.find(fingerprint()), std::string::npos) << declined.screen;
    EXPECT_FALSE(std::filesystem::exists(pinsFile()));

    const auto accepted = testing::runRemoteOnTerminal(
        user, {"--host", tlsHost(), "lock"},
        {{"Trust this certificate and remember it? [y/N]", "y"}, {"Password for the daemon at", password}});
    EXPECT_EQ(accepted.exitStatus, 0) << accepted.screen;
    // The typed password must not appear anywhere on the screen, which shows it was not echoed.
    EXPECT_EQ(accepted.screen.find(password), std::string::npos) << "the password was echoed:\n"
                                                                 << accepted.screen;
    // Only the accepted run reached the ports.
    EXPECT_EQ(actions(), std::vector<std::string>{"lock"});

    // Pinned now: only the password is asked.
    const auto again = testing::runRemoteOnTerminal(user, {"--host", tlsHost(), "status"},
                                                    {{"Password for the daemon at", password}});
    EXPECT_EQ(again.exitStatus, 0) << again.screen;
    // The certificate is pinned, so the trust question is not asked again.
    EXPECT_EQ(again.screen.find("Trust this"), std::string::npos);
}

TEST_F(RemoteProcessTest, HelpForTheToolAndEachCommand) {
    // Needs no daemon: help and version print without contacting anything.
    const RemoteRun tool = remote({"--help"});
    EXPECT_EQ(tool.exitStatus, 0);
    EXPECT_NE(tool.out.find("Exit statuses: 0 done, 1 failed, 2 usage, 3 authentication, 4 unreachable"),
              std::string::npos);
    // Each command's help is checked by a distinctive piece of its text, not the full help.
    const std::pair<std::string, std::string> commands[] = {
        {"list", "usage: lvs-remote list"},           {"status", "usage: lvs-remote [options] status"},
        {"lock", "usage: lvs-remote [options] lock"}, {"keep-awake", "keep-awake [SECONDS|off]"},
        {"media", "volume-up, volume-down, mute"},    {"power", "power ACTION [--in SECONDS]"},
    };
    for (const auto& [command, text] : commands) {
        const RemoteRun help = remote({command, "--help"});
        EXPECT_EQ(help.exitStatus, 0);
        EXPECT_NE(help.out.find(text), std::string::npos) << help.out;
    }
    EXPECT_EQ(remote({"--version"}).out, "lvs-remote 2.0.0\n");
}

} // namespace
} // namespace lumivane
