#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace lumivane {

// Why a command line did not run to success as root, as the user is to read it: when the prompt
// was dismissed or could not be shown, or the user was refused, the application's own words
// (translated, with what to do); when the command itself failed, its own words; empty when it
// gave none.
struct AdministratorFailure {
    QString message;
    bool operator==(const AdministratorFailure&) const = default;
};

// Runs one /bin/sh command line as root after the platform has asked the user for an
// administrator's password. The caller passes absolute paths only: the command may run with an
// emptied environment. The caller keeps the runner alive until the task has ended.
class AdministratorRunner {
public:
    virtual ~AdministratorRunner() = default;
    virtual QCoro::Task<std::expected<void, AdministratorFailure>> run(std::string commandLine) = 0;
};

// The runners that start a platform tool: the tool gets the command line in its own argument
// form, exit status 0 is success, anything else a failure whose message comes from the tool's
// standard error. The child stays attached to this process, and the wait never blocks the main
// thread.
class ToolAdministratorRunner : public AdministratorRunner {
    Q_DECLARE_TR_FUNCTIONS(ToolAdministratorRunner)

public:
    explicit ToolAdministratorRunner(std::filesystem::path tool) : tool_(std::move(tool)) {}

    QCoro::Task<std::expected<void, AdministratorFailure>> run(std::string commandLine) override;

    const std::filesystem::path& tool() const { return tool_; }

    // The tool's arguments that run `commandLine` as root.
    virtual QStringList arguments(const std::string& commandLine) const = 0;

    // The text for a prompt that the user dismissed, on every platform.
    static QString promptDismissedMessage();

protected:
    // The message of a run that ended with `exitStatus`, from the tool's standard error; by
    // default the trimmed standard error.
    virtual QString failureMessage(int exitStatus, const QString& standardError) const;
    // The message when the tool itself could not be started.
    virtual QString toolMissingMessage(const QString& startError) const;

private:
    std::filesystem::path tool_;
};

// osascript on macOS, pkexec elsewhere.
std::shared_ptr<AdministratorRunner> makeHostAdministratorRunner();

} // namespace lumivane
