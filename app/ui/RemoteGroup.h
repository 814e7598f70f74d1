#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace lumivane {
class RemoteActivity;
class RemotePairing;
class SettingsViewModel;
} // namespace lumivane

namespace lumivane::ui {

// The Service page's "Remote" group: where a phone opens the web remote (the addresses, and a
// QR code of the one chosen in their list, the first at the start), the certificate's
// fingerprint to compare with the browser's, and, while the API has no password, a plain
// notice that remote control is off, with the way to set one.
class RemoteGroup : public QGroupBox {
    Q_OBJECT

public:
    static constexpr int qrModuleSize = 3;

    // `showPasswordSettings` leads to the page where the password is switched on.
    RemoteGroup(const RemotePairing& pairing, RemoteActivity& activity, SettingsViewModel& settings,
                std::function<void()> showPasswordSettings, QWidget* parent = nullptr);

    // Reads the addresses and the fingerprint again (the daemon makes its certificate when it
    // first starts; the machine's networks change).
    void refresh();

    QListWidget* addressList() const { return addresses_; }
    QLabel* fingerprint() const { return fingerprint_; }
    QLabel* qrCode() const { return qrCode_; }
    // The URL the QR code holds; empty without one.
    const QString& qrCodeText() const { return qrCodeText_; }
    QWidget* warning() const { return warning_; }
    QPushButton* setPasswordButton() const { return setPassword_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showProtection();
    void showQrCode(const QString& url);

    const RemotePairing& pairing_;
    RemoteActivity& activity_;
    SettingsViewModel& settings_;
    QListWidget* addresses_;
    QLabel* fingerprint_;
    QLabel* qrCode_;
    QString qrCodeText_;
    QWidget* warning_;
    QPushButton* setPassword_;
};

} // namespace lumivane::ui
