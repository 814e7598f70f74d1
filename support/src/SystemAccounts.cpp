#include "lumivane/support/SystemAccounts.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <vector>

namespace lumivane::support {

namespace {

// getpwnam_r and getgrnam_r want a buffer of unknown size: grown while they say ERANGE, up to
// a size no real entry needs. `project` takes what is wanted while the buffer lives.
template <typename Entry, typename Result, typename Lookup, typename Project>
std::expected<std::optional<Result>, std::error_code> lookUp(const std::string& name, Lookup lookup,
                                                             Project project) {
    Entry entry{};
    Entry* found = nullptr;
    std::vector<char> buffer(16384);
    int error = 0;
    while ((error = lookup(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < 1024 * 1024) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr) {
        return std::optional<Result>(project(*found));
    }
    // No such entry is reported as success with nothing found, or as one of these errors.
    if (error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM) {
        return std::optional<Result>();
    }
    return std::unexpected(std::error_code(error, std::system_category()));
}

} // namespace

std::expected<std::optional<Account>, std::error_code> userNamed(const std::string& name) {
    return lookUp<passwd, Account>(name, ::getpwnam_r, [](const passwd& found) {
        return Account{found.pw_uid, found.pw_gid};
    });
}

std::expected<std::optional<gid_t>, std::error_code> groupNamed(const std::string& name) {
    return lookUp<group, gid_t>(name, ::getgrnam_r, [](const group& found) { return found.gr_gid; });
}

} // namespace lumivane::support
