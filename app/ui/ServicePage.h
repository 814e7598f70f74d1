#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace lumivane {
class SettingsViewModel;
}

namespace lumivane::ui {

class StatusBadge;

// Whether the daemon is installed and running and whether its API answers, with the buttons
// that install and remove it. Everything shown comes from the settings view model.
class ServicePage : public QWidget {
    Q_OBJECT

public:
    explicit ServicePage(SettingsViewModel& viewModel, QWidget* parent = nullptr);

    QPushButton* installButton() const { return install_; }
    QPushButton* uninstallButton() const { return uninstall_; }
    StatusBadge* daemonBadge() const { return daemonBadge_; }
    StatusBadge* apiBadge() const { return apiBadge_; }

private:
    void showState();

    SettingsViewModel& viewModel_;
    StatusBadge* daemonBadge_;
    StatusBadge* apiBadge_;
    QPushButton* install_;
    QPushButton* uninstall_;
};

} // namespace lumivane::ui
