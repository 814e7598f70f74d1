#include "lumivane/support/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane::support {

namespace {

std::error_code lastError() {
    return {errno, std::system_category()};
}

// A name beside the target that no other writer picks: ".<target>.<16 random hex digits>".
std::filesystem::path auxiliaryPath(const std::filesystem::path& target) {
    std::array<unsigned char, 8> random{};
    std::size_t filled = 0;
    while (filled < random.size()) {
        const ssize_t got = ::getrandom(random.data() + filled, random.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            break;
        }
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix;
    for (unsigned char byte : random) {
        suffix += digits[byte >> 4];
        suffix += digits[byte & 0x0f];
    }
    // A process id keeps the name unique even if the random source failed.
    return target.parent_path() /
           ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." + suffix);
}

// The writer's pid in the rest of an auxiliary file's name after ".<target>.": "<pid>.<16 hex
// digits>"; nothing for any other name.
std::optional<pid_t> writerOfAuxiliary(std::string_view rest) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || rest.size() - dot - 1 != 16 ||
        !std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(dot) + 1, rest.end(), [](char digit) {
            return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f');
        })) {
        return std::nullopt;
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + dot, pid);
    if (error != std::errc() || end != rest.data() + dot || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// A writer killed between creating its auxiliary file and renaming it leaves the file behind,
// and every such crash adds one more. They are removed here, but only when the process named
// in the file is gone: a live writer's file, this process's own (another thread may be
// writing) and every other name stay. Best effort: a failure leaves the file where it is.
void removeAbandonedAuxiliaryFiles(const std::filesystem::path& target) {
    const std::string prefix = "." + target.filename().string() + ".";
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(prefix)) {
            continue;
        }
        const auto writer = writerOfAuxiliary(std::string_view(name).substr(prefix.size()));
        if (writer && *writer != ::getpid() && ::kill(*writer, 0) != 0 && errno == ESRCH) {
            ::unlink(entry->path().c_str());
        }
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& target,
                                                         std::string_view bytes, std::optional<mode_t> mode) {
    removeAbandonedAuxiliaryFiles(target);
    const std::filesystem::path auxiliary = auxiliaryPath(target);
    // 0666 lets the kernel apply the umask, as for any new file of this process. A requested
    // mode applies from the start: a private file must never be open to others, not even for
    // the moment before the fchmod below.
    const int fd = ::open(auxiliary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
    if (fd < 0) {
        return std::unexpected(lastError());
    }
    auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        ::close(fd);
        ::unlink(auxiliary.c_str());
        return std::unexpected(error);
    };
    if (mode && ::fchmod(fd, *mode) != 0) {
        return fail(lastError());
    }
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        return fail(lastError());
    }
    if (::close(fd) != 0) {
        const auto error = lastError();
        ::unlink(auxiliary.c_str());
        return std::unexpected(error);
    }
    if (::rename(auxiliary.c_str(), target.c_str()) != 0) {
        const auto error = lastError();
        ::unlink(auxiliary.c_str());
        return std::unexpected(error);
    }
    // The rename is durable only once the folder's entry is on disk.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

} // namespace lumivane::support
