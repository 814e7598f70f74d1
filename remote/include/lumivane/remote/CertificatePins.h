#pragma once

#include "lumivane/remote/RemoteError.h"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lumivane::remote {

// The daemons' TLS certificate fingerprints this user has trusted, one for each daemon
// ("host:port" as it was reached), in known-daemons.json of the user's settings folder
// (Paths::userSettingsDirectory: $XDG_CONFIG_HOME/lumivane-server, else
// ~/.config/lumivane-server). The file is replaced atomically and readable by its owner only.
class CertificatePins {
public:
    static constexpr const char* fileName = "known-daemons.json";

    explicit CertificatePins(std::filesystem::path file);
    // The user's file: under $HOME, or the account's home folder when HOME is unset.
    static std::filesystem::path defaultFile();

    // The pinned fingerprint; an unreadable file pins nothing, but is not overwritten blindly
    // (pin() says why it cannot).
    std::optional<std::string> pinned(const std::string& daemon) const;
    std::expected<void, RemoteError> pin(const std::string& daemon, const std::string& fingerprint);

    const std::filesystem::path& file() const { return file_; }

private:
    std::expected<std::map<std::string, std::string>, std::string> read() const;
    std::filesystem::path file_;
};

// "ab:cd…" or "ABCD…" as the daemon writes it, upper-case hex joined by colons; nothing when
// it is not 32 bytes of hex.
std::optional<std::string> normalizedFingerprint(const std::string& text);

} // namespace lumivane::remote
