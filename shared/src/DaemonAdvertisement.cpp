/*
 * Converts a daemon's advertisement to DNS-SD style TXT key/value entries and back. The TLS port
 * and fingerprint are published only as a pair. Reading tolerates unknown keys; for a repeated key
 * the last value wins.
 */
#include "lumivane/DaemonAdvertisement.h"

#include <charconv>

namespace lumivane {

namespace {

constexpr std::string_view passwordRequiredValue = "required";
constexpr std::string_view passwordNoneValue = "none";

// Accepts only a whole decimal number from 1 to 65535: "8443" parses, while "", "8443x", "0" and
// "70000" give nothing.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0) {
        return std::nullopt;
    }
    return port;
}

} // namespace

TxtEntries txtEntriesOf(const DaemonAdvertisement& advertisement) {
    TxtEntries entries{
        {std::string(DaemonTxtKeys::version), advertisement.version},
        {std::string(DaemonTxtKeys::api), advertisement.apiVersion},
        {std::string(DaemonTxtKeys::password),
         std::string(advertisement.passwordRequired ? passwordRequiredValue : passwordNoneValue)},
    };
    if (advertisement.tlsPort) {
        entries.emplace_back(DaemonTxtKeys::tlsPort, std::to_string(*advertisement.tlsPort));
        entries.emplace_back(DaemonTxtKeys::tlsFingerprint, advertisement.tlsFingerprint);
    }
    return entries;
}

DaemonAdvertisement daemonAdvertisementFrom(const TxtEntries& entries) {
    DaemonAdvertisement advertisement;
    // Cleared so that an advertisement without an api entry shows an empty API version.
    advertisement.apiVersion.clear();
    for (const auto& [key, value] : entries) {
        if (key == DaemonTxtKeys::version) {
            advertisement.version = value;
        } else if (key == DaemonTxtKeys::api) {
            advertisement.apiVersion = value;
        } else if (key == DaemonTxtKeys::password) {
            // Anything but "none" counts as required: a reader never assumes less protection.
            advertisement.passwordRequired = value != passwordNoneValue;
        } else if (key == DaemonTxtKeys::tlsPort) {
            advertisement.tlsPort = parsePort(value);
        } else if (key == DaemonTxtKeys::tlsFingerprint) {
            advertisement.tlsFingerprint = value;
        }
    }
    // A fingerprint is dropped unless a valid TLS port came with it, for example when the port
    // text was "0".
    if (!advertisement.tlsPort) {
        advertisement.tlsFingerprint.clear();
    }
    return advertisement;
}

} // namespace lumivane
