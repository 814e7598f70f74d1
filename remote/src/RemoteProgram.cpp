/*
 * Turns an invocation into an exit code, either by listing discovered daemons or by running one
 * daemon command against a single target. targetOf takes the endpoint from --host, or else
 * requires discovery to find exactly one daemon with a usable address and port. runRemote then
 * builds the pins, trust, connection, password source and API client in that order, since the
 * connection's check captures trust by reference. Every error is printed to err after "lvs-remote:
 * " and mapped to an exit code.
 */
#include "lumivane/remote/RemoteProgram.h"

#include "lumivane/Constants.h"
#include "lumivane/daemon/http/TlsIdentity.h"
#include "lumivane/remote/ApiClient.h"
#include "lumivane/remote/CertificateTrust.h"
#include "lumivane/remote/Commands.h"
#include "lumivane/remote/HttpConnection.h"
#include "lumivane/remote/PasswordSource.h"
#include "lumivane/remote/PrintableText.h"

namespace lumivane::remote {

namespace {

// Where a command goes, and the host its certificate is pinned under.
struct Target {
    DaemonEndpoint endpoint;
    // The certificate pin is kept under this name, which for a discovered daemon differs from the
    // address connected to.
    std::string pinHost;
};

// "\"Name\" on host.local", as the advertisement has them.
std::string shownName(const DiscoveredDaemon& found) {
    // Advertised names come from the network and pass through printableText before being shown.
    return "\"" + printableText(found.name) + "\" on " + printableText(found.hostName);
}

std::expected<Target, RemoteError> targetOf(const Invocation& invocation,
                                            const RemoteEnvironment& environment) {
    // When --host gives no port, the default follows the protocol chosen.
    const std::uint16_t defaultPort =
        invocation.plainHttp ? AppConstants::port : daemon::http::defaultTlsPort;
    if (invocation.host) {
        DaemonEndpoint endpoint{.host = invocation.host->host,
                                .port = invocation.host->port.value_or(defaultPort),
                                .tls = !invocation.plainHttp};
        return Target{endpoint, endpoint.host};
    }
    const auto browser = environment.makeBrowser();
    const auto daemons = discoverDaemons(*browser, invocation.browseTimeout);
    if (!daemons) {
        return std::unexpected(daemons.error());
    }
    if (daemons->empty()) {
        return std::unexpected(
            RemoteError{ExitStatus::unreachable, "No daemon found on the network; name one with --host"});
    }
    // Several daemons is a usage error; the message lists each one with the value to pass to
    // --host, its first address (IPv4 first) or else its host name.
    if (daemons->size() > 1) {
        std::string message = "Several daemons found on the network; choose one with --host:";
        for (const auto& found : *daemons) {
            message += "\n  " + shownName(found) + ": --host " +
                       printableText(found.addresses.empty() ? found.hostName : found.addresses.front());
        }
        return std::unexpected(RemoteError{ExitStatus::usage, message});
    }
    const DiscoveredDaemon& found = daemons->front();
    if (found.addresses.empty()) {
        return std::unexpected(
            RemoteError{ExitStatus::unreachable, shownName(found) + " was found without an address"});
    }
    const auto tlsPort = found.advertisement.tlsPort;
    // TLS was asked for but the advertisement carries no TLS port.
    if (!invocation.plainHttp && !tlsPort) {
        return std::unexpected(
            RemoteError{ExitStatus::unreachable,
                        shownName(found) + " serves no TLS; --plain-http speaks plain HTTP to it"});
    }
    // Plain HTTP uses the advertised service port, and TLS uses the TLS port from the
    // advertisement.
    DaemonEndpoint endpoint{.host = found.addresses.front(),
                            .port = invocation.plainHttp ? found.port : *tlsPort,
                            .tls = !invocation.plainHttp};
    // The host name stays when the address changes; it is what the certificate is pinned under.
    return Target{endpoint, found.hostName};
}

} // namespace

int runRemote(const Invocation& invocation, const RemoteEnvironment& environment, std::ostream& out,
              std::ostream& err) {
    const auto fail = [&](const RemoteError& error) {
        err << "lvs-remote: " << error.message << '\n';
        return exitCode(error.status);
    };
    // Listing needs neither a target nor a connection.
    if (std::holds_alternative<ListCommand>(invocation.command)) {
        const auto browser = environment.makeBrowser();
        const auto daemons = discoverDaemons(*browser, invocation.browseTimeout);
        if (!daemons) {
            return fail(daemons.error());
        }
        printDaemons(*daemons, invocation.json, out);
        return exitCode(ExitStatus::done);
    }
    const auto target = targetOf(invocation, environment);
    if (!target) {
        return fail(target.error());
    }
    CertificatePins pins(environment.pinsFile);
    CertificateTrust trust(pins, invocation.trust, target->pinHost, target->endpoint.port);
    HttpConnection connection(target->endpoint, invocation.timeout,
                              [&trust](const std::string& fingerprint) { return trust.check(fingerprint); });
    const PasswordSource passwords(invocation.passwordFile);
    ApiClient api(connection, passwords, invocation.deadline);
    if (auto done = runDaemonCommand(invocation.command, api, invocation.json, out); !done) {
        return fail(done.error());
    }
    return exitCode(ExitStatus::done);
}

} // namespace lumivane::remote
