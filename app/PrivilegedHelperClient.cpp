/*
 * Routes the install, uninstall and API-auth operations either to the privileged helper over a
 * socket or to the administrator shell installer. Each operation first awaits needsAdminFallback,
 * which reads the registration status, may register, and returns a Route. The Route says whether
 * to use the shell and may carry a root registration command line to run first. Helper calls go
 * through remoteProxy, which reuses the single open connection or opens one with a timeout, and
 * adopt forgets a connection once it closes. Operations copy what they need before suspending and
 * guard the client with QPointer, since it may be destroyed meanwhile.
 */
#include "PrivilegedHelperClient.h"

#include "ApplicationBundle.h"

#include <QtGlobal>

namespace lumivane {

namespace {

PrivilegedOperationResult connectionFailed() {
    // Every transport problem collapses into this one error, whatever its cause.
    return std::unexpected(PrivilegedOperationError{PrivilegedHelperClientError::connectionFailed()});
}

PrivilegedOperationResult fromAdminShell(const std::expected<void, AdminShellInstallerError>& outcome) {
    if (!outcome) {
        // The installer's error is wrapped unchanged; success gives an empty result.
        return std::unexpected(PrivilegedOperationError{outcome.error()});
    }
    return {};
}

} // namespace

PrivilegedHelperClient::PrivilegedHelperClient(QObject* parent)
    : QObject(parent), appBundle_(applicationBundlePath()),
      helperSocketPath_(QString::fromUtf8(hostLayout().helperSocketPath.data(),
                                          static_cast<qsizetype>(hostLayout().helperSocketPath.size()))) {
    // One runner for both: registering the helper and the administrator shell prompt alike.
    const auto runner = makeHostAdministratorRunner();
    // Both objects receive the same runner instance.
    registration_ = makeHostHelperRegistration(appBundle_, runner);
    adminShell_ = std::make_shared<AdminShellInstaller>(appBundle_, runner);
}

PrivilegedHelperClient::PrivilegedHelperClient(std::filesystem::path appBundle,
                                               std::shared_ptr<HelperRegistration> registration,
                                               std::shared_ptr<AdminShellInstaller> adminShell,
                                               QString helperSocketPath, QObject* parent)
    : QObject(parent), appBundle_(std::move(appBundle)), registration_(std::move(registration)),
      adminShell_(std::move(adminShell)), helperSocketPath_(std::move(helperSocketPath)) {}

// The connection is released on the main thread, after the current event; calls still
// waiting on it then end with connectionFailed.
PrivilegedHelperClient::~PrivilegedHelperClient() = default;

// g++ 12 miscompiles a co_await inside an if or switch condition when the awaited task really
// suspends (the resumed frame is corrupt); every await here is therefore its own statement.
QCoro::Task<PrivilegedHelperClient::Route>
PrivilegedHelperClient::needsAdminFallback(std::shared_ptr<HelperRegistration> registration) {
    const HelperRegistrationStatus status = co_await registration->status();
    switch (status) {
    case HelperRegistrationStatus::enabled:
        // An enabled helper is called directly, with nothing registered first.
        co_return Route{.useAdminShell = false, .registerFirst = {}};
    case HelperRegistrationStatus::notRegistered:
    case HelperRegistrationStatus::requiresApproval: {
        std::string registrationAsRoot = registration->registrationCommandLine();
        // When registration can run as root, the shell does it ahead of the operation, and
        // registerService is never called.
        if (!registrationAsRoot.empty()) {
            co_return Route{.useAdminShell = true, .registerFirst = std::move(registrationAsRoot)};
        }
        // Why a registration failed does not matter here: the administrator shell still works.
        const bool registered = co_await registration->registerService();
        if (!registered) {
            co_return Route{.useAdminShell = true, .registerFirst = {}};
        }
        // Registration may succeed yet leave the helper awaiting approval, which still routes to
        // the shell.
        const HelperRegistrationStatus statusAfterRegistering = co_await registration->status();
        co_return Route{.useAdminShell = statusAfterRegistering != HelperRegistrationStatus::enabled,
                        .registerFirst = {}};
    }
    // An unknown helper and any status outside these cases end at the shell route below.
    case HelperRegistrationStatus::notFound:
        break;
    }
    co_return Route{.useAdminShell = true, .registerFirst = {}};
}

void PrivilegedHelperClient::adopt(std::unique_ptr<HelperConnection> connection) {
    HelperConnection* adopted = connection.get();
    // Ownership moves into connection_, replacing any earlier connection.
    connection_.reset(connection.release());
    // The raw pointer identifies the connection, so a late closed signal from a replaced
    // connection leaves the newer one in place.
    connect(adopted, &HelperConnection::closed, this, [this, adopted] {
        if (connection_.get() == adopted) {
            connection_.reset();
        }
    });
}

QCoro::Task<QPointer<HelperConnection>> PrivilegedHelperClient::remoteProxy() {
    // An open connection is reused, so calls share one socket.
    if (connection_ && connection_->isOpen()) {
        co_return QPointer<HelperConnection>(connection_.get());
    }
    const QPointer<PrivilegedHelperClient> self(this);
    auto opened = co_await HelperConnection::open(helperSocketPath_, connectTimeout);
    // The client may have been destroyed while the open was pending, and a failed open returns a
    // null pointer too.
    if (self.isNull() || !opened) {
        co_return QPointer<HelperConnection>();
    }
    // Another operation may have connected meanwhile; its connection is kept.
    if (!connection_ || !connection_->isOpen()) {
        self->adopt(std::move(opened));
    }
    // This may be the other operation's connection rather than the one just opened, which is then
    // dropped.
    co_return QPointer<HelperConnection>(self->connection_.get());
}

QCoro::Task<PrivilegedOperationResult>
PrivilegedHelperClient::callHelper(QPointer<PrivilegedHelperClient> client, HelperWire::Request request) {
    // Static and given a guarded pointer, so a client destroyed before the call starts gives
    // connectionFailed.
    if (client.isNull()) {
        co_return connectionFailed();
    }
    const QPointer<HelperConnection> connection = co_await client->remoteProxy();
    if (connection.isNull()) {
        co_return connectionFailed();
    }
    const auto reply = co_await connection->call(std::move(request));
    // The outer result is the transport: its failure is logged and reported as connectionFailed.
    if (!reply) {
        qWarning("Privileged helper proxy error: %s", qUtf8Printable(reply.error().description));
        co_return connectionFailed();
    }
    // The inner value is the helper's own error, present only on failure; its message is passed on
    // as a helper error.
    if (*reply) {
        co_return std::unexpected(PrivilegedOperationError{
            PrivilegedHelperClientError::helperError(QString::fromStdString((*reply)->message))});
    }
    co_return PrivilegedOperationResult{};
}

QCoro::Task<PrivilegedOperationResult> PrivilegedHelperClient::installService() {
    const QPointer<PrivilegedHelperClient> self(this);
    // Copied before the first await, which needs only the local path and installer.
    const std::string bundlePath = appBundle_.string();
    const std::shared_ptr<AdminShellInstaller> adminShell = adminShell_;
    Route route = co_await needsAdminFallback(registration_);
    if (route.useAdminShell) {
        // The bundle path is the install script's only argument.
        std::vector<std::string> arguments{bundlePath};
        co_return fromAdminShell(
            co_await adminShell->runScript(std::string(AdminShellInstaller::installScriptName),
                                           std::move(arguments), std::move(route.registerFirst)));
    }
    HelperWire::Request request{HelperWire::Method::installService, bundlePath, {}};
    co_return co_await callHelper(self, std::move(request));
}

QCoro::Task<PrivilegedOperationResult> PrivilegedHelperClient::uninstallService() {
    const QPointer<PrivilegedHelperClient> self(this);
    const std::shared_ptr<AdminShellInstaller> adminShell = adminShell_;
    Route route = co_await needsAdminFallback(registration_);
    if (route.useAdminShell) {
        std::vector<std::string> noArguments;
        co_return fromAdminShell(
            co_await adminShell->runScript(std::string(AdminShellInstaller::uninstallScriptName),
                                           std::move(noArguments), std::move(route.registerFirst)));
    }
    // Uninstalling needs neither a path nor a payload.
    HelperWire::Request request{HelperWire::Method::uninstallService, {}, {}};
    co_return co_await callHelper(self, std::move(request));
}

QCoro::Task<PrivilegedOperationResult> PrivilegedHelperClient::saveApiAuth(ApiAuthConfig config) {
    // A record that cannot be encoded goes nowhere, and the helper is not even asked about.
    auto encoded = APIJSON::encoder().encode(config);
    if (!encoded) {
        co_return std::unexpected(PrivilegedOperationError{encoded.error()});
    }
    const QPointer<PrivilegedHelperClient> self(this);
    const std::shared_ptr<AdminShellInstaller> adminShell = adminShell_;
    Route route = co_await needsAdminFallback(registration_);
    if (route.useAdminShell) {
        const auto outcome = co_await adminShell->saveApiAuth(*encoded, std::move(route.registerFirst));
        if (!outcome) {
            // The shell's error is already an operation error and is passed on as it is.
            co_return std::unexpected(outcome.error());
        }
        co_return PrivilegedOperationResult{};
    }
    // The encoded record goes in the payload slot; the path slot stays empty.
    HelperWire::Request request{HelperWire::Method::saveApiAuth, {}, std::move(*encoded)};
    co_return co_await callHelper(self, std::move(request));
}

} // namespace lumivane
