/*
 * Finds the daemon's password, trying in order a password file, the environment variable, and a
 * hidden prompt on the terminal; each failure is an authentication error.
 */
#include "lumivane/remote/PasswordSource.h"

#include "lumivane/remote/Terminal.h"

#include <cstdlib>
#include <fstream>

namespace lumivane::remote {

PasswordSource::PasswordSource(std::optional<std::filesystem::path> passwordFile)
    : passwordFile_(std::move(passwordFile)) {}

std::expected<std::string, RemoteError> PasswordSource::password(const std::string& daemon) const {
    if (passwordFile_) {
        std::ifstream input(*passwordFile_, std::ios::binary);
        std::string line;
        // Only the first line of the file is used; an empty file is an error, while an empty first
        // line yields an empty password.
        if (!input || !std::getline(input, line)) {
            return std::unexpected(RemoteError{ExitStatus::authentication,
                                               "Cannot read a password from " + passwordFile_->string()});
        }
        // A file written on Windows ends its line with a carriage return too.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }
    // Consulted only when no file is given; a variable set to the empty string yields an empty
    // password.
    if (const char* variable = std::getenv(environmentVariable); variable != nullptr) {
        return std::string(variable);
    }
    // Without a terminal the message names all three ways to supply the password.
    auto terminal = Terminal::open();
    if (!terminal) {
        return std::unexpected(RemoteError{ExitStatus::authentication,
                                           "The daemon at " + daemon +
                                               " requires a password: give it in LVS_PASSWORD or with "
                                               "--password-file, or run lvs-remote on a terminal"});
    }
    auto password = terminal->readHidden("Password for the daemon at " + daemon + ": ");
    if (!password) {
        return std::unexpected(RemoteError{ExitStatus::authentication, "No password given"});
    }
    return std::move(*password);
}

} // namespace lumivane::remote
