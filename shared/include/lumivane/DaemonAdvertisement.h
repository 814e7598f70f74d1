#pragma once

// What lvs-daemon publishes about itself by DNS-SD under AppConstants::mdnsServiceType, beside
// its name and plain-HTTP port, and what a client reads back: the TXT record's vocabulary,
// written by the daemon and read by lvs-remote.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane {

// TXT entries in the order they are published: key, value.
using TxtEntries = std::vector<std::pair<std::string, std::string>>;

// The path version of the control API (docs/api.md): its routes lie under /api/v1.
inline constexpr std::string_view controlApiVersion = "v1";

struct DaemonAdvertisement {
    std::string version;
    // Whether api-auth.json makes password protection active: control requests need a proof.
    bool passwordRequired = false;
    // The port of the API over TLS and the SHA-256 fingerprint of its certificate (upper-case hex
    // bytes joined by colons); absent when the daemon serves no TLS.
    std::optional<std::uint16_t> tlsPort;
    std::string tlsFingerprint;
    std::string apiVersion{controlApiVersion};
    bool operator==(const DaemonAdvertisement&) const = default;
};

namespace DaemonTxtKeys {
inline constexpr std::string_view version = "version";
inline constexpr std::string_view api = "api";
inline constexpr std::string_view password = "password"; // "required" or "none"
inline constexpr std::string_view tlsPort = "tls-port";
inline constexpr std::string_view tlsFingerprint = "tls-sha256";
} // namespace DaemonTxtKeys

TxtEntries txtEntriesOf(const DaemonAdvertisement& advertisement);

// Reads what a daemon published. Unknown keys are ignored; a missing or malformed value leaves
// its member at the default (an unreadable TLS port: no TLS), since a TXT record is a hint
// from the network and never trusted for more.
DaemonAdvertisement daemonAdvertisementFrom(const TxtEntries& entries);

} // namespace lumivane
