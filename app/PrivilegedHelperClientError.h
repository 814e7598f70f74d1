#pragma once

#include <QCoreApplication>
#include <QString>

namespace lumivane {

// How the helper path of a privileged operation failed. The description is what the settings
// window shows.
class PrivilegedHelperClientError {
    Q_DECLARE_TR_FUNCTIONS(PrivilegedHelperClient)

public:
    enum class Kind {
        helperError,      // the helper answered with an error; `message` is its text
        connectionFailed, // the helper could not be reached, or the connection broke mid-call
    };

    static PrivilegedHelperClientError helperError(QString message) {
        return {Kind::helperError, std::move(message)};
    }
    static PrivilegedHelperClientError connectionFailed() { return {Kind::connectionFailed, {}}; }

    Kind kind() const { return kind_; }
    const QString& message() const { return message_; }

    QString localizedDescription() const {
        if (kind_ == Kind::connectionFailed) {
            return tr("Could not connect to the privileged helper.");
        }
        return message_;
    }

    bool operator==(const PrivilegedHelperClientError&) const = default;

private:
    PrivilegedHelperClientError(Kind kind, QString message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    QString message_;
};

} // namespace lumivane
