#pragma once

#include "AdminShellInstallerError.h"
#include "PrivilegedHelperClientError.h"
#include "lumivane/ApiAuthConfig.h"
#include "lumivane/ApiModels.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <expected>
#include <system_error>
#include <variant>

namespace lumivane {

// Every way a privileged operation can fail: on the helper path, on the administrator path,
// while encoding the password record, or while writing the administrator path's temporary
// file (the file system's error).
struct PrivilegedOperationError {
    std::variant<PrivilegedHelperClientError, AdminShellInstallerError, JSONError, std::error_code> reason;

    QString localizedDescription() const {
        return std::visit(
            [](const auto& error) -> QString {
                using Error = std::decay_t<decltype(error)>;
                if constexpr (std::is_same_v<Error, JSONError>) {
                    return QString::fromStdString(error.description);
                } else if constexpr (std::is_same_v<Error, std::error_code>) {
                    return QString::fromStdString(error.message());
                } else {
                    return error.localizedDescription();
                }
            },
            reason);
    }

    bool operator==(const PrivilegedOperationError&) const = default;
};

using PrivilegedOperationResult = std::expected<void, PrivilegedOperationError>;

// The three things the application needs root for, as the settings view model asks for them.
// Each call answers once; the caller shows a failure's localized description.
class PrivilegedOperations {
public:
    virtual ~PrivilegedOperations() = default;

    // Installs and starts the remote-control daemon from this application's bundle.
    virtual QCoro::Task<PrivilegedOperationResult> installService() = 0;
    // Stops and removes the remote-control daemon.
    virtual QCoro::Task<PrivilegedOperationResult> uninstallService() = 0;
    // Writes the record as the system's api-auth.json.
    virtual QCoro::Task<PrivilegedOperationResult> saveApiAuth(ApiAuthConfig config) = 0;
};

} // namespace lumivane
