// Stands in for lvs-helper in the daemon's action tests. It keeps everything in the folder it
// was copied into (its environment is the daemon's choice, not the test's):
//   records             one line per event, appended: "run <arguments>" followed by what the
//                       run saw ("uid", "gid", "groups", "cwd", "fds", one "env" per variable);
//                       ("pid" too); "hold <pid> <seconds or ->" and "release <pid>" for keep-awake runs
//   behaviour-<command> optional lines that change a run: "status N" (exit status; for
//                       keepawake, fail before holding), "stderr <text>" (a line written to
//                       standard error), "sleep <milliseconds>" (before ending),
//                       "ignore-term" (keepawake ignores SIGTERM)
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::filesystem::path folder;

void record(const std::string& line) {
    const std::string text = line + "\n";
    const int file = ::open((folder / "records").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (file >= 0) {
        [[maybe_unused]] const auto written = ::write(file, text.data(), text.size());
        ::close(file);
    }
}

struct Behaviour {
    int status = 0;
    std::vector<std::string> errorLines;
    int sleepMilliseconds = 0;
    bool ignoreTerm = false;
};

Behaviour behaviourFor(const std::string& command) {
    Behaviour behaviour;
    std::ifstream file(folder / ("behaviour-" + command));
    for (std::string line; std::getline(file, line);) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "status") {
            behaviour.status = std::stoi(value);
        } else if (key == "stderr") {
            behaviour.errorLines.push_back(value);
        } else if (key == "sleep") {
            behaviour.sleepMilliseconds = std::stoi(value);
        } else if (key == "ignore-term") {
            behaviour.ignoreTerm = true;
        }
    }
    return behaviour;
}

void recordWhatTheRunSees(int argc, char** argv) {
    std::string arguments = "run";
    for (int i = 1; i < argc; ++i) {
        arguments += std::string(" ") + argv[i];
    }
    record(arguments);
    record("pid " + std::to_string(::getpid()));
    record("uid " + std::to_string(::getuid()) + " " + std::to_string(::geteuid()));
    record("gid " + std::to_string(::getgid()) + " " + std::to_string(::getegid()));
    std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
    groups.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
    std::string groupText = "groups";
    for (const gid_t group : groups) {
        groupText += " " + std::to_string(group);
    }
    record(groupText);
    record("cwd " + std::filesystem::current_path().string());
    std::vector<int> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        descriptors.push_back(std::stoi(entry.path().filename().string()));
    }
    // The listing's own descriptor is open while it runs; it is the highest one.
    std::sort(descriptors.begin(), descriptors.end());
    descriptors.pop_back();
    std::string descriptorText = "fds";
    for (const int descriptor : descriptors) {
        descriptorText += " " + std::to_string(descriptor);
    }
    record(descriptorText);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        record(std::string("env ") + *entry);
    }
}

int finish(const Behaviour& behaviour) {
    for (const auto& line : behaviour.errorLines) {
        std::cerr << line << '\n';
    }
    return behaviour.status;
}

int keepAwake(char** argv, const Behaviour& behaviour) {
    if (behaviour.status != 0) {
        return finish(behaviour);
    }
    const char* seconds = argv[2] != nullptr && argv[3] != nullptr ? argv[3] : nullptr;
    const std::string pid = std::to_string(::getpid());
    // A stop request is read from a signalfd rather than caught by a handler: a sanitizer's
    // runtime may hold back a handler for a signal that arrives just before the wait begins.
    sigset_t stopSignals;
    ::sigemptyset(&stopSignals);
    ::sigaddset(&stopSignals, SIGINT);
    if (behaviour.ignoreTerm) {
        ::signal(SIGTERM, SIG_IGN);
    } else {
        ::sigaddset(&stopSignals, SIGTERM);
    }
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopRequests = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    record("hold " + pid + " " + (seconds != nullptr ? seconds : "-"));
    const char* notify = std::getenv("LVS_NOTIFY_READY");
    if (notify != nullptr && std::string(notify) == "1") {
        std::cout << "holding" << std::endl;
    }
    const long long limit = seconds != nullptr ? std::atoll(seconds) : 0;
    pollfd wake{stopRequests, POLLIN, 0};
    while (::poll(&wake, 1, limit > 0 ? static_cast<int>(limit * 1000) : -1) < 0 && errno == EINTR) {
    }
    record("release " + pid);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    folder = std::filesystem::path(argv[0]).parent_path();
    const std::string command = argc > 1 ? argv[1] : "";
    const Behaviour behaviour = behaviourFor(command);
    if (command == "keepawake") {
        return keepAwake(argv, behaviour);
    }
    recordWhatTheRunSees(argc, argv);
    if (behaviour.sleepMilliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.sleepMilliseconds));
    }
    return finish(behaviour);
}
