// The Service page's Remote group: the addresses a phone can use, the certificate's fingerprint,
// a QR code a scanner reads back (zbarimg), and the warning while the API has no password.

#include "RemoteGroup.h"

#include "FakeLocalChannel.h"
#include "QrCode.h"
#include "UiFixture.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <fstream>

namespace lumivane {
namespace {

using testing::processEventsUntil;

// Reads each row's text in order, including the single placeholder row shown when there is no
// address.
QStringList shownAddresses(const QListWidget& list) {
    QStringList texts;
    for (int row = 0; row < list.count(); ++row) {
        texts << list.item(row)->text();
    }
    return texts;
}

class RemoteGroupTest : public testing::UiFixture {
protected:
    // Builds a group on the fixture's pairing, activity and settings. The callback selects the
    // general settings tab, which the set-password test checks after clicking.
    std::unique_ptr<ui::RemoteGroup> makeGroup() {
        return std::make_unique<ui::RemoteGroup>(appState->remotePairing(), appState->remoteActivity(),
                                                 settings(),
                                                 [this] { appState->openSettings(SettingsTab::general); });
    }

    // Overwrites the fingerprint file with one line; the group only rereads it on refresh.
    void writeFingerprint(const std::string& text) { std::ofstream(fingerprintFile) << text << '\n'; }

