// The control application's logic without its window, for the real-system stage
// (scripts/system-test.sh): the production collaborators (the host's systemctl, the daemon's
// API on 127.0.0.1, the privileged helper's socket, polkit's administrator prompt) acting on
// the bundle named on the command line, as the settings window's buttons would.
//
//   lvs-system-app <bundle> install | uninstall | state | save-password <password>
//
// Prints the status line the window would show, then the daemon's state; exits 0 when the
// operation reported success.

#include "AdminShellInstaller.h"
#include "AdministratorRunner.h"
#include "AppDelegate.h"
#include "HelperRegistration.h"
#include "PrivilegedHelperClient.h"
#include "SettingsViewModel.h"
#include "lumivane/Constants.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <cstdio>
#include <string_view>

using namespace lumivane;

namespace {

int usage() {
    std::fputs("usage: lvs-system-app <bundle> install | uninstall | state | save-password <password>\n",
               stderr);
    return 2;
}

std::unique_ptr<SettingsViewModel> makeModel(const std::filesystem::path& bundle) {
    const auto runner = makeHostAdministratorRunner();
    const std::string_view socket = hostLayout().helperSocketPath;
    auto client = std::make_unique<PrivilegedHelperClient>(
        bundle, makeHostHelperRegistration(bundle, runner),
        std::make_shared<AdminShellInstaller>(bundle, runner),
        QString::fromUtf8(socket.data(), static_cast<qsizetype>(socket.size())));
    return std::make_unique<SettingsViewModel>(
        ServiceMonitor(), LocalAPIClient(AppConstants::port, SettingsViewModel::apiTimeout),
        std::move(client), AppDelegate::currentUserSettingsFile());
}

QCoro::Task<bool> perform(SettingsViewModel& model, std::string_view operation, const QString& password) {
    if (operation == "install") {
        co_await model.install();
        co_return model.statusMessage() == SettingsViewModel::tr("Service installed.");
    }
    if (operation == "uninstall") {
        co_await model.uninstall();
        co_return model.statusMessage() == SettingsViewModel::tr("Service uninstalled.");
    }
    if (operation == "save-password") {
        model.assignPasswordEnabled(true);
        model.setPassword(password);
        const bool saved = co_await model.savePassword();
        co_return saved;
    }
    co_await model.refreshStatus();
    co_return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        return usage();
    }
    const std::string operation = arguments[2].toStdString();
    const bool takesPassword = operation == "save-password";
    if (arguments.size() != (takesPassword ? 4 : 3) ||
        (!takesPassword && operation != "install" && operation != "uninstall" && operation != "state")) {
        return usage();
    }
    const auto model = makeModel(QFile::encodeName(arguments[1]).toStdString());
    const bool succeeded =
        QCoro::waitFor(perform(*model, operation, takesPassword ? arguments[3] : QString()));
    std::printf("%s\n%s\n", model->statusMessage().toUtf8().constData(),
                std::string(model->daemonState().rawValue()).c_str());
    return succeeded ? 0 : 1;
}
