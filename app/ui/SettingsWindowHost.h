#pragma once

#include "FileRevealer.h"
#include "SettingsWindow.h"

#include <QObject>
#include <memory>

namespace lumivane {
class AppState;
}

namespace lumivane::ui {

// The settings window, built when it is opened and let go when it closes: in the tray, the
// application keeps no window (nor its pages, pictures and fonts) that it does not show.
class SettingsWindowHost : public QObject {
    Q_OBJECT

public:
    SettingsWindowHost(AppState& appState, std::shared_ptr<FileRevealer> revealer, QObject* parent = nullptr);
    ~SettingsWindowHost() override;

    // Shows the window, building it first when there is none.
    void open();
    // The open window, or null.
    SettingsWindow* window() const { return window_.get(); }

private:
    struct DeleteLater {
        void operator()(SettingsWindow* window) const { window->deleteLater(); }
    };

    AppState& appState_;
    std::shared_ptr<FileRevealer> revealer_;
    std::unique_ptr<SettingsWindow, DeleteLater> window_;
};

} // namespace lumivane::ui
