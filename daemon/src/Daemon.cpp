#include "lumivane/daemon/Daemon.h"

#include "lumivane/Constants.h"
#include "lumivane/FileLogger.h"
#include "lumivane/daemon/ApiAuthFileWatcher.h"
#include "lumivane/daemon/RequestLog.h"
#include "lumivane/daemon/StopSignalWaiter.h"
#include "lumivane/daemon/api/ActionWorkerPool.h"
#include "lumivane/daemon/api/AllowedHostsFile.h"
#include "lumivane/daemon/api/ApiAuthKeySource.h"
#include "lumivane/daemon/api/ControlApi.h"
#include "lumivane/daemon/discovery/ServiceAdvertiser.h"
#include "lumivane/daemon/http/HttpServer.h"
#include "lumivane/daemon/http/TlsIdentity.h"
#include "lumivane/daemon/local/ActiveSessionUser.h"
#include "lumivane/daemon/local/ActivityFeed.h"
#include "lumivane/daemon/local/LocalChannel.h"
#include "lumivane/daemon/service/ServiceManager.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace lumivane::daemon {

namespace {

// Descriptors kept for everything but client connections: the log, api-auth.json, processes.
constexpr rlim_t reservedDescriptors = 64;

// Raises the soft limit of open files to the hard one (systemd's default soft limit is 1024,
// far below the connections the server holds) and gives how many connections fit.
std::size_t connectionsTheDescriptorsAllow(std::size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return wanted;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return wanted;
    }
    const rlim_t usable =
        limit.rlim_cur > 2 * reservedDescriptors ? limit.rlim_cur - reservedDescriptors : reservedDescriptors;
    return std::min<std::size_t>(wanted, static_cast<std::size_t>(usable));
}

http::ServerLimits serverLimits(const DaemonOptions& options) {
    http::ServerLimits limits;
    // A body the API would refuse is refused from its Content-Length, before any of it is read.
    limits.maxBodyBytes = api::ControlApi::maximumBodySize;
    limits.headerTimeout = options.requestTimeout;
    limits.bodyTimeout = options.requestTimeout;
    limits.maxConnections = connectionsTheDescriptorsAllow(limits.maxConnections);
    return limits;
}

// The socket the service manager passed under `name`, taken out of `sockets`.
std::optional<int> takeSocket(std::vector<ServiceManager::ListeningSocket>& sockets, std::string_view name) {
    const auto found = std::ranges::find(sockets, name, &ServiceManager::ListeningSocket::name);
    if (found == sockets.end()) {
        return std::nullopt;
    }
    const int fd = found->fd;
    sockets.erase(found);
    return fd;
}