    // What a scanner reads from the image, or why it read nothing.
    std::string scanned(const QImage& image) {
        // Returns a reason instead of failing, so a mismatch in EXPECT_EQ shows why nothing was
        // read.
        const auto zbarimg = QStandardPaths::findExecutable("zbarimg");
        if (zbarimg.isEmpty()) {
            return "zbarimg is missing (Debian package zbar-tools; scripts/install-deps.sh installs it)";
        }
        const QString file = QString::fromStdString((directory.path() / "qr.png").string());
        if (!image.save(file)) {
            return "cannot save the image";
        }
        QProcess scanner;
        // --raw prints only the decoded data, without the symbology prefix, and -q silences the
        // status summary.
        scanner.start(zbarimg, {"--raw", "-q", file});
        // Waits at most sixty seconds, so a hung scanner fails the comparison instead of stalling
        // the test run.
        if (!scanner.waitForFinished(60000)) {
            return "zbarimg did not finish";
        }
        // trimmed drops the line feed the scanner prints after the data.
        return scanner.readAllStandardOutput().trimmed().toStdString();
    }
};

TEST(RemotePairingTest, AddressesAreThePublishedNameThenEachAddressWithTheTlsPort) {
    struct Case {
        QString localName;
        QList<QHostAddress> addresses;
        QStringList urls;
    };
    const QHostAddress lan("192.168.1.20");
    // Each case shows a rule: an IPv6 address is bracketed; the name is lower-cased; an empty name
    // leaves only addresses; a duplicate address gives one URL; an underscore or a name outside
    // .local is dropped; no input gives an empty list.
    const Case cases[] = {
        {"desk.local",
         {lan, QHostAddress("fd00::5")},
         {"https://desk.local:5155/", "https://192.168.1.20:5155/", "https://[fd00::5]:5155/"}},
        // The name the responder settled on, in lower case.
        {"Desk-2.local", {lan}, {"https://desk-2.local:5155/", "https://192.168.1.20:5155/"}},
        // Nothing publishes a name: only the addresses, which need no name service.
        {"", {lan}, {"https://192.168.1.20:5155/"}},
        // Names a browser cannot be given as they stand are left out.
        {"my_desk.local", {lan, lan}, {"https://192.168.1.20:5155/"}},
        {"desk.example.org", {lan}, {"https://192.168.1.20:5155/"}},
        {"", {}, {}},
    };
    // Each case gets a fresh pairing whose sources capture that row by reference and return its
    // name and addresses.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.localName.toStdString());
        const RemotePairing pairing(RemotePairing::Sources{.localName = [&row] { return row.localName; },
                                                           .addresses =
                                                               [&row] {
                                                                   return row.addresses;
                                                               }});
        EXPECT_EQ(pairing.addresses(), row.urls);
    }
}

// Runs against the real host's interfaces, so on a host with none it passes without checking
// anything.
TEST(RemotePairingTest, TheHostsAddressesLeaveOutLoopbackAndLinkLocal) {
    for (const QHostAddress& address : RemotePairing::lanAddresses()) {
        EXPECT_FALSE(address.isLoopback()) << address.toString().toStdString();
        EXPECT_FALSE(address.isLinkLocal()) << address.toString().toStdString();
    }
}

TEST_F(RemoteGroupTest, ShowsTheAddressesOneALineAndReadsThemAgainWhenShown) {
    hostAddresses.push_back(QHostAddress("10.0.0.7"));
    const auto group = makeGroup();
    EXPECT_EQ(
        shownAddresses(*group->addressList()),
        (QStringList{"https://desk.local:5155/", "https://192.168.1.20:5155/", "https://10.0.0.7:5155/"}));
    // Sources are emptied after construction. Showing the group rereads them, giving the
    // placeholder row, no QR text and a null pixmap.
    localName.clear();
    hostAddresses.clear();
    group->show();
    EXPECT_EQ(shownAddresses(*group->addressList()), QStringList{"This computer has no network address."});
    EXPECT_TRUE(group->qrCodeText().isEmpty());
    EXPECT_TRUE(group->qrCode()->pixmap().isNull());
}

TEST_F(RemoteGroupTest, ShowsTheCertificatesFingerprintOnlyWhenTheDaemonPublishedOne) {
    // A well-formed fingerprint as the group expects to find it in the file.
    const std::string fingerprint = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                                    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
    const auto group = makeGroup();
    // Shown whenever the file holds no valid fingerprint.
    const QString none = "None yet: the daemon makes its certificate when it first starts.";
    EXPECT_EQ(group->fingerprint()->text(), none);
    writeFingerprint(fingerprint);
    group->refresh();
    // In four lines of eight bytes.
    EXPECT_EQ(group->fingerprint()->text(), "AB:CD:EF:01:23:45:67:89\nAB:CD:EF:01:23:45:67:89\n"
                                            "00:11:22:33:44:55:66:77\n88:99:AA:BB:CC:DD:EE:FF");
    // Anything else in the file is not shown as a fingerprint.
    for (const std::string& wrong : {fingerprint.substr(3), std::string("not a fingerprint"),
                                     fingerprint.substr(0, fingerprint.size() - 2) + "ff"}) {
        writeFingerprint(wrong);
        group->refresh();
        EXPECT_EQ(group->fingerprint()->text(), none) << wrong;
    }
}

TEST_F(RemoteGroupTest, TheQrCodeHoldsTheFirstAddressAndAScannerReadsIt) {
    const auto group = makeGroup();
    // With a name published, the name's URL comes first and is the default choice.
    EXPECT_EQ(group->qrCodeText(), "https://desk.local:5155/");
    ASSERT_FALSE(group->qrCode()->pixmap().isNull());
    // The pixmap is saved as PNG and scanned; equality proves the image really encodes the text.
    EXPECT_EQ(scanned(group->qrCode()->pixmap().toImage()), "https://desk.local:5155/");
    // While no name is published, the first address.
    localName.clear();
    group->refresh();
    EXPECT_EQ(scanned(group->qrCode()->pixmap().toImage()), "https://192.168.1.20:5155/");
}

TEST_F(RemoteGroupTest, ChoosingAnAddressShowsItsQrCodeAndTheChoiceOutlivesARefresh) {
    hostAddresses.push_back(QHostAddress("10.0.0.7"));
    const auto group = makeGroup();
    group->show();
    group->addressList()->setCurrentRow(2);
    EXPECT_EQ(group->qrCodeText(), "https://10.0.0.7:5155/");
    EXPECT_EQ(scanned(group->qrCode()->pixmap().toImage()), "https://10.0.0.7:5155/");
    // The chosen address is still listed after the refresh, so it stays chosen.
    group->refresh();
    EXPECT_EQ(group->qrCodeText(), "https://10.0.0.7:5155/");
    // The chosen address gone, the first one again.
    hostAddresses.removeLast();
    group->refresh();
    EXPECT_EQ(group->qrCodeText(), "https://desk.local:5155/");
}

TEST(QrCodeTest, TextTooLongForAQrCodeGivesNoImage) {
    EXPECT_FALSE(ui::qrCodeImage("https://desk.local:5155/", 4).isNull());
    // A 4000-byte text is too long for a QR code, and the function reports that with a null image.
    EXPECT_TRUE(ui::qrCodeImage(QByteArray(4000, 'a'), 4).isNull());
}

TEST_F(RemoteGroupTest, WarnsOnlyWhileTheApiHasNoPassword) {
    struct Case {
        const char* what;
        ServiceJobState daemon;
        bool savedPasswordEnabled;
        std::optional<bool> daemonSaysProtected;
        bool warned;
    };
    // The saved setting decides only until the daemon reports its protection state; after that the
    // daemon's report wins. With nothing installed there is never a warning.
    const Case cases[] = {
        {"no daemon to control", ServiceJobState::notInstalled, false, std::nullopt, false},
        {"installed, no password saved", ServiceJobState::stopped, false, std::nullopt, true},
        {"installed, password saved", ServiceJobState::stopped, true, std::nullopt, false},
        {"the daemon's word over the saved one: open", ServiceJobState::running, true, false, true},
        {"the daemon's word over the saved one: protected", ServiceJobState::running, false, true, false},
    };
    // A fake daemon on the fixture's socket. It only listens once the first case that needs the
    // daemon's report arrives.
    testing::FakeLocalChannel daemon(localSocket);
    const auto group = makeGroup();
    group->show();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        probeDaemonAs(row.daemon);
        settings().assignPasswordEnabled(row.savedPasswordEnabled);
        // The first three cases skip the channel, so they run before any connection exists.
        if (row.daemonSaysProtected) {
            daemon.activity.protectionActive = *row.daemonSaysProtected;
            // Connects on the first reporting case and pushes new activity on later ones.
            if (appState->remoteActivity().isConnected()) {
                daemon.push(daemon.activity);
            } else {
                ASSERT_TRUE(daemon.listen());
                appState->remoteActivity().start();
            }
            // The report arrives asynchronously, so this waits until the activity model holds the
            // expected value.
            ASSERT_TRUE(processEventsUntil([this, &row] {
                return appState->remoteActivity().protectionActive() == row.daemonSaysProtected;
            }));
        }
        EXPECT_EQ(group->warning()->isVisible(), row.warned);
    }
    // Without a password the daemon takes no remote control at all: the row says so, and does
    // not suggest that the network may control the computer.
    const auto* text = group->warning()->findChild<QLabel*>(QStringLiteral("remoteWarning"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("Remote control is off until a password is set")))
        << text->text().toStdString();

    // The click runs the callback given in makeGroup, which selects the general tab and presents
    // the settings window once.
    group->setPasswordButton()->click();
    EXPECT_EQ(appState->selectedSettingsTab(), SettingsTab::general);
    EXPECT_EQ(presentations, 1);
}

} // namespace
} // namespace lumivane
