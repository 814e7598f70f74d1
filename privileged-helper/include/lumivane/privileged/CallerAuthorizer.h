#pragma once

#include "lumivane/privileged/PeerCredentials.h"

#include <expected>
#include <map>
#include <stop_token>
#include <string>

namespace lumivane::privileged {

// Why a caller may not use the helper, in words the client can show.
struct AuthorizationRefusal {
    std::string message;
    bool operator==(const AuthorizationRefusal&) const = default;
};

// What the caller asks for, as the one who authorizes it is asked.
struct AuthorizationQuestion {
    enum class Action {
        // Anything the helper does, from a bundle only root can change.
        manage,
        // An install from a bundle a user can change (BundleOwner): what root will run is
        // that user's choice, so an administrator must see where it comes from, every time.
        installFromUsersBundle,
    };
    Action action = Action::manage;
    // Shown to whoever authorizes: for installFromUsersBundle, "bundle" (its path) and
    // "owner" (BundleOwner::owner).
    std::map<std::string, std::string> details;
    bool operator==(const AuthorizationQuestion&) const = default;
};

// Decides whether a connected process may have the helper act for it. The helper runs as
// root and installs executables, so every request is asked about.
//
// Implementations may wait for the user to answer a prompt (minutes); `stop` ends such a
// wait early, as a refusal, and so does the client hanging up its `connection` (the socket,
// only watched): nobody is left to take the answer. Called from several connection threads
// at once.
//
// Linux backend (PolkitCallerAuthorizer): polkit's CheckAuthorization on the connecting
// process, named by its pidfd where polkit accepts one, for the action
// "kestrin.lumivane.server.manage" or, for an install from a user's bundle,
// "kestrin.lumivane.server.install-users-bundle" with the question's details.
//
// macOS backend (not written here: it needs the Security framework from the Apple SDK). The
// helper accepts only the control application, signed by the same team as itself: take the
// connection's audit token (LOCAL_PEERTOKEN on the socket), make a SecCode for it with
// SecCodeCopyGuestWithAttributes (kSecGuestAttributeAudit), and check it with
// SecCodeCheckValidity against the requirement
//   identifier "kestrin.lumivane.server" and anchor apple generic and
//   certificate leaf[subject.OU] = "<the team identifier of the helper's own signature>"
// built once with SecRequirementCreateWithString. The audit token, unlike the pid, names the
// process that connected even after it has exited and its pid was reused. Anything but
// errSecSuccess is a refusal. No prompt is shown, so `stop` and `connection` are never
// waited on; the question changes nothing there (the bundle's signature is what counts).
class CallerAuthorizer {
public:
    virtual ~CallerAuthorizer() = default;
    virtual std::expected<void, AuthorizationRefusal> authorize(const PeerCredentials& caller,
                                                                const AuthorizationQuestion& question,
                                                                int connection,
                                                                std::stop_token stop) const = 0;
};

} // namespace lumivane::privileged
