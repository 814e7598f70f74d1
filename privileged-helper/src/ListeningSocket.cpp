/*
 * Provides the helper's listening Unix stream socket, either taken over from socket activation or
 * created at a path. fromActivation accepts exactly one inherited listening stream socket and
 * makes it close-on-exec and non-blocking. bind replaces only a stale socket file that nobody
 * accepts connections on, and refuses a non-socket or a live socket. A socket created by bind
 * remembers its path, device and inode; the destructor removes the file only while it is still
 * that file, and never unlinks an activated socket.
 */
#include "lumivane/privileged/ListeningSocket.h"

#include "lumivane/support/Descriptors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>

namespace lumivane::privileged {

namespace {

// The helper takes clients from the backlog as they come (HelperServer), so it only has to hold a burst.
constexpr int backlog = SOMAXCONN;

// Puts the path in quotes and appends strerror's text for the given error number.
std::string describe(std::string_view what, const std::filesystem::path& path, int error) {
    return std::string(what) + " \"" + path.string() + "\": " + std::strerror(error);
}

std::optional<sockaddr_un> unixAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path must also hold the terminating NUL, so the longest accepted path is one byte
    // shorter than sun_path. An empty path is rejected too, and bind reports both cases as
    // ENAMETOOLONG.
    if (text.empty() || text.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// True when a process accepts connections at the socket file `address` names.
std::expected<bool, int> someoneListens(const sockaddr_un& address) {
    // A blocking probe makes connect answer at once with success or a definite error instead of
    // EINPROGRESS.
    auto probe = support::openSocket(AF_UNIX, SOCK_STREAM, support::Blocking::blocking);
    if (!probe) {
        return std::unexpected(probe.error().value());
    }
    if (::connect(probe->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    // Refused means the file exists but nothing listens on it, so the caller treats it as stale.
    if (errno == ECONNREFUSED) {
        return false;
    }
    return std::unexpected(errno);
}

} // namespace

std::expected<std::optional<ListeningSocket>, std::string> ListeningSocket::fromActivation() {
    // Also clears $LISTEN_FDS, so that the tools the helper starts do not see it.
    const int count = sd_listen_fds(1);
    if (count < 0) {
        return std::unexpected(std::string("socket activation: ") + std::strerror(-count));
    }
    // With no descriptors passed, the caller falls back to binding a path.
    if (count == 0) {
        return std::nullopt;
    }
    if (count > 1) {
        return std::unexpected("socket activation: expected one socket, got " + std::to_string(count));
    }
    const int descriptor = SD_LISTEN_FDS_START;
    // Requires a Unix stream socket that is already listening, bound to any path.
    if (sd_is_socket_unix(descriptor, SOCK_STREAM, 1, nullptr, 0) <= 0) {
        return std::unexpected(std::string("socket activation: not a listening Unix stream socket"));
    }
    // Handed-over descriptors are inherited by every child unless marked; accept must not block.
    if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK) != 0) {
        return std::unexpected(std::string("socket activation: ") + std::strerror(errno));
    }
    return ListeningSocket(support::UniqueFd(descriptor));
}

std::expected<ListeningSocket, std::string> ListeningSocket::bind(const std::filesystem::path& path) {
    const auto address = unixAddress(path);
    if (!address) {
        return std::unexpected(describe("socket path", path, ENAMETOOLONG));
    }
    struct stat existing {};
    // lstat rather than stat, so a symlink at the path counts as not a socket instead of being
    // followed.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return std::unexpected("socket path \"" + path.string() + "\" exists and is not a socket");
        }
        const auto listening = someoneListens(*address);
        if (!listening) {
            return std::unexpected(describe("cannot check socket", path, listening.error()));
        }
        if (*listening) {
            return std::unexpected("another process is serving \"" + path.string() + "\"");
        }
        // ENOENT is accepted because the file may vanish between the probe and the unlink.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(describe("cannot remove stale socket", path, errno));
        }
    }

    auto opened = support::openSocket(AF_UNIX, SOCK_STREAM, support::Blocking::nonBlocking);
    if (!opened) {
        return std::unexpected(describe("cannot create socket for", path, opened.error().value()));
    }
    support::UniqueFd socket = std::move(*opened);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(describe("cannot bind", path, errno));
    }
    // From here the result owns the file. boundPath_ is set before chmod and listen, so if either
    // fails, the destructor removes the socket just created.
    ListeningSocket result(std::move(socket));
    result.boundPath_ = path;
    struct stat bound {};
    if (::lstat(path.c_str(), &bound) == 0) {
        result.boundDevice_ = bound.st_dev;
        result.boundInode_ = bound.st_ino;
    }
    // Mode 0666 lets processes of every local user connect.
    if (::chmod(path.c_str(), 0666) != 0) {
        return std::unexpected(describe("cannot open socket to local users", path, errno));
    }
    if (::listen(result.descriptor(), backlog) != 0) {
        return std::unexpected(describe("cannot listen on", path, errno));
    }
    return result;
}

ListeningSocket::~ListeningSocket() {
    if (boundPath_.empty() || !socket_.valid()) {
        return;
    }
    struct stat current {};
    // Unlinks only if device and inode still match, so a socket that another instance has since
    // bound at the same path is left in place.
    if (::lstat(boundPath_.c_str(), &current) == 0 && current.st_dev == boundDevice_ &&
        current.st_ino == boundInode_) {
        ::unlink(boundPath_.c_str());
    }
}

} // namespace lumivane::privileged
