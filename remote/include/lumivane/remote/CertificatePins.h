#pragma once

#include "lumivane/remote/RemoteError.h"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lumivane::remote {

// The daemons' TLS certificate fingerprints this user has trusted, one for each host whatever
// port its daemon was reached at, in known-daemons.json of the user's settings folder
// (Paths::userSettingsDirectory: $XDG_CONFIG_HOME/lumivane-server, else
// ~/.config/lumivane-server). A machine has one daemon and one certificate, so a daemon at
// another port of a pinned host is no first contact: whatever answers there must show the
// pinned certificate. The file is replaced atomically and readable by its owner only.
//
// Hosts are kept as hostKey() writes them. Files of earlier versions keyed "host:port" (an
// IPv6 address in brackets); such keys are read as their host, and written so at the next pin.
// Where they give one host two fingerprints, a key of the host alone wins, else the key that
// sorts first.
class CertificatePins {
public:
    static constexpr const char* fileName = "known-daemons.json";

    explicit CertificatePins(std::filesystem::path file);
    // The user's file: under $HOME, or the account's home folder when HOME is unset.
    static std::filesystem::path defaultFile();

    // A host name in lower case, an IPv4 address, or an IPv6 address in brackets.
    static std::string hostKey(const std::string& host);

    // The pinned fingerprint of `host` (a name or an address, without brackets); an unreadable
    // file pins nothing, but is not overwritten blindly (pin() says why it cannot).
    std::optional<std::string> pinned(const std::string& host) const;
    std::expected<void, RemoteError> pin(const std::string& host, const std::string& fingerprint);

    const std::filesystem::path& file() const { return file_; }

private:
    std::expected<std::map<std::string, std::string>, std::string> read() const;
    std::filesystem::path file_;
};

// "ab:cd…" or "ABCD…" as the daemon writes it, upper-case hex joined by colons; nothing when
// it is not 32 bytes of hex.
std::optional<std::string> normalizedFingerprint(const std::string& text);

} // namespace lumivane::remote
