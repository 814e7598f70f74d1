// The race a review showed: a caller sends its request and ends before the helper looks at it,
// and its pid goes to another user's process, which polkit then judges in the caller's place
// (a warm auth_admin_keep grant of that process's session would let the request through).
//
// Played out in a pid namespace of its own, where pids are handed out in order and can be
// steered to the caller's number: the shipped helper, held stopped while the caller connects
// and leaves; an unprivileged caller, whose request stays open in a process it leaves behind;
// then a root process on the caller's pid, and polkit's stand-in, which like polkit looks the
// subject up by pid and start time and says yes to root's processes.

#include "PrivateSystemBus.h"
#include "ServerBundle.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "lumivane/HelperProtocol.h"
#include "lumivane/privileged/HelperLocations.h"

#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumivane::privileged {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

// How the play ended, as the exit status of the namespace's first process.
enum Ending : int {
    refused = 0,      // the helper answered the request with "not authorized"
    ran = 1,          // the helper ran the request
    pidNotReused = 2, // the namespace would not hand the caller's pid out again
    setUpFailed = 3,  // something other than the helper failed
    otherAnswer = 4,  // the helper answered something else, or nothing
};

// The stand-in's CheckAuthorization: polkit 122's way with a unix-process subject (by pid, the
// start time must match), and yes for a process of root's, as for a process whose session has a
// grant of the action kept warm.
constexpr const char* judgeByPid =
    "import dbus\n"
    "subject = args[0][1]\n"
    "pid = int(subject['pid'])\n"
    "with open('/proc/%d/stat' % pid) as stat:\n"
    "    text = stat.read()\n"
    "if int(text[text.rindex(')') + 2:].split()[19]) != int(subject['start-time']):\n"
    "    raise dbus.exceptions.DBusException('No such process', "
    "name='org.freedesktop.PolicyKit1.Error.Failed')\n"
    "with open('/proc/%d/status' % pid) as status:\n"
    "    uid = [int(line.split()[1]) for line in status if line.startswith('Uid:')][0]\n"
    "ret = (uid == 0, False, {})\n";

pid_t start(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            const fs::path& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        std::vector<char*> arguments;
        for (const auto& argument : command) {
            arguments.push_back(const_cast<char*>(argument.c_str()));
        }
        arguments.push_back(nullptr);
        for (const auto& entry : environment) {
            ::putenv(const_cast<char*>(entry.c_str()));
        }
        ::execv(arguments[0], arguments.data());
        ::_exit(127);
    }
    return pid;
}

int connectTo(const fs::path& socketPath) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        return -1;
    }
    return client;
}

bool sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Waits for the helper's reply on `socket` and says what it was.
Ending awaitReply(int socket) {
    HelperWire::FrameReader reader;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{socket, POLLIN, 0};
        if (::poll(&readable, 1, 1000) <= 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t got = ::read(socket, buffer.data(), std::min(reader.wanted(), buffer.size()));
        if (got <= 0) {
            return otherAnswer;
        }
        const auto message = reader.append({buffer.data(), static_cast<std::size_t>(got)});
        if (message && *message) {
            const auto reply = HelperWire::decodeReply(**message);
            if (reply && !*reply) {
                return ran;
            }
            return reply && (*reply)->code == HelperErrorCode::notAuthorized ? refused : otherAnswer;
        }
    }
    return otherAnswer;
}

// True once every thread of the process has stopped.
bool waitUntilStopped(pid_t pid) {
    return testing::waitUntil([pid] {
        bool allStopped = true;
        for (const auto& thread : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            const std::string stat = testing::readFile(thread.path() / "stat");
            const auto state = stat.rfind(')');
            allStopped =
                allStopped && state != std::string::npos && state + 2 < stat.size() && stat[state + 2] == 'T';
        }
        return allStopped;
    });
}

struct Stage {
    fs::path directory;
    fs::path socketPath;
    fs::path root;
    fs::path serviceControlTool;
    std::string busEntry;
    const testing::PrivateSystemBus* bus;
};

