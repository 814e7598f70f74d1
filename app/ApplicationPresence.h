#pragma once

// How the application shows itself, and how it finds and brings forward its settings window.
// The user interface implements these ports; the logic here decides.

#include <QString>
#include <functional>
#include <memory>
#include <string_view>

namespace lumivane {

// Regular: an ordinary application with a taskbar (Dock) entry. Accessory: only the tray
// (menu-bar) item. The values are those of the macOS activation policies.
enum class ActivationPolicy : int { regular = 0, accessory = 1 };

//
// Linux backend (WindowPresence, in the user interface): the settings window's taskbar
// entry, which is all the presence a tray application has there.
//
// macOS backend (not written here: it needs AppKit from the Apple SDK). activationPolicy()
// reads `[NSApp activationPolicy]`; setActivationPolicy() calls `[NSApp
// setActivationPolicy:]` with NSApplicationActivationPolicyRegular (0) or
// NSApplicationActivationPolicyAccessory (1), the values of ActivationPolicy, on the main
// thread. Presenting the settings window then calls `[NSApp activate]` after switching to
// regular. The window queries walk `[NSApp windows]` and read each window's
// `canBecomeKeyWindow`, `level` and `title` into WindowTraits.
class ApplicationPresence {
public:
    virtual ~ApplicationPresence() = default;
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
};

// What the settings window is: the application's display name as title, at the normal window
// level, able to take keyboard focus. Panels and alerts fail one of these.
inline constexpr std::string_view settingsWindowTitle = "Lumivane Server";
inline constexpr int normalWindowLevel = 0;

struct WindowTraits {
    bool canBecomeKey = false;
    int level = normalWindowLevel;
    QString title;
};

bool isSettingsWindow(const WindowTraits& window);

class SettingsWindowQuery {
public:
    virtual ~SettingsWindowQuery() = default;
    // Whether one of the application's windows is a settings window and visible.
    virtual bool hasVisibleSettingsWindow() const = 0;
};

// Brings the settings window forward, trying again `retries` times while the toolkit is still
// opening it.
using SettingsWindowPresenter = std::function<void(int retries)>;
inline constexpr int settingsWindowPresenterRetries = 10;

// What the application-wide logic needs from the user interface.
struct ApplicationShell {
    std::shared_ptr<ApplicationPresence> presence;
    std::shared_ptr<const SettingsWindowQuery> windows;
    SettingsWindowPresenter presentSettingsWindow;
};

// Accessory only while no settings window is visible and the tray item is shown; otherwise
// regular, so that a user who hid the tray item can still reach the application.
ActivationPolicy wantedActivationPolicy(bool settingsWindowVisible, bool hideTrayIcon);

// Sets the wanted policy when it differs from the current one.
void updateActivationPolicy(const ApplicationShell& shell, bool hideTrayIcon);

} // namespace lumivane
