#pragma once

#include <QCoreApplication>
#include <QString>

namespace lumivane {

// How the administrator path of a privileged operation failed. The description is what the
// settings window shows.
class AdminShellInstallerError {
    Q_DECLARE_TR_FUNCTIONS(AdminShellInstaller)

public:
    enum class Kind {
        scriptMissing,     // `payload` is the full path of the script that was looked for
        appleScriptFailed, // the prompt was dismissed or the command failed; `payload` says why
    };

    static AdminShellInstallerError scriptMissing(QString path) {
        return {Kind::scriptMissing, std::move(path)};
    }
    static AdminShellInstallerError appleScriptFailed(QString message) {
        return {Kind::appleScriptFailed, std::move(message)};
    }

    Kind kind() const { return kind_; }
    const QString& payload() const { return payload_; }

    QString localizedDescription() const {
        if (kind_ == Kind::scriptMissing) {
            // The same words for both scripts: the user cannot tell them apart anyway.
            return tr("Install script not found in app bundle: %1").arg(payload_);
        }
        return payload_;
    }

    bool operator==(const AdminShellInstallerError&) const = default;

private:
    AdminShellInstallerError(Kind kind, QString payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    QString payload_;
};

} // namespace lumivane