// A daemon that only this machine can reach has nothing to tell the network.
bool isLoopback(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace

int runDaemon(const DaemonOptions& options, actions::ActionPorts ports, FileLogger& logger,
              const api::Clock& apiClock) {
    // Before any thread exists, so that every thread inherits the blocked stop signals.
    StopSignalWaiter stopSignals;
    // A client that hangs up before its answer is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string name = std::string(LaunchdIdentifiers::daemonBinaryName);
    const std::string version = std::string(AppConstants::version);
    logger.log(name + " " + version + " starting");
    const auto failed = [&](const std::string& message) {
        logger.log(message + "; stopping");
        std::cerr << name << ": " << message << '\n';
        return 1;
    };

    const auto serviceManager = makeServiceManager();
    auto passedSockets = serviceManager->takeListeningSockets();

    // Without a certificate the plain API still serves: it is the one the system relies on.
    std::optional<http::TlsIdentity> tls;
    if (auto identity = http::TlsIdentity::loadOrCreate(options.dataDirectory)) {
        tls = std::move(*identity);
        logger.log(std::string(tls->created() ? "TLS certificate created" : "TLS certificate loaded") +
                   "; SHA-256 fingerprint " + tls->fingerprint());
        if (const auto mode = tls->exposedKeyMode()) {
            std::array<char, 8> modeText{};
            std::snprintf(modeText.data(), modeText.size(), "%04o", *mode);
            logger.log(std::string("The TLS key ") + http::TlsIdentity::keyFileName +
                       " was open to other users (mode " + modeText.data() +
                       "); made mode 0600. It may have leaked: delete it and " +
                       http::TlsIdentity::certificateFileName +
                       ", restart the server for a new certificate, and pin its new fingerprint");
        }
    } else {
        logger.log("TLS unavailable: " + identity.error());
    }

    // api-auth.json is looked at again by every control request, and by the watcher below.
    api::ApiAuthKeySource authKeys([&logger](const std::string& message) { logger.log(message); });
    // The remote activity goes to the desktop through the local channel; both are declared
    // before the action workers so that they outlive every action the workers still carry out.
    local::ActivityFeed activity(ports, [&authKeys] { return authKeys.current()->protectionActive; });
    const auto sessionUser = local::makeActiveSessionUser();
    local::LocalChannel localChannel(
        activity, [&sessionUser] { return sessionUser->activeUid(); },
        [&logger](const std::string& message) { logger.log(message); });
    activity.setListener([&localChannel] { localChannel.activityMayHaveChanged(); });
    // Asked for the name it publishes by the API's Host rule, so it outlives the API.
    discovery::ServiceAdvertiser advertiser([&logger](const std::string& message) { logger.log(message); });
    // Declared before the server so that it goes after it: every action still queued when
    // the server stops is carried out and its answer dropped.
    api::ActionWorkerPool actionWorkers;
    api::ControlApi::Options apiOptions;
    apiOptions.clock = &apiClock;
    // Browsers may name this machine by its own names, the one the DNS-SD responder publishes
    // under .local, and the administrator's further ones.
    const auto allowedHosts =
        api::AllowedHostsFile::read(Paths::configDirectory() / api::AllowedHostsFile::fileName,
                                    [&logger](const std::string& message) { logger.log(message); });
    apiOptions.guard = api::BrowserGuard([&advertiser, allowedHosts] {
        auto names = api::BrowserGuard::systemHostNames();
        names.insert(names.end(), allowedHosts.begin(), allowedHosts.end());
        if (auto published = advertiser.publishedHostName(); !published.empty()) {
            names.push_back(std::move(published));
        }
        return names;
    });
    api::ControlApi handler(activity.ports(), authKeys, actionWorkers, std::move(apiOptions));
    RequestLog requestLog([&logger](const std::string& line) { logger.log(line); });
    http::HttpServer server(
        handler, [&requestLog](const RequestLogEntry& entry) { requestLog.record(entry); },
        serverLimits(options));

    const auto serve =
        [&](std::string_view socketName, std::uint16_t port,
            const http::TlsIdentity* identity) -> std::expected<http::HttpServer::Endpoint, std::string> {
        if (const auto passed = takeSocket(passedSockets, socketName)) {
            const auto endpoint = server.adopt(*passed, identity);
            if (!endpoint) {
                return std::unexpected("Cannot serve the socket \"" + std::string(socketName) +
                                       "\" of the service manager: " + endpoint.error().message());
            }
            return *endpoint;
        }
        const auto endpoint = server.listen(options.listenAddress, port, identity);
        if (!endpoint) {
            return std::unexpected("Cannot listen on " +
                                   http::HttpServer::Endpoint{options.listenAddress, port}.text() + ": " +
                                   endpoint.error().message());
        }
        return *endpoint;
    };
    const auto plain = serve(ServiceManager::socketNameHttp, options.port, nullptr);
    if (!plain) {
        return failed(plain.error());
    }
    std::optional<http::HttpServer::Endpoint> secure;
    if (tls) {
        const auto endpoint = serve(ServiceManager::socketNameTls, options.tlsPort, &*tls);
        if (!endpoint) {
            return failed(endpoint.error());
        }
        secure = *endpoint;
    }
    for (const auto& unknown : passedSockets) {
        logger.log("Ignoring the socket \"" + unknown.name + "\" of the service manager");
        ::close(unknown.fd);
    }
    logger.log(name + " " + version + " listening on " + plain->text());
    if (secure) {
        logger.log(name + " " + version + " listening for TLS on " + secure->text());
        handler.setWebRemotePort(secure->port);
    }
    // The HTTP API serves without it: the desktop then only misses the remote activity.
    if (const auto started = localChannel.start(options.localSocket); started) {
        logger.log("Local channel on " + options.localSocket.string());
    } else {
        logger.log("Local channel unavailable: " + started.error());
    }

    // DNS-SD: the plain port, with the TLS port and fingerprint and whether a password is
    // required in the TXT record. Without a responder the daemon serves all the same.
    const bool advertise = !isLoopback(plain->address);
    if (advertise) {
        advertiser.start(plain->port, DaemonAdvertisement{
                                          .version = version,
                                          .passwordRequired = authKeys.current()->protectionActive,
                                          .tlsPort = secure ? std::optional(secure->port) : std::nullopt,
                                          .tlsFingerprint = tls ? tls->fingerprint() : std::string(),
                                      });
    }

    // Notices a new api-auth.json even while no request comes, so that the log tells at once,
    // the desktop hears of it, and the advertisement says at once whether a password is required.
    ApiAuthFileWatcher authFileWatcher([] { return Paths::apiAuthFile(); },
                                       [&authKeys, &activity, &advertiser, advertise] {
                                           if (authKeys.refresh()) {
                                               activity.changed();
                                           }
                                           if (advertise) {
                                               advertiser.setPasswordRequired(
                                                   authKeys.current()->protectionActive);
                                           }
                                       });
    authFileWatcher.start();

    stopSignals.start([&](std::string_view signalName) {
        logger.log("Received " + std::string(signalName) + "; stopping");
        serviceManager->notifyStopping();
        server.stop();
    });

    // Whoever started the daemon with port 0 learns the ports from these lines; the plain one
    // comes last.
    if (secure) {
        std::cout << name << " listening for TLS on " << secure->text() << '\n';
    }
    std::cout << name << " listening on " << plain->text() << std::endl;
    serviceManager->notifyReady("Serving on " + plain->text() + (secure ? ", TLS on " + secure->text() : ""));

    const bool served = server.run();
    stopSignals.finish();
    authFileWatcher.stop();
    advertiser.stop();
    localChannel.stop();
    requestLog.flush();
    if (!served) {
        logger.log("Serving on " + plain->text() + " failed; stopping");
        return 1;
    }
    logger.log(name + " stopped");
    return 0;
}

} // namespace lumivane::daemon
