#pragma once

#include "lumivane/HelperProtocol.h"
#include "lumivane/support/UniqueFd.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::testing {

// The client's end of the helper socket, speaking the shared wire format.
class WireClient {
public:
    // Connects, retrying while the helper is still starting (up to `timeout`); throws when it cannot.
    explicit WireClient(const std::filesystem::path& socket,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void sendBytes(std::string_view bytes) const;
    void send(const HelperWire::Request& request) const;
    // The next reply; nullopt when the helper closed the connection or sent nothing in time.
    std::optional<HelperReply> receive(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // send, then receive; throws when no reply comes.
    HelperReply call(const HelperWire::Request& request) const;
    // True once the helper has closed its end (after any replies still queued).
    bool waitForClose(std::chrono::milliseconds timeout) const;
    void close() { socket_.reset(); }
    int descriptor() const { return socket_.get(); }

private:
    // Reads exactly `size` bytes; false on end of stream or timeout.
    bool readExactly(char* into, std::size_t size, std::chrono::steady_clock::time_point deadline) const;

    support::UniqueFd socket_;
};

// What receive() gives for a reply without an error.
inline const std::optional<HelperReply> successReply{HelperReply{}};

HelperWire::Request installRequest(const std::filesystem::path& bundle);
HelperWire::Request uninstallRequest();
HelperWire::Request saveRequest(std::string jsonData);

} // namespace lumivane::testing
