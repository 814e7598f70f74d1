#pragma once

#include "ChildProcess.h"

#include <filesystem>
#include <memory>
#include <string>

namespace lumivane::testing {

// A dbus-daemon of the test's own, of the system or the session type, listening on a socket
// in `directory` (or at `socket`, where clients look for it without being told), with its
// configuration and log in `directory`. Anyone may connect, own any name, call anything and
// watch everything, and no service is ever started on demand, so a name that nothing owns is
// simply missing.
class PrivateBusDaemon {
public:
    enum class Type { system, session };

    PrivateBusDaemon(const std::filesystem::path& directory, Type type,
                     const std::filesystem::path& socket = {});

    // Where clients connect ("unix:path=…"), reported by the daemon once it listens.
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

} // namespace lumivane::testing
