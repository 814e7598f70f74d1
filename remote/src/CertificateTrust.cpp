/*
 * Decides whether the certificate fingerprint a daemon presents may be used, and pins it when it
 * is newly trusted. check() tries, in this order: the stored pin, the --accept-fingerprint option,
 * a refusal of a changed pin, --trust-new, and finally a question on the terminal. Every refusal
 * is an untrusted RemoteError whose text says that nothing was sent. The accepting paths go
 * through pin(), which stores the fingerprint and reports it on standard error. The
 * CertificatePins object is held by reference and must outlive this one.
 */
#include "lumivane/remote/CertificateTrust.h"

#include "lumivane/remote/HttpConnection.h"
#include "lumivane/remote/PrintableText.h"
#include "lumivane/remote/Terminal.h"

#include <iostream>

namespace lumivane::remote {

namespace {

const std::string compareAdvice =
    "Compare it with the fingerprint that Lumivane Server shows on that machine (or its file "
    "tls-fingerprint.txt beside api-auth.json).";

} // namespace

// shownName_ is built once from the host and port and is made printable before it enters any
// message.
CertificateTrust::CertificateTrust(CertificatePins& pins, TrustOptions options, std::string host,
                                   std::uint16_t port)
    : pins_(pins), options_(std::move(options)), host_(std::move(host)),
      shownName_(printableText(DaemonEndpoint{.host = host_, .port = port}.authority())) {}

std::expected<void, RemoteError> CertificateTrust::pin(const std::string& fingerprint,
                                                       const std::string& how) {
    // A failure to store the pin is returned as it is, and nothing is printed.
    if (auto pinned = pins_.pin(host_, fingerprint); !pinned) {
        return pinned;
    }
    std::cerr << "lvs-remote: " << how << ": the certificate of " << shownName_ << " (SHA-256 " << fingerprint
              << "), pinned in " << pins_.file().string() << '\n';
    return {};
}

std::expected<void, RemoteError> CertificateTrust::check(const std::string& presented) {
    // presented is compared as text with the pin and with the normalized accepted fingerprint, so
    // a match needs it in that same uppercase, colon-separated form.
    const auto pinned = pins_.pinned(host_);
    // A matching pin needs no option and prints nothing.
    if (pinned && *pinned == presented) {
        return {};
    }
    // When --accept-fingerprint is given, it alone decides. A mismatch is refused even if
    // --trust-new is set or a terminal is present.
    if (options_.acceptFingerprint) {
        // Normalizing lets the user give the fingerprint in lowercase or without colons.
        const auto accepted = normalizedFingerprint(*options_.acceptFingerprint);
        if (accepted && *accepted == presented) {
            return pin(presented, pinned ? "Replaced the pinned certificate" : "Trusted");
        }
        return std::unexpected(
            RemoteError{ExitStatus::untrusted,
                        "The daemon at " + shownName_ + " presents the certificate\n  " + presented +
                            "\nnot the one given with --accept-fingerprint. Nothing was sent."});
    }
    // A changed pin is refused before --trust-new is looked at, so that option only ever covers a
    // host that has no pin.
    if (pinned) {
        return std::unexpected(RemoteError{
            ExitStatus::untrusted,
            "The TLS certificate of the daemon at " + shownName_ +
                " has CHANGED. Nothing was sent.\n  pinned:    " + *pinned + "\n  presented: " + presented +
                "\nA daemon makes a new certificate when its data folder lost the old one; someone between "
                "you "
                "and it would also show a new one. " +
                compareAdvice + " If it is the same, accept it deliberately with\n  lvs-remote --host " +
                shownName_ + " --accept-fingerprint " + presented + " status"});
    }
    if (options_.trustNew) {
        return pin(presented, "Trusted on first contact");
    }
    // Without a terminal no prompt is possible, so the message names the options that accept the
    // certificate instead.
    auto terminal = Terminal::open();
    if (!terminal) {
        return std::unexpected(
            RemoteError{ExitStatus::untrusted, "First contact with the daemon at " + shownName_ +
                                                   "; its certificate's SHA-256 fingerprint is\n  " +
                                                   presented + "\n" + compareAdvice +
                                                   " Without a terminal to confirm it on, accept it with "
                                                   "--accept-fingerprint " +
                                                   presented + " (or --trust-new). Nothing was sent."});
    }
    terminal->write("First contact with the daemon at " + shownName_ +
                    ". Its TLS certificate's SHA-256 fingerprint is\n  " + presented + "\n" + compareAdvice +
                    "\n");
    const auto answer = terminal->readLine("Trust this certificate and remember it? [y/N] ");
    // Only "y", "Y", "yes", "YES" and "Yes" accept. An empty line, any other word, or no answer at
    // all refuses.
    if (!answer ||
        (*answer != "y" && *answer != "Y" && *answer != "yes" && *answer != "YES" && *answer != "Yes")) {
        return std::unexpected(RemoteError{ExitStatus::untrusted, "The certificate of " + shownName_ +
                                                                      " was not trusted. Nothing was sent."});
    }
    return pin(presented, "Trusted");
}

} // namespace lumivane::remote
