#pragma once

#include "ApplicationPresence.h"
#include "SingleInstance.h"

#include <QObject>
#include <QString>
#include <filesystem>

namespace lumivane {

// The application-wide reactions: one copy per user, the open-settings message from a later
// copy, the window closing, reopening, and the activation policy between them. The user
// interface forwards the platform's events here. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    static std::filesystem::path currentUserSettingsFile();

    AppDelegate(ApplicationShell shell, std::filesystem::path userSettingsFile = currentUserSettingsFile(),
                QString runtimeDirectory = SingleInstance::defaultRuntimeDirectory(),
                QObject* parent = nullptr);

    // False when another copy runs: it has been asked to open its settings, and the caller
    // quits this copy at once. Otherwise this copy listens for that request and takes the
    // activation policy that user-settings.json calls for.
    bool applicationDidFinishLaunching();

    // A click on the taskbar entry or a new launch while running: brings the settings window
    // forward when no window is visible. Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Closing the last window never quits: the tray item stays.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

    // Brings the settings window forward on the next pass of the event loop; the selected tab
    // stays as it is.
    void handleOpenSettingsRequest();
    // A window is about to close: once it is gone, a settings window's closing may return the
    // application to the tray. Other windows change nothing.
    void handleWindowClosed(const WindowTraits& window);
    // The activation policy with the hide-icon preference read afresh from user-settings.json
    // (a missing or unreadable file counts as shown).
    void updateActivationPolicyFromDisk();

private:
    ApplicationShell shell_;
    std::filesystem::path userSettingsFile_;
    SingleInstance singleInstance_;
};

} // namespace lumivane
