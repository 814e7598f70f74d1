#pragma once

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

namespace lumivane {
class SettingsViewModel;
}

namespace lumivane::ui {

class RemoteGroup;
class StatusBadge;

// Whether the daemon is installed and running and whether its API answers, with the buttons
// that install and remove it, and below them, when given, the "Remote" group. Everything shown
// comes from the settings view model (and the group's own sources). The page scrolls when the
// window is smaller than it.
class ServicePage : public QWidget {
    Q_OBJECT

public:
    explicit ServicePage(SettingsViewModel& viewModel, RemoteGroup* remoteGroup = nullptr,
                         QWidget* parent = nullptr);

    QPushButton* installButton() const { return install_; }
    QPushButton* uninstallButton() const { return uninstall_; }
    StatusBadge* daemonBadge() const { return daemonBadge_; }
    StatusBadge* apiBadge() const { return apiBadge_; }
    RemoteGroup* remoteGroup() const { return remoteGroup_; }

    QSize sizeHint() const override;

private:
    void showState();

    SettingsViewModel& viewModel_;
    StatusBadge* daemonBadge_;
    StatusBadge* apiBadge_;
    QPushButton* install_;
    QPushButton* uninstall_;
    RemoteGroup* remoteGroup_;
    QScrollArea* scroll_ = nullptr;
};

} // namespace lumivane::ui
