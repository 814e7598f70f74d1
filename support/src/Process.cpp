/*
 * Runs a program through posix_spawn and collects what it writes. runProcess makes close-on-exec
 * pipes for the piped streams and records file actions that put the child's ends on descriptors 0
 * to 2 or open /dev/null. It also resets the child's signal mask and several dispositions. The
 * parent then closes the child's ends and polls the remaining ends, writing input and appending
 * output until all are closed. Finally it reaps the child, killing it with SIGKILL if the optional
 * deadline passes. isExecutableFile stands apart from this.
 */
#include "lumivane/support/Process.h"

#include "lumivane/support/Descriptors.h"
#include "lumivane/support/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// The caller's environment, passed on when the request sets none.
extern char** environ;

namespace lumivane::support {

namespace {

using Descriptor = UniqueFd;

// Spawn attributes and file actions, released together.
class SpawnSetup {
public:
    // Both objects are initialized here and destroyed on every return from runProcess, the
    // failed-spawn return included.
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
};

// Connects one standard stream of the child as the mode asks. For a pipe, `childEnd` is
// the end the child uses.
void connectStream(SpawnSetup& setup, StreamMode mode, int target, const Descriptor& childEnd) {
    switch (mode) {
    case StreamMode::inherit:
        break;
    case StreamMode::pipe:
        ::posix_spawn_file_actions_adddup2(&setup.actions, childEnd.get(), target);
        break;
    case StreamMode::discard:
        ::posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                           target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        break;
    }
}

// write(2), except that a reader that has gone gives EPIPE without raising SIGPIPE, whose
// default action would end the caller's whole process.
ssize_t writeWithoutSigpipe(int descriptor, const char* data, std::size_t size) {
    sigset_t pipeSignal, previous, pending;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    ::sigpending(&pending);
    // A SIGPIPE already pending before the write is not this write's, so it is left for its owner.
    const bool alreadyPending = ::sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(descriptor, data, size);
    const int writeError = errno;
    if (written < 0 && writeError == EPIPE && !alreadyPending) {
        // The signal went to this thread, where it is blocked: take it back.
        const timespec now{};
        // A zero timeout takes the pending signal without waiting; EINTR retries.
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The write's errno is restored, since the calls above may have changed it and the caller
    // tests it.
    errno = writeError;
    return written;
}

int statusFromWait(int waitStatus, bool& bySignal) {
    if (WIFEXITED(waitStatus)) {
        bySignal = false;
        return WEXITSTATUS(waitStatus);
    }
    bySignal = true;
    // A child ended by SIGKILL (9) reports 137, with bySignal true.
    return 128 + WTERMSIG(waitStatus);
}

} // namespace

std::expected<ProcessResult, std::error_code> runProcess(const ProcessRequest& request) {
    Pipe inputPipe, outputPipe, errorPipe;
    // Only piped streams get a pipe; the others keep invalid descriptors that connectStream never
    // uses. A failure here returns before anything starts, and the pipes made so far close with
    // their owners.
    for (auto [mode, pipe] :
         {std::pair{request.standardInput, &inputPipe}, std::pair{request.standardOutput, &outputPipe},
          std::pair{request.standardError, &errorPipe}}) {
        if (mode == StreamMode::pipe) {
            auto made = makePipe();
            if (!made) {
                return std::unexpected(made.error());
            }
            *pipe = std::move(*made);
        }
    }

    SpawnSetup setup;
    connectStream(setup, request.standardInput, STDIN_FILENO, inputPipe.read);
    connectStream(setup, request.standardOutput, STDOUT_FILENO, outputPipe.write);
    connectStream(setup, request.standardError, STDERR_FILENO, errorPipe.write);
    // The child starts with default signal handling and an empty mask, whatever the caller
    // has blocked or ignored.
    sigset_t defaults, empty;
    ::sigemptyset(&empty);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigaddset(&defaults, SIGTERM);
    ::sigaddset(&defaults, SIGINT);
    ::sigaddset(&defaults, SIGCHLD);
    ::posix_spawnattr_setsigmask(&setup.attributes, &empty);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argumentStorage;
    argumentStorage.reserve(request.arguments.size() + 1);
    // argv[0] is the program path itself, and posix_spawn (not posix_spawnp) uses the path as
    // given.
    argumentStorage.push_back(request.program.string());
    argumentStorage.insert(argumentStorage.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStorage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environmentStorage;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (request.environment) {
        // A copy, because the spawn call takes non-const char pointers; it must live until the
        // call returns.
        environmentStorage = *request.environment;
        for (auto& entry : environmentStorage) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }

    pid_t pid = 0;
    const int spawnError = ::posix_spawn(&pid, argumentStorage.front().c_str(), &setup.actions,
                                         &setup.attributes, argv.data(), childEnvironment);
    if (spawnError != 0) {
        return std::unexpected(std::error_code(spawnError, std::system_category()));
    }
    // The parent drops the child's ends, so each output read end reaches end of file once the
    // child's side closes; if they stayed open here, the loop below would never end.
    inputPipe.read.reset();
    outputPipe.write.reset();
    errorPipe.write.reset();

    ProcessResult result;
    std::size_t inputWritten = 0;
    if (inputPipe.write.valid()) {
        ::fcntl(inputPipe.write.get(), F_SETFL, O_NONBLOCK);
        // With nothing to send, standard input is closed at once and the child reads end of file.
        if (request.input.empty()) {
            inputPipe.write.reset();
        }
    }

    using Clock = std::chrono::steady_clock;
    const bool hasDeadline = request.timeout.has_value();
    const auto deadline = Clock::now() + request.timeout.value_or(std::chrono::milliseconds(0));
    bool killed = false;

    // Drain the pipes until both reach end of file; a child's writes never block for long.
    while (outputPipe.read.valid() || errorPipe.read.valid() || inputPipe.write.valid()) {
        std::array<pollfd, 3> fds{};
        std::array<Descriptor*, 3> owners{};
        nfds_t count = 0;
        for (Descriptor* descriptor : {&outputPipe.read, &errorPipe.read}) {
            if (descriptor->valid()) {
                fds[count] = {descriptor->get(), POLLIN, 0};
                owners[count++] = descriptor;
            }
        }
        if (inputPipe.write.valid()) {
            fds[count] = {inputPipe.write.get(), POLLOUT, 0};
            owners[count++] = &inputPipe.write;
        }

        // With no deadline, or once the child has been killed, poll waits as long as it takes.
        int waitMilliseconds = -1;
        if (hasDeadline && !killed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            waitMilliseconds = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        const int ready = ::poll(fds.data(), count, waitMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Zero ready descriptors happens only after the deadline has passed; after the kill the
        // loop goes on draining until the pipes close.
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            result.timedOut = true;
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Descriptor& descriptor = *owners[i];
            if (&descriptor == &inputPipe.write) {
                const auto rest = std::string_view(request.input).substr(inputWritten);
                const ssize_t written = writeWithoutSigpipe(descriptor.get(), rest.data(), rest.size());
                if (written > 0) {
                    inputWritten += static_cast<std::size_t>(written);
                }
                // A hard error such as EPIPE (the child closed its input) or a complete write ends
                // the input; EAGAIN waits for the next POLLOUT.
                if ((written < 0 && errno != EAGAIN && errno != EINTR) ||
                    inputWritten == request.input.size()) {
                    descriptor.reset();
                }
                continue;
            }
            // A POLLHUP without data also lands here: read gives 0 and the descriptor is closed.
            std::array<char, 65536> buffer;
            const ssize_t got = ::read(descriptor.get(), buffer.data(), buffer.size());
            if (got > 0) {
                std::string& sink =
                    &descriptor == &outputPipe.read ? result.standardOutput : result.standardError;
                sink.append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                descriptor.reset();
            }
        }
    }

    int waitStatus = 0;
    while (true) {
        // While a deadline is live, the child is checked every 2 ms and killed once the deadline
        // passes; otherwise waitpid blocks and is retried only on EINTR.
        if (hasDeadline && !killed) {
            // No pipes left to wake us: poll the child until the deadline.
            const pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
            if (done == pid) {
                break;
            }
            if (done < 0 && errno != EINTR) {
                break;
            }
            if (Clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                killed = true;
                result.timedOut = true;
                continue;
            }
            ::usleep(2000);
            continue;
        }
        if (::waitpid(pid, &waitStatus, 0) == pid || errno != EINTR) {
            break;
        }
    }
    result.exitStatus = statusFromWait(waitStatus, result.terminatedBySignal);
    return result;
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows links, so a link to an executable regular file counts; access then checks
    // execute permission with the real user and group.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    return ::access(path.c_str(), X_OK) == 0;
}

} // namespace lumivane::support
