/*
 * Checks that the service page's install and uninstall buttons follow the probed daemon state and
 * the busy flag, and that its badges show the probed values. Also checks the pure mappings from
 * daemon state and API health to badges, and from version parts to a version line. The page tests
 * use the fixture's settings view model: probeDaemonAs sets the state, and operations->hold keeps
 * a started install unfinished so the model stays busy.
 */
#include "ServicePage.h"

#include "StatusBadge.h"
#include "UiFixture.h"
#include "VersionLine.h"

#include <QPushButton>

namespace lumivane {
namespace {

using testing::awaitTask;
using testing::processEventsUntil;
using ui::Badge;
using ui::Badges;

class ServicePageTest : public testing::UiFixture {};

struct EnablementCase {
    ServiceJobState state;
    bool busy;
    bool installEnabled;
    bool uninstallEnabled;
};

TEST_F(ServicePageTest, ButtonsFollowTheDaemonStateAndTheBusyFlag) {
    // When idle, install is allowed unless the daemon is running, and uninstall unless it is not
    // installed. While busy, both are disabled.
    const EnablementCase cases[] = {
        {ServiceJobState::notInstalled, false, true, false},
        {ServiceJobState::stopped, false, true, true},
        {ServiceJobState::running, false, false, true},
        {ServiceJobState::notInstalled, true, false, false},
        {ServiceJobState::stopped, true, false, false},
        {ServiceJobState::running, true, false, false},
    };
    const ui::ServicePage page(settings());
    for (const EnablementCase& row : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << static_cast<int>(row.state) << " busy " << row.busy);
        probeDaemonAs(row.state);
        // Holding makes the install started below stay in progress, so the button checks see the
        // busy state.
        operations->hold = row.busy;
        if (row.busy) {
            settings().install();
            ASSERT_TRUE(settings().isBusy());
        }
        EXPECT_EQ(page.installButton()->isEnabled(), row.installEnabled);
        EXPECT_EQ(page.uninstallButton()->isEnabled(), row.uninstallEnabled);
        // Releasing and waiting lets each row start idle, so the next row's probe is not taken
        // during a running install.
        operations->release();
        ASSERT_TRUE(processEventsUntil([this] { return !settings().isBusy(); }));
    }
}

TEST_F(ServicePageTest, BadgesShowTheProbedValues) {
    const ui::ServicePage page(settings());
    // The page is already built, so the badges must update from the probe, not only at
    // construction.
    probeDaemonAs(ServiceJobState::stopped);
    EXPECT_EQ(page.daemonBadge()->text(), "Stopped");
    EXPECT_EQ(page.daemonBadge()->badge().symbol, "pause.circle.fill");
    // Nobody listens on the daemon's port: the client's own reason is shown as it is.
    ASSERT_TRUE(settings().apiHealth().errorMessage.has_value());
    // The badge text is the client's error message verbatim, not a generic unreachable text.
    EXPECT_EQ(page.apiBadge()->text(), *settings().apiHealth().errorMessage);
    EXPECT_EQ(page.apiBadge()->badge().symbol, "xmark.circle.fill");
}

TEST(BadgesTest, DaemonBadgeByState) {
    // Grey comes from secondaryColor rather than a fixed value, so it follows the palette.
    const QColor grey = Badges::secondaryColor();
    EXPECT_EQ(Badges::forDaemon(DaemonState::notInstalled),
              (Badge{"exclamationmark.circle.fill", "Not installed", grey}));
    EXPECT_EQ(Badges::forDaemon(DaemonState::stopped),
              (Badge{"pause.circle.fill", "Stopped", QColor(0xff, 0x95, 0)}));
    EXPECT_EQ(Badges::forDaemon(DaemonState::running),
              (Badge{"checkmark.circle.fill", "Running", QColor(0x34, 0xc7, 0x59)}));
}

TEST(BadgesTest, ApiBadgeByHealth) {
    struct Case {
        APIHealth health;
        Badge badge;
    };
    const QColor green(0x34, 0xc7, 0x59);
    const QColor red(0xff, 0x3b, 0x30);
    // An error message replaces the unreachable text. A version is appended with a v prefix. The
    // literal %1 shows the version is inserted as plain text, not used as a format argument.
    const Case cases[] = {
        {{false, std::nullopt, std::nullopt}, {"xmark.circle.fill", "Unreachable", red}},
        {{false, std::nullopt, QString("Connection refused")},
         {"xmark.circle.fill", "Connection refused", red}},
        {{true, std::nullopt, std::nullopt}, {"checkmark.circle.fill", "Reachable", green}},
        {{true, QString("1.2.3 (%1)"), std::nullopt},
         {"checkmark.circle.fill", "Reachable (v1.2.3 (%1))", green}},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(Badges::forApi(row.health), row.badge) << row.badge.text.toStdString();
    }
}

TEST(VersionLineTest, MissingPartsAreEmDashes) {
    // An em dash stands in for a missing version or build; both parentheses and the v prefix stay.
    const QString dash = QStringLiteral("\u2014");
    EXPECT_EQ(ui::VersionLine::text(QString("2.0.0"), QString("abc123")), "Version v2.0.0 (abc123)");
    EXPECT_EQ(ui::VersionLine::text(QString("2.0.0"), std::nullopt), "Version v2.0.0 (" + dash + ")");
    EXPECT_EQ(ui::VersionLine::text(std::nullopt, QString("7")), "Version v" + dash + " (7)");
}

} // namespace
} // namespace lumivane
