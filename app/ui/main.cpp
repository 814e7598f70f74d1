// Lumivane Server: the tray application that installs, removes and watches the remote-control
// daemon. One copy runs per user; a later copy asks it to open its settings and quits.

#include "AppDelegate.h"
#include "AppState.h"
#include "DaemonJobWatcher.h"
#include "Localization.h"
#include "MenuBarExtra.h"
#include "PendingActionNotifier.h"
#include "SettingsWindowHost.h"
#include "SettingsWindowPresenter.h"
#include "Symbols.h"
#include "WidgetWindows.h"
#include "WindowCloseObserver.h"
#include "WindowPresence.h"

#include <QApplication>
#include <QSettings>
#include <memory>

using namespace lumivane;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lumivane-server"));
    QApplication::setApplicationVersion(QStringLiteral(LVS_APP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lumivane-server"));
    // Closing the settings window leaves the tray item; only "Exit" ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ui::applicationIcon());
    ui::installTranslations(QLocale());

    auto presence = std::make_shared<ui::WindowPresence>();
    ui::SettingsWindowPresenter presenter(presence);
    const ApplicationShell shell{.presence = presence,
                                 .windows = std::make_shared<ui::WidgetSettingsWindowQuery>(),
                                 .presentSettingsWindow = [&presenter](int retries) {
                                     presenter.present(retries);
                                 }};

    AppDelegate delegate(shell);
    if (!delegate.applicationDidFinishLaunching()) {
        return 0;
    }

    AppState appState(shell);
    // The settings window's place and size outlive the run, in a file of the user's own
    // (~/.config/lumivane-server/window.conf), apart from the settings the daemon's side reads.
    QSettings windowPreferences(QSettings::NativeFormat, QSettings::UserScope,
                                QStringLiteral("lumivane-server"), QStringLiteral("window"));
    const QString geometryKey = QStringLiteral("settingsWindow/geometry");
    appState.setSettingsWindowGeometry(windowPreferences.value(geometryKey).toByteArray());
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&] { windowPreferences.setValue(geometryKey, appState.settingsWindowGeometry()); });
    ui::SettingsWindowHost settingsWindow(appState, ui::makeDesktopFileRevealer());
    presenter.setOpenWindowAction([&settingsWindow] { settingsWindow.open(); });
    const ui::WindowCloseObserver closeObserver(
        [&delegate](const WindowTraits& window) { delegate.handleWindowClosed(window); });

    const ui::MenuBarExtra menuBarExtra(appState);
    // The shown state follows the daemon's job as the service manager announces its changes.
    const std::unique_ptr<DaemonJobWatcher> jobWatcher = makeHostDaemonJobWatcher();
    QObject::connect(jobWatcher.get(), &DaemonJobWatcher::changed, &appState.settingsViewModel(),
                     &SettingsViewModel::refreshDaemonState);
    // Remote activity reaches the desktop: the daemon pushes it over its local channel.
    const ui::PendingActionNotifier notifier(appState.remoteActivity());
    appState.remoteActivity().start();
    // Without a tray item (hidden, or no tray on this desktop) the window is the way in.
    if (!menuBarExtra.isShown()) {
        presenter.present(settingsWindowPresenterRetries);
    }
    return QApplication::exec();
}
