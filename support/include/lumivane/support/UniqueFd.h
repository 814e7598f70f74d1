#pragma once

#include <array>
#include <cerrno>
#include <expected>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace lumivane::support {

// Owns a file descriptor and closes it once, also when moved from or replaced.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up ownership: the caller closes the descriptor.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// Both ends of a pipe.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A pipe whose ends close on exec, so that no child started meanwhile inherits them.
inline std::expected<Pipe, std::error_code> makePipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

} // namespace lumivane::support
