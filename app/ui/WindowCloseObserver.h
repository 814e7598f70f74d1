#pragma once

#include "ApplicationPresence.h"

#include <QObject>
#include <functional>

namespace lumivane::ui {

// Tells whoever asks when any of the application's windows is about to close.
class WindowCloseObserver : public QObject {
    Q_OBJECT

public:
    explicit WindowCloseObserver(std::function<void(const WindowTraits&)> onClose, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const WindowTraits&)> onClose_;
};

} // namespace lumivane::ui
