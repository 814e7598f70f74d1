/*
 * Keeps the pinned TLS certificate fingerprints of daemons in a JSON object file, with one
 * fingerprint string per host key. read() loads the whole file on every call and folds keys
 * written as host:port into host-only keys. pinned() looks up a host through hostKey(), and pin()
 * reads, updates and rewrites the whole file atomically. normalizedFingerprint() gives
 * fingerprints one form, uppercase hex pairs joined by colons, which other code compares as text.
 * Nothing is cached between calls, so each lookup sees the file as it is on disk.
 */
#include "lumivane/remote/CertificatePins.h"

#include "lumivane/ApiModels.h"
#include "lumivane/Constants.h"
#include "lumivane/support/AtomicFile.h"
#include "lumivane/support/Directories.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace lumivane::remote {

namespace {

// The length of a SHA-256 digest, so a normalized fingerprint holds 64 hex digits.
constexpr std::size_t fingerprintBytes = 32;

// The host of a key of an earlier version, "host:port" or "[address]:port"; none for a key of
// a host alone (a name, an IPv4 address, "[address]").
std::optional<std::string> hostOfKeyWithPort(const std::string& key) {
    // Traced examples: "box.local:5155" gives "box.local" and "[fe80::1]:5155" gives "[fe80::1]".
    // The key "fe80::1" fails further down, because its host part "fe80:" holds an unbracketed
    // colon. The key "[fe80::1]" fails here, because "1]" after its last colon is not all digits.
    const auto colon = key.rfind(':');
    if (colon == std::string::npos || colon + 1 == key.size() ||
        key.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
        return std::nullopt;
    }
    std::string host = key.substr(0, colon);
    const bool bracketed = host.starts_with('[') && host.ends_with(']');
    // An empty host, as in ":5155", is rejected as well.
    if (host.empty() || (!bracketed && host.find(':') != std::string::npos)) {
        return std::nullopt;
    }
    return host;
}

} // namespace

std::optional<std::string> normalizedFingerprint(const std::string& text) {
    std::string digits;
    // Colons are dropped wherever they stand, so both "AB:CD…" and "abcd…" are accepted. Any other
    // non-hex character, a space included, rejects the whole text.
    for (const char character : text) {
        if (character == ':') {
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(character)) == 0) {
            return std::nullopt;
        }
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    }
    // Empty input yields no digits and fails here, as does any count other than 64.
    if (digits.size() != fingerprintBytes * 2) {
        return std::nullopt;
    }
    std::string normalized;
    // Example: the digits "ABCD…" become "AB:CD:…", which is 32 pairs joined by 31 colons.
    for (std::size_t index = 0; index < digits.size(); index += 2) {
        if (index > 0) {
            normalized += ':';
        }
        normalized.append(digits, index, 2);
    }
    return normalized;
}

CertificatePins::CertificatePins(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path CertificatePins::defaultFile() {
    std::filesystem::path home;
    // An empty HOME counts as unset. If neither HOME nor the password database gives a directory,
    // home stays an empty path and is still handed to userSettingsDirectory().
    if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
        home = variable;
    } else if (const passwd* account = ::getpwuid(::getuid()); account != nullptr) {
        home = account->pw_dir;
    }
    return Paths::userSettingsDirectory(home) / fileName;
}

std::expected<std::map<std::string, std::string>, std::string> CertificatePins::read() const {
    std::ifstream input(file_, std::ios::binary);
    // A missing file means no pins yet and is not an error. A file that exists but will not open
    // is an error, so pin() does not overwrite it.
    if (!input) {
        std::error_code error;
        if (!std::filesystem::exists(file_, error)) {
            return std::map<std::string, std::string>{};
        }
        return std::unexpected("cannot be read");
    }
    std::stringstream bytes;
    bytes << input.rdbuf();
    const auto document = APIJSON::decoder().parse(bytes.str());
    if (!document || !document->is_object()) {
        return std::unexpected("is not a JSON object");
    }
    std::map<std::string, std::string> pins;
    std::map<std::string, std::string> pinsWithPorts;
    // Values that are not strings are skipped without any error.
    for (const auto& [key, fingerprint] : document->items()) {
        if (!fingerprint.is_string()) {
            continue;
        }
        // Ported keys go to a separate map, where emplace keeps the first one iterated for each
        // host. When several ports of one host are stored, only one of them survives.
        if (const auto host = hostOfKeyWithPort(key)) {
            pinsWithPorts.emplace(*host, fingerprint.get<std::string>());
        } else {
            pins[key] = fingerprint.get<std::string>();
        }
    }
    // merge() keeps what is there already.
    pins.merge(pinsWithPorts);
    // A host-only key wins over ported keys of the same host. The result holds no ported keys, so
    // the next pin() writes the file back without them.
    return pins;
}

std::string CertificatePins::hostKey(const std::string& host) {
    // An IPv6 address, recognised by its colon, gets brackets so that it matches the bracketed
    // keys. Everything is lowercased, so "FE80::1" becomes "[fe80::1]" and "Box.Local" becomes
    // "box.local".
    std::string key = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::ranges::transform(key, key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

std::optional<std::string> CertificatePins::pinned(const std::string& host) const {
    // The file is read afresh. An unreadable or malformed file gives no pin, the same result as an
    // unknown host.
    const auto pins = read();
    if (!pins) {
        return std::nullopt;
    }
    const auto found = pins->find(hostKey(host));
    return found == pins->end() ? std::nullopt : std::optional(found->second);
}

std::expected<void, RemoteError> CertificatePins::pin(const std::string& host,
                                                      const std::string& fingerprint) {
    auto pins = read();
    // Stopping here leaves a damaged file as it is, instead of replacing it with a file holding a
    // single entry.
    if (!pins) {
        return std::unexpected(RemoteError{ExitStatus::failed, file_.string() + " " + pins.error() +
                                                                   "; move it away to start afresh"});
    }
    (*pins)[hostKey(host)] = fingerprint;
    const auto bytes = APIJSON::encoder().dump(nlohmann::json(*pins));
    if (!bytes) {
        return std::unexpected(RemoteError{ExitStatus::failed, "Cannot encode " + file_.string()});
    }
    // The parent directory must exist before the atomic write can create the file in it.
    if (auto created = support::createDirectories(file_.parent_path()); !created) {
        return std::unexpected(
            RemoteError{ExitStatus::failed,
                        "Cannot create " + file_.parent_path().string() + ": " + created.error().message()});
    }
    // Mode 0600 limits the file to its owner, and a newline ends the JSON text.
    if (auto written = support::writeFileAtomically(file_, *bytes + "\n", 0600); !written) {
        return std::unexpected(RemoteError{ExitStatus::failed, "Cannot write " + file_.string() + ": " +
                                                                   written.error().message()});
    }
    return {};
}

} // namespace lumivane::remote
