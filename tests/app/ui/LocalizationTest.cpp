#include "Localization.h"

#include "SettingsTab.h"
#include "StatusBadge.h"

#include <QCoreApplication>
#include <QTranslator>
#include <gtest/gtest.h>

namespace lumivane {
namespace {

class LocalizationTest : public ::testing::Test {
protected:
    ~LocalizationTest() override {
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

TEST_F(LocalizationTest, GermanShipsForTheInterfaceAndTheLogic) {
    ui::installTranslations(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ui::Badges::displayText({}), "Nicht erreichbar");
    EXPECT_EQ(SettingsTab(SettingsTab::general).title(), "Einstellungen");
    EXPECT_EQ(DaemonState(DaemonState::running).title(), QString::fromUtf8("Läuft"));
}

TEST_F(LocalizationTest, EnglishKeepsTheKeys) {
    ui::installTranslations(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(ui::Badges::displayText({}), "Unreachable");
}

} // namespace
} // namespace lumivane
