#pragma once

#include "lumivane/remote/RemoteError.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace lumivane::remote {

// Where the API password comes from, asked only when the daemon's protection is active: the
// file given with --password-file (its first line), else the environment variable
// LVS_PASSWORD, else a prompt without echo on the controlling terminal. The password is taken
// exactly as given (no trimming), as the daemon's key was derived from it.
class PasswordSource {
public:
    static constexpr const char* environmentVariable = "LVS_PASSWORD";

    explicit PasswordSource(std::optional<std::filesystem::path> passwordFile);

    std::expected<std::string, RemoteError> password(const std::string& daemon) const;

private:
    std::optional<std::filesystem::path> passwordFile_;
};

} // namespace lumivane::remote
