/*
 * Tells a settings window from other windows, and picks and applies the activation policy from
 * window visibility and the tray preference.
 */
#include "ApplicationPresence.h"

namespace lumivane {

bool isSettingsWindow(const WindowTraits& window) {
    return window.canBecomeKey && window.level == normalWindowLevel &&
           window.title ==
               QLatin1String(settingsWindowTitle.data(), static_cast<qsizetype>(settingsWindowTitle.size()));
}

ActivationPolicy wantedActivationPolicy(bool settingsWindowVisible, bool hideTrayIcon) {
    // Example: window hidden and tray shown gives accessory; a visible window or a hidden tray
    // item gives regular.
    return !settingsWindowVisible && !hideTrayIcon ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

void updateActivationPolicy(const ApplicationShell& shell, bool hideTrayIcon) {
    const ActivationPolicy wanted =
        wantedActivationPolicy(shell.windows->hasVisibleSettingsWindow(), hideTrayIcon);
    // Sets the policy only when it differs, so repeated calls make no platform call.
    if (shell.presence->activationPolicy() != wanted) {
        shell.presence->setActivationPolicy(wanted);
    }
}

} // namespace lumivane
