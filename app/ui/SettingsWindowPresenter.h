#pragma once

#include "ApplicationPresence.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace lumivane::ui {

// Every way of opening the settings window ends here: the application becomes a regular
// one, the window is opened and then looked for by its title and brought forward, trying
// again a few times while the window system is still mapping it.
class SettingsWindowPresenter : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds retryDelay{50};

    explicit SettingsWindowPresenter(std::shared_ptr<ApplicationPresence> presence,
                                     QObject* parent = nullptr);

    // What opens the window; without it, the presenter only looks for an open one.
    void setOpenWindowAction(std::function<void()> openWindow);

    // One attempt now and, while the window is not in front, up to `retries` more.
    void present(int retries);

    // Raises and activates the first settings window; true when it is visible.
    static bool bringSettingsWindowToFront();

signals:
    // After each attempt, whether it brought the window forward.
    void attempted(bool presented);

private:
    std::shared_ptr<ApplicationPresence> presence_;
    std::function<void()> openWindow_;
};

} // namespace lumivane::ui
