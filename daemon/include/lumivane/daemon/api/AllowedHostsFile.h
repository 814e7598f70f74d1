#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::daemon::api {

// The names an administrator lets browsers use for this machine beyond its own (a name in the
// local DNS, or the one the DNS-SD responder chose after a conflict, "mymachine-2"): the file
// allowed-hosts beside api-auth.json, one name a line, "#" starting a comment, read when the
// daemon starts. A line that is not a host name is left out and logged by its number (not its
// text, which could be anything): a damaged file never lets more in than it names.
class AllowedHostsFile {
public:
    using Log = std::function<void(const std::string&)>;

    static constexpr std::string_view fileName = "allowed-hosts";

    // The names of `text` in order, without a trailing dot.
    static std::vector<std::string> parse(std::string_view text, const Log& log);

    // The names of `file`: none when it is absent, or when it cannot be read (logged).
    static std::vector<std::string> read(const std::filesystem::path& file, const Log& log);
};

} // namespace lumivane::daemon::api
