/*
 * Checks that installing translations for a locale changes the texts of widgets, view models,
 * runners and per-platform wording, and also Qt's own messages, while English keeps the source
 * texts. Each test first calls ui::installTranslations. The fixture's destructor then unregisters
 * and deletes every translator parented to the application, so the next test starts with none
 * installed.
 */
#include "Localization.h"

#include "EventLoopWaiting.h"
#include "LocalAPIClient.h"
#include "PkexecRunner.h"
#include "PlatformWords.h"
#include "SettingsTab.h"
#include "StatusBadge.h"
#include "UiFixture.h"

#include <QCoreApplication>
#include <QTranslator>
#include <gtest/gtest.h>

namespace lumivane {
namespace {

class LocalizationTest : public ::testing::Test {
protected:
    // Runs after each test. Without it, a German translator left installed would make the English
    // test see German texts.
    ~LocalizationTest() override {
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

TEST_F(LocalizationTest, GermanShipsForTheInterfaceAndTheLogic) {
    ui::installTranslations(QLocale(QLocale::German, QLocale::Germany));
    // A default-constructed health gives the unreachable text, the same key the English test
    // checks.
    EXPECT_EQ(ui::Badges::displayText({}), "Nicht erreichbar");
    EXPECT_EQ(SettingsTab(SettingsTab::general).title(), "Einstellungen");
    EXPECT_EQ(DaemonState(DaemonState::running).title(), QString::fromUtf8("Läuft"));
    // Looks the text up by translation context and source text, as the page's tr would, without
    // building the page.
    EXPECT_EQ(QCoreApplication::translate("lumivane::ui::GeneralPage", "Hide tray icon"),
              QString::fromUtf8("Symbol im Infobereich ausblenden"));
    // Linux desktops and Qt say "Speichern"; "Sichern" is another system's word.
    EXPECT_EQ(QCoreApplication::translate("lumivane::ui::ChangePasswordDialog", "Save"), "Speichern");
    EXPECT_EQ(QCoreApplication::translate("lumivane::ui::StatusBanner", "Copy"), "Kopieren");
    EXPECT_EQ(QCoreApplication::translate("lumivane::ui::LogsPage", "Hide this computer's status checks"),
              "Statusabfragen dieses Computers ausblenden");
    EXPECT_EQ(ToolAdministratorRunner::promptDismissedMessage(),
              QString::fromUtf8(
                  "Die Abfrage des Administratorpassworts wurde abgebrochen. Es wurde nichts geändert."));
    // Only the start is compared, so the rest of the message can change wording without breaking
    // this test.
    EXPECT_TRUE(PkexecRunner::polkitMissingMessage().startsWith(QString::fromUtf8("Administratorrechte")));
    // Each platform's name for its file manager.
    EXPECT_EQ(wordsFor(linuxLayout).revealInFileManagerText(), "In der Dateiverwaltung zeigen");
    EXPECT_EQ(wordsFor(macOSLayout).revealInFileManagerText(), "Im Finder zeigen");
}

// Qt's own texts, such as a refused connection's, come from Qt's translations beside ours.
TEST_F(LocalizationTest, QtsOwnTextsFollowTheLanguageToo) {
    ui::installTranslations(QLocale(QLocale::German, QLocale::Germany));
    // A loopback port with no listener, so the health request fails with a refused connection. Two
    // seconds bounds the wait.
    const LocalAPIClient client(testing::freeLoopbackPort(), std::chrono::seconds(2));
    const APIHealth health = testing::awaitTask(client.health());
    ASSERT_TRUE(health.errorMessage.has_value());
    // Passes only if Qt's catalogue was loaded alongside the application's, since this text is not
    // one of ours.
    EXPECT_EQ(*health.errorMessage, "Verbindung verweigert");
}

TEST_F(LocalizationTest, EnglishKeepsTheKeys) {
    // With English the source strings serve as display texts unchanged.
    ui::installTranslations(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(ui::Badges::displayText({}), "Unreachable");
}

} // namespace
} // namespace lumivane
