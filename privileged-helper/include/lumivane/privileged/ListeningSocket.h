#pragma once

#include "lumivane/support/UniqueFd.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lumivane::privileged {

// The Unix stream socket the helper listens on: the one the service manager created and
// handed over, or one the helper binds itself when started by hand.
class ListeningSocket {
public:
    // The socket passed by socket activation ($LISTEN_FDS), when there is one. More than one
    // socket, or one that is not a listening Unix stream socket, is an error.
    static std::expected<std::optional<ListeningSocket>, std::string> fromActivation();

    // Binds and listens at `path`, reachable by every local user (each request is authorized
    // on its own). A socket file left behind by a helper that is gone is replaced; a path
    // where another process still listens, or that is not a socket, is left alone and is an error.
    static std::expected<ListeningSocket, std::string> bind(const std::filesystem::path& path);

    ListeningSocket(ListeningSocket&&) noexcept = default;
    ListeningSocket& operator=(ListeningSocket&&) noexcept = default;
    // Removes the socket file it bound, unless something else has taken its place since.
    ~ListeningSocket();

    int descriptor() const { return socket_.get(); }

private:
    explicit ListeningSocket(support::UniqueFd socket) : socket_(std::move(socket)) {}

    support::UniqueFd socket_;
    std::filesystem::path boundPath_; // empty for an activated socket
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
};

} // namespace lumivane::privileged
