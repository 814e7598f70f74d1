#pragma once

#include "lumivane/remote/CertificatePins.h"
#include "lumivane/remote/RemoteError.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace lumivane::remote {

struct TrustOptions {
    // --accept-fingerprint: trust exactly this certificate, on first contact or in place of a
    // changed one.
    std::optional<std::string> acceptFingerprint;
    // --trust-new: trust a daemon's first certificate without asking; never a changed one.
    bool trustNew = false;
};

// Trust on first use: a daemon's certificate is shown and confirmed on the terminal the first
// time (or accepted by an option, for scripts), pinned, and from then on must not change. A
// changed certificate is refused with both fingerprints and how to accept it deliberately.
class CertificateTrust {
public:
    // The daemon's certificate is pinned under `host`; messages name it "host:port".
    CertificateTrust(CertificatePins& pins, TrustOptions options, std::string host, std::uint16_t port);

    std::expected<void, RemoteError> check(const std::string& presented);

private:
    std::expected<void, RemoteError> pin(const std::string& fingerprint, const std::string& how);

    CertificatePins& pins_;
    TrustOptions options_;
    std::string host_;
    std::string shownName_; // "host:port" as messages show it
};

} // namespace lumivane::remote
