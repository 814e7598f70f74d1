#pragma once

// The system's accounts by name, as the name service knows them (passwd and group databases).

#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>
#include <system_error>

namespace lumivane::support {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const Account&) const = default;
};

// The user named `name`: nullopt when there is none, an error when the lookup failed.
std::expected<std::optional<Account>, std::error_code> userNamed(const std::string& name);

// The group named `name`: nullopt when there is none, an error when the lookup failed.
std::expected<std::optional<gid_t>, std::error_code> groupNamed(const std::string& name);

} // namespace lumivane::support
