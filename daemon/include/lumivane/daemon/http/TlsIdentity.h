#pragma once

#include "lumivane/Constants.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace lumivane::daemon::http {

// The TLS port, beside the plain API port: the same API over TLS with the daemon's own
// self-signed certificate, which clients pin by its fingerprint on first use.
inline constexpr std::uint16_t defaultTlsPort = AppConstants::tlsPort;

// The daemon's certificate and key, PEM text, and the certificate's SHA-256 fingerprint.
class TlsIdentity {
public:
    // Files in the daemon's data folder.
    static constexpr const char* keyFileName = "tls-key.pem";                 // 0600, the daemon's own
    static constexpr const char* certificateFileName = "tls-certificate.pem"; // 0644
    static constexpr std::string_view fingerprintFileName =
        tlsFingerprintFileName; // 0644, for the UI and CLI

    // Reads the key and certificate from `folder`, or, when either is missing, unreadable, not
    // owned by this process's user, or the two do not belong together, makes a new pair: an
    // ECDSA P-256 key and a self-signed certificate for "Lumivane Server", each file replaced
    // atomically, the key never readable by others. A key file whose mode lets group or others
    // read it is narrowed to 0600 (on the descriptor read) and reported by exposedKeyMode().
    // The fingerprint file is written when its text differs. The error says what failed, for
    // the log.
    static std::expected<TlsIdentity, std::string> loadOrCreate(const std::filesystem::path& folder);

    const std::string& certificatePem() const { return certificatePem_; }
    const std::string& privateKeyPem() const { return privateKeyPem_; }
    // Upper-case hex bytes joined by colons, e.g. "AB:01:...", of the DER certificate's SHA-256.
    const std::string& fingerprint() const { return fingerprint_; }
    // True when loadOrCreate made a new pair.
    bool created() const { return created_; }
    // The mode the key file had when it was found open to group or others, and narrowed: the
    // key may have leaked, and only a new pair makes it useless.
    std::optional<unsigned> exposedKeyMode() const { return exposedKeyMode_; }

    // The fingerprint of a PEM certificate, or an empty text when it cannot be read.
    static std::string fingerprintOf(const std::string& certificatePem);

private:
    std::string certificatePem_;
    std::string privateKeyPem_;
    std::string fingerprint_;
    bool created_ = false;
    std::optional<unsigned> exposedKeyMode_;
};

} // namespace lumivane::daemon::http
