#pragma once

#include "AdminShellInstaller.h"
#include "HelperConnection.h"
#include "HelperRegistration.h"
#include "PrivilegedOperations.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <filesystem>
#include <memory>

namespace lumivane {

// Gets root for the three privileged operations, deciding afresh for every operation how:
// through the privileged helper when the service manager has it enabled (registering it first
// when it is not registered or waits for approval), otherwise through the administrator shell.
// The caller sees the same operation either way.
//
// One operation asks the user for the administrator's password at most once. Where registering
// the helper itself needs that password (Linux), an operation that finds the helper unregistered
// takes the administrator shell and registers the helper inside the same prompt; the following
// operations find it enabled. (Registering on its own, then calling the helper, which asks
// polkit for its caller, would be two prompts; and when the first prompt was dismissed or could
// not be shown, the second would be too.)
//
// The connection to the helper is kept between operations. When it closes or breaks it is
// dropped, and the next operation connects afresh; a call that was waiting then ends with
// connectionFailed. A failure of the helper path never falls back to the administrator shell
// within the same operation, and nothing is retried. Lives on the main thread; operations
// suspend while they wait and may outlive the client (they then end with connectionFailed
// where they would have needed it).
class PrivilegedHelperClient final : public QObject, public PrivilegedOperations {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds connectTimeout{5000};

    // The host's helper and administrator shell, for this application's bundle.
    explicit PrivilegedHelperClient(QObject* parent = nullptr);
    PrivilegedHelperClient(std::filesystem::path appBundle, std::shared_ptr<HelperRegistration> registration,
                           std::shared_ptr<AdminShellInstaller> adminShell, QString helperSocketPath,
                           QObject* parent = nullptr);
    ~PrivilegedHelperClient() override;

    QCoro::Task<PrivilegedOperationResult> installService() override;
    QCoro::Task<PrivilegedOperationResult> uninstallService() override;
    QCoro::Task<PrivilegedOperationResult> saveApiAuth(ApiAuthConfig config) override;

    // True while a connection to the helper is cached.
    bool hasConnection() const { return connection_ != nullptr; }

private:
    struct DeleteLater {
        void operator()(HelperConnection* connection) const { connection->deleteLater(); }
    };

    struct Route {
        bool useAdminShell = false;
        // For the administrator shell: the helper's registration, to run under the same prompt.
        std::string registerFirst;
    };

    // Whether this operation must take the administrator shell. Never fails.
    static QCoro::Task<Route> needsAdminFallback(std::shared_ptr<HelperRegistration> registration);
    // The cached connection, connecting first when there is none; null when the helper cannot
    // be reached.
    QCoro::Task<QPointer<HelperConnection>> remoteProxy();
    // One call on the helper path, with its reply turned into the operation's result.
    static QCoro::Task<PrivilegedOperationResult> callHelper(QPointer<PrivilegedHelperClient> client,
                                                             HelperWire::Request request);
    void adopt(std::unique_ptr<HelperConnection> connection);

    std::filesystem::path appBundle_;
    std::shared_ptr<HelperRegistration> registration_;
    std::shared_ptr<AdminShellInstaller> adminShell_;
    QString helperSocketPath_;
    std::unique_ptr<HelperConnection, DeleteLater> connection_;
};

} // namespace lumivane
