// Other POSIX systems: the descriptor first, its flags right after. A child started by another
// thread in between could inherit it, which is why Linux builds take the one-call forms.
#include "lumivane/support/Descriptors.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumivane::support {

namespace {

// Reads errno at once, so it must be called right after the failing system call.
std::error_code lastError() {
    return {errno, std::system_category()};
}

// Sets close-on-exec first. For non-blocking, it reads the status flags with F_GETFL and adds
// O_NONBLOCK to them, so the other status flags survive. The first failing fcntl ends the function
// with its errno.
std::expected<void, std::error_code> setFlags(int descriptor, Blocking blocking) {
    if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) {
        return std::unexpected(lastError());
    }
    if (blocking == Blocking::nonBlocking) {
        const int status = ::fcntl(descriptor, F_GETFL);
        if (status < 0 || ::fcntl(descriptor, F_SETFL, status | O_NONBLOCK) != 0) {
            return std::unexpected(lastError());
        }
    }
    return {};
}

// The descriptor is wrapped before any check, so every return path leaves it owned by a UniqueFd.
// A -1 from socket or accept is reported with that call's errno.
std::expected<UniqueFd, std::error_code> withFlags(int descriptor, Blocking blocking) {
    UniqueFd owned(descriptor);
    if (!owned.valid()) {
        return std::unexpected(lastError());
    }
    if (auto set = setFlags(owned.get(), blocking); !set) {
        return std::unexpected(set.error());
    }
    return owned;
}

} // namespace

std::expected<Pipe, std::error_code> makePipe(Blocking blocking) {
    std::array<int, 2> fds{};
    if (::pipe(fds.data()) != 0) {
        return std::unexpected(lastError());
    }
    // Both ends are owned before flags are set, so an early return for either end leaves neither
    // descriptor unowned.
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    // Both ends get the same flags, and the first failure stops the loop.
    for (const UniqueFd* end : {&pipe.read, &pipe.write}) {
        if (auto set = setFlags(end->get(), blocking); !set) {
            return std::unexpected(set.error());
        }
    }
    return pipe;
}

std::expected<UniqueFd, std::error_code> openSocket(int domain, int type, Blocking blocking) {
    // Between socket() and withFlags the descriptor exists without close-on-exec, unlike the Linux
    // form.
    return withFlags(::socket(domain, type, 0), blocking);
}

std::expected<UniqueFd, std::error_code> acceptConnection(int listener, Blocking blocking) {
    return withFlags(::accept(listener, nullptr, nullptr), blocking);
}

} // namespace lumivane::support
