#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace lumivane::daemon::link {

struct ActionLinkServerSettings {
    // The one user whose processes are served: the network part's. The kernel's word on the
    // peer (SO_PEERCRED) decides; anyone else is closed on at once.
    uid_t networkUid = 0;
    // The ports' own changes (a hold that expires, a battery reading, a pending action carried
    // out) are found by looking at their reads this often; the reads cost no more than memory.
    std::chrono::milliseconds statePollInterval{1000};
    // The network part holds one connection, and one more while it reconnects.
    std::size_t maximumConnections = 4;
    // Actions of one connection waiting or running at once; more are answered "busy".
    std::size_t maximumActionsInFlight = 16;
    std::function<void(const std::string&)> log;
};

// The privileged side of the link between the daemon's parts: serves one set of action ports
// on a Unix stream socket (ActionLinkWire.h) and does nothing else. Requests are carried out
// on a few worker threads, so several may be in flight; after each, and whenever the ports'
// reads change by themselves, every connection is sent the new state first, then the reply.
// A frame that is oversized or does not decode to a request closes its connection, and no
// operation reaches the ports for it.
class ActionLinkServer {
public:
    ActionLinkServer(actions::ActionPorts ports, ActionLinkServerSettings settings);
    ActionLinkServer(const ActionLinkServer&) = delete;
    ActionLinkServer& operator=(const ActionLinkServer&) = delete;
    // Stops, if still running.
    ~ActionLinkServer();

    // Listens at `socketPath`, in a folder that must exist (a socket left there by an earlier
    // run is replaced, anything else is not), with a socket only the network user may connect
    // to (mode 0600, owned by that user), and starts serving on a thread of its own. The error
    // is a line for the log.
    std::expected<void, std::string> start(const std::filesystem::path& socketPath);
    // Serves a listening Unix stream socket the service manager passed, and owns it; who may
    // connect to it is the socket unit's choice, the peer check stands behind it. The socket
    // is not removed at the stop.
    std::expected<void, std::string> adopt(int listeningSocket);

    // Closes every connection, carries out the actions already accepted (their replies are
    // dropped), ends the threads and removes the socket. Safe to call twice.
    void stop();

private:
    // Starts the workers, the accepting and the state's polling on the server's thread.
    void serve();

    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace lumivane::daemon::link
