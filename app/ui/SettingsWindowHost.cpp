#include "SettingsWindowHost.h"

#include <QPixmapCache>

namespace lumivane::ui {

SettingsWindowHost::SettingsWindowHost(AppState& appState, std::shared_ptr<FileRevealer> revealer,
                                       QObject* parent)
    : QObject(parent), appState_(appState), revealer_(std::move(revealer)) {}

SettingsWindowHost::~SettingsWindowHost() {
    delete window_.release();
}

void SettingsWindowHost::open() {
    if (!window_) {
        window_.reset(new SettingsWindow(appState_, revealer_));
        // Released after the close has run its course; a window opened meanwhile is a new one.
        connect(window_.get(), &SettingsWindow::closed, this, [this] { window_.reset(); });
        // The style's pictures of the window's controls go with it (the cache would also keep
        // waking the application to age them).
        connect(window_.get(), &QObject::destroyed, this, [] { QPixmapCache::clear(); });
    }
    window_->show();
}

} // namespace lumivane::ui
