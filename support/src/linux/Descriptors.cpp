// Linux: each descriptor is made with its flags in one call.
#include "lumivane/support/Descriptors.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumivane::support {

namespace {

std::error_code lastError() {
    return {errno, std::system_category()};
}

int socketFlags(Blocking blocking) {
    return SOCK_CLOEXEC | (blocking == Blocking::nonBlocking ? SOCK_NONBLOCK : 0);
}

} // namespace

// O_CLOEXEC always, O_NONBLOCK only when asked. pipe2 applies them to both ends as it creates
// them.
std::expected<Pipe, std::error_code> makePipe(Blocking blocking) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC | (blocking == Blocking::nonBlocking ? O_NONBLOCK : 0)) != 0) {
        return std::unexpected(lastError());
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<UniqueFd, std::error_code> openSocket(int domain, int type, Blocking blocking) {
    // Close-on-exec is requested in the socket() call itself. A failed call is caught through
    // valid(), and errno is read before anything else runs.
    UniqueFd socket(::socket(domain, type | socketFlags(blocking), 0));
    if (!socket.valid()) {
        return std::unexpected(lastError());
    }
    return socket;
}

std::expected<UniqueFd, std::error_code> acceptConnection(int listener, Blocking blocking) {
    // accept4 sets the same flags on the new connection as it is created. The peer's address is
    // not asked for.
    UniqueFd connection(::accept4(listener, nullptr, nullptr, socketFlags(blocking)));
    if (!connection.valid()) {
        return std::unexpected(lastError());
    }
    return connection;
}

} // namespace lumivane::support