// The first process of the namespace: plays the race and returns how it ended.
int playTheRace(const Stage& stage) {
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return setUpFailed;
    }
    const std::vector<std::string> environment{stage.busEntry};
    start({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "polkitd"}, environment,
          stage.directory / "polkitd.log");
    // When this first process ends, the kernel ends every other process of the namespace.
    auto finish = [](Ending ending) {
        return static_cast<int>(ending);
    };
    if (!stage.bus->waitForName("org.freedesktop.PolicyKit1", 30s)) {
        return finish(setUpFailed);
    }
    {
        const auto connection = stage.bus->connect();
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int added =
            sd_bus_call_method(connection.get(), "org.freedesktop.PolicyKit1",
                               "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.DBus.Mock",
                               "AddMethod", &error, nullptr, "sssss", "org.freedesktop.PolicyKit1.Authority",
                               "CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", judgeByPid);
        sd_bus_error_free(&error);
        if (added < 0) {
            return finish(setUpFailed);
        }
    }
    const pid_t helper =
        start({LVS_PRIVILEGED_HELPER, "--socket", stage.socketPath.string(), "--root", stage.root.string(),
               "--service-control-tool", stage.serviceControlTool.string()},
              environment, stage.directory / "helper.log");
    int probe = -1;
    for (int attempt = 0; attempt < 1000 && probe < 0; ++attempt) {
        probe = connectTo(stage.socketPath);
        if (probe < 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (probe < 0) {
        return finish(setUpFailed);
    }
    ::close(probe);

    // The helper takes no connection while it is stopped; the caller's waits in the backlog.
    ::kill(helper, SIGSTOP);
    if (!waitUntilStopped(helper)) {
        return finish(setUpFailed);
    }
    int handOver[2];
    if (::pipe2(handOver, O_CLOEXEC) != 0) {
        return finish(setUpFailed);
    }
    const pid_t caller = ::fork();
    if (caller == 0) {
        ::close(handOver[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            ::_exit(setUpFailed);
        }
        const int socket = connectTo(stage.socketPath);
        const auto request = HelperWire::encodeRequest(
            {HelperWire::Method::saveApiAuth, {}, "{\"passwordEnabled\":false,\"by\":\"the caller\"}"});
        if (socket < 0 || !request || !sendAll(socket, HelperWire::frame(*request))) {
            ::_exit(setUpFailed);
        }
        // The connection outlives the caller in a process it leaves behind, which waits for
        // the answer and passes it on.
        if (::fork() == 0) {
            const char ending = static_cast<char>(awaitReply(socket));
            [[maybe_unused]] const auto written = ::write(handOver[1], &ending, 1);
            ::_exit(0);
        }
        ::_exit(0);
    }
    ::close(handOver[1]);
    int status = 0;
    if (caller < 0 || ::waitpid(caller, &status, 0) != caller || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return finish(setUpFailed);
    }

    // The next pid the namespace hands out is the caller's, to a root process.
    {
        std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
        lastPid << caller - 1;
    }
    const pid_t successor = ::fork();
    if (successor == 0) {
        ::pause();
        ::_exit(0);
    }
    if (successor != caller) {
        return finish(pidNotReused);
    }

    ::kill(helper, SIGCONT);
    char ending = otherAnswer;
    pollfd answered{handOver[0], POLLIN, 0};
    if (::poll(&answered, 1, 90'000) <= 0 || ::read(handOver[0], &ending, 1) != 1) {
        return finish(otherAnswer);
    }
    return finish(static_cast<Ending>(ending));
}

TEST(PidReuse, ACallerThatEndedIsRefusedThoughItsPidNowNamesAProcessPolkitAllows) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a pid namespace and an unprivileged caller";
    }
    testing::TemporaryDirectory temporary;
    // The unprivileged caller must reach the helper's socket.
    fs::permissions(temporary.path(), fs::perms(0711));
    const testing::PrivateSystemBus bus(temporary / "bus");
    const auto locations = HelperLocations::forLayout().underRoot(temporary / "root");
    fs::create_directories(locations.serviceDefinitionsDirectory);
    testing::writeFile(temporary / "systemctl", "#!/bin/sh\nexit 0\n");
    fs::permissions(temporary / "systemctl", fs::perms(0755));
    const Stage stage{temporary.path(),        temporary / "helper.sock", temporary / "root",
                      temporary / "systemctl", bus.environmentEntry(),    &bus};

    const pid_t director = ::fork();
    if (director == 0) {
        // The new namespaces take effect for the children: the first is the namespace's init.
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(setUpFailed);
        }
        const pid_t init = ::fork();
        if (init == 0) {
            ::_exit(playTheRace(stage));
        }
        int status = 0;
        ::waitpid(init, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : setUpFailed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(director, &status, 0), director);
    ASSERT_TRUE(WIFEXITED(status));
    const int ending = WEXITSTATUS(status);
    if (ending == pidNotReused) {
        GTEST_SKIP() << "the namespace did not hand the caller's pid out again";
    }

    ASSERT_NE(ending, setUpFailed) << testing::readFile(temporary / "helper.log")
                                   << testing::readFile(temporary / "polkitd.log");
    EXPECT_EQ(ending, refused) << (ending == ran ? "the helper ran the ended caller's request" : "no refusal")
                               << "\n"
                               << testing::readFile(temporary / "helper.log");
    EXPECT_FALSE(fs::exists(locations.apiAuthFile()));
}

} // namespace
} // namespace lumivane::privileged
