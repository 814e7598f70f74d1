/*
 * Captures who is at the other end of a Unix socket and later checks that the same process is
 * still there. readPeerCredentials takes pid, uid and gid from SO_PEERCRED, plus a pidfd where the
 * kernel offers one. It also records the start time from <procRoot>/<pid>/stat and the current
 * boot-clock time. confirmStillConnected uses the pidfd if present; otherwise it rereads start
 * time and effective uid from procRoot. Start times and acceptedAt are both clock ticks since
 * boot, so they compare directly.
 */
#include "lumivane/privileged/PeerCredentials.h"

#include <cerrno>
#include <charconv>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace lumivane::privileged {

namespace {

// SO_PEERPIDFD (Linux 6.5), named here because the C library's headers of this system do
// not know it yet. Older kernels answer ENOPROTOOPT.
constexpr int peerPidfdOption = 77;

// An unreadable file yields an empty string, which callers take as the process being gone.
std::string readWhole(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return {};
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::string procFile(std::string_view procRoot, pid_t pid, std::string_view name) {
    return std::string(procRoot) + "/" + std::to_string(pid) + "/" + std::string(name);
}

} // namespace

// Only a failing SO_PEERCRED is an error. Every other outcome returns credentials, with startTime
// empty when the process was not confirmed alive.
std::expected<PeerCredentials, std::error_code> readPeerCredentials(int socket, std::string_view procRoot) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    // startTime and processHandle start empty; the last member is the acceptance time in
    // boot-clock ticks.
    PeerCredentials peer{credentials.pid, credentials.uid, credentials.gid,
                         std::nullopt,    nullptr,         bootClockTicks()};
    int handle = -1;
    socklen_t handleSize = sizeof handle;
    if (::getsockopt(socket, SOL_SOCKET, peerPidfdOption, &handle, &handleSize) == 0) {
        // The shared UniqueFd owns the pidfd, so copies of the credentials share the one handle.
        peer.processHandle = std::make_shared<const support::UniqueFd>(handle);
        // Read while the handle shows the process alive, the start time is that process's:
        // its pid cannot have been given to another before it ended.
        peer.startTime = processStartTime(peer.pid, procRoot);
        if (processHasEnded(handle)) {
            peer.startTime.reset();
        }
    } else if (errno == ENOPROTOOPT) {
        peer.startTime = processStartTime(peer.pid, procRoot);
    }
    // Any other answer: the kernel knows the peer but no longer its process, which has ended.
    return peer;
}

// A timeout of 0 makes this a check, not a wait. A poll error also returns non-zero and so counts
// as ended.
bool processHasEnded(int processHandle) {
    // A pidfd becomes readable when its process ends.
    pollfd watch{processHandle, POLLIN, 0};
    return ::poll(&watch, 1, 0) != 0;
}

// Counts in clock ticks since boot. At 100 ticks per second, 12.5 s gives 12 × 100 + 500000000 ×
// 100 / 10^9 = 1250 ticks.
std::uint64_t bootClockTicks() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto ticksPerSecond = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    return static_cast<std::uint64_t>(now.tv_sec) * ticksPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec) * ticksPerSecond / 1'000'000'000U;
}

std::expected<void, std::string> confirmStillConnected(const PeerCredentials& caller,
                                                       std::string_view procRoot) {
    // No start time means the process was not confirmed alive when it connected.
    if (!caller.startTime) {
        return std::unexpected(std::string("the calling process has ended"));
    }
    if (caller.processHandle) {
        if (processHasEnded(caller.processHandle->get())) {
            return std::unexpected(std::string("the calling process has ended"));
        }
        return {};
    }
    // Without a pidfd, a different start time means the pid now belongs to another process, and a
    // start time after acceptedAt means that process began after the connection. If the start time
    // is unreadable, != is already true and the dereference is never reached.
    const auto startTime = processStartTime(caller.pid, procRoot);
    if (startTime != caller.startTime || *startTime > caller.acceptedAt) {
        return std::unexpected(std::string("the calling process has ended"));
    }
    // An unreadable status or a missing Uid line also fails here, since nullopt never equals a
    // uid.
    if (processEffectiveUid(caller.pid, procRoot) != caller.uid) {
        return std::unexpected(
            std::string("the calling process no longer belongs to the user who connected"));
    }
    return {};
}

std::optional<std::uint64_t> parseProcessStartTime(std::string_view statContents) {
    // The command name in parentheses may itself contain spaces and ')', so the last ')' marks its
    // end.
    const auto commandEnd = statContents.rfind(')');
    if (commandEnd == std::string_view::npos) {
        return std::nullopt;
    }
    // After ") " come the fields from the third (state) on; the start time is the 22nd.
    std::string_view rest = statContents.substr(commandEnd + 1);
    constexpr int fieldsToSkip = 22 - 3;
    for (int field = 0; field < fieldsToSkip; ++field) {
        // Each pass strips leading spaces and then one field, leaving that field's trailing space;
        // 19 passes consume fields 3 through 21.
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        const auto end = rest.find(' ');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(end);
    }
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    std::uint64_t startTime = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), startTime);
    // Rejects overflow, no digits, or a number running into other text such as "12x".
    if (error != std::errc() || end == rest.data() ||
        (end != rest.data() + rest.size() && *end != ' ' && *end != '\n')) {
        return std::nullopt;
    }
    return startTime;
}

std::optional<std::uint64_t> processStartTime(pid_t pid, std::string_view procRoot) {
    // A process that has ended leaves no stat file, giving empty contents and nullopt.
    const std::string contents = readWhole(procFile(procRoot, pid, "stat"));
    if (contents.empty()) {
        return std::nullopt;
    }
    return parseProcessStartTime(contents);
}

// Returns the second number of the first Uid line. Fewer than two numbers, or no such line, gives
// nullopt.
std::optional<uid_t> processEffectiveUid(pid_t pid, std::string_view procRoot) {
    // "Uid:\t<real>\t<effective>\t<saved>\t<file system>"
    std::istringstream status(readWhole(procFile(procRoot, pid, "status")));
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Uid:")) {
            continue;
        }
        std::istringstream fields(line.substr(4));
        uid_t real = 0;
        uid_t effective = 0;
        if (fields >> real >> effective) {
            return effective;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace lumivane::privileged
