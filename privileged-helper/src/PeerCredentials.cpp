#include "lumivane/privileged/PeerCredentials.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>

namespace lumivane::privileged {

std::expected<PeerCredentials, std::error_code> readPeerCredentials(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid,
                           processStartTime(credentials.pid)};
}

std::optional<std::uint64_t> parseProcessStartTime(std::string_view statContents) {
    const auto commandEnd = statContents.rfind(')');
    if (commandEnd == std::string_view::npos) {
        return std::nullopt;
    }
    // After ") " come the fields from the third (state) on; the start time is the 22nd.
    std::string_view rest = statContents.substr(commandEnd + 1);
    constexpr int fieldsToSkip = 22 - 3;
    for (int field = 0; field < fieldsToSkip; ++field) {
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
    if (error != std::errc() || end == rest.data() ||
        (end != rest.data() + rest.size() && *end != ' ' && *end != '\n')) {
        return std::nullopt;
    }
    return startTime;
}

std::optional<std::uint64_t> processStartTime(pid_t pid, std::string_view procRoot) {
    std::ifstream stat(std::string(procRoot) + "/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return std::nullopt;
    }
    std::ostringstream contents;
    contents << stat.rdbuf();
    return parseProcessStartTime(contents.str());
}

} // namespace lumivane::privileged
