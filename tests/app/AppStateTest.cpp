/*
 * Tests the application's state and delegate against fakes. It covers SettingsTab's raw values,
 * titles and symbols, and the activation-policy rule that picks accessory or regular. It checks
 * that AppState counts settings-open requests and keeps the tray item in step with the hide-icon
 * preference. For AppDelegate, it checks reading that preference from disk and reacting to closed
 * windows, reopen and open requests. FakeShell records each presentation and each policy change,
 * so every test asserts on what would have been shown rather than on real windows.
 */
#include "AppState.h"

#include "AppDelegate.h"
#include "EventLoopWaiting.h"
#include "FakePrivilegedOperations.h"
#include "FakeServiceControl.h"
#include "FakeShell.h"
#include "FreeLoopbackPort.h"
#include "QtPrinting.h"
#include "TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeShell;

// The entries must be in allCases order. fromRawValue is case-sensitive ("General" is rejected),
// rejects the empty string, and a default-constructed tab is service.
TEST(SettingsTab, PagesInSidebarOrderWithTheirNamesAndSymbols) {
    struct Expected {
        SettingsTab tab;
        std::string_view raw;
        QString title;
        std::string_view symbol;
    };
    const std::vector<Expected> expected{
        {SettingsTab::service, "service", "Service", "bolt.horizontal.circle"},
        {SettingsTab::general, "general", "Settings", "gearshape"},
        {SettingsTab::logs, "logs", "Logs", "doc.text"}};
    ASSERT_EQ(SettingsTab::allCases.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const SettingsTab tab = SettingsTab::allCases[index];
        EXPECT_EQ(tab, expected[index].tab);
        EXPECT_EQ(tab.rawValue(), expected[index].raw);
        EXPECT_EQ(tab.title(), expected[index].title);
        EXPECT_EQ(tab.systemSymbol(), expected[index].symbol);
        EXPECT_EQ(SettingsTab::fromRawValue(expected[index].raw), tab);
    }
    EXPECT_EQ(SettingsTab::fromRawValue("General"), std::nullopt);
    EXPECT_EQ(SettingsTab::fromRawValue(""), std::nullopt);
    EXPECT_EQ(SettingsTab(), SettingsTab::service);
}

// Accessory is chosen only when both arguments are false. Either one being true gives regular.
TEST(ActivationPolicy, AccessoryOnlyWithoutAVisibleSettingsWindowAndWithTheTrayItemShown) {
    EXPECT_EQ(wantedActivationPolicy(false, false), ActivationPolicy::accessory);
    EXPECT_EQ(wantedActivationPolicy(true, false), ActivationPolicy::regular);
    EXPECT_EQ(wantedActivationPolicy(false, true), ActivationPolicy::regular);
    EXPECT_EQ(wantedActivationPolicy(true, true), ActivationPolicy::regular);
}

// All three must hold: canBecomeKey true, level 0, and the title exactly "Lumivane Server" (a
// trailing space already fails).
TEST(ActivationPolicy, OnlyTheSettingsWindowCounts) {
    EXPECT_TRUE(isSettingsWindow({.canBecomeKey = true, .level = 0, .title = "Lumivane Server"}));
    EXPECT_FALSE(isSettingsWindow({.canBecomeKey = true, .level = 0, .title = "Lumivane Server "}));
    EXPECT_FALSE(isSettingsWindow({.canBecomeKey = true, .level = 3, .title = "Lumivane Server"}));
    EXPECT_FALSE(isSettingsWindow({.canBecomeKey = false, .level = 0, .title = "Lumivane Server"}));
}

class AppStateTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory temporary;
    fs::path settingsFile = temporary / "user-settings.json";
    FakeShell fake;

    // Each call builds new view models that read settingsFile afresh. Before writeSettings runs
    // there is no file, so the defaults apply.
    std::unique_ptr<AppState> makeState() const {
        auto settings = std::make_unique<SettingsViewModel>(
            ServiceMonitor(std::make_shared<testing::FakeServiceControl>()),
            LocalAPIClient(testing::freeLoopbackPort(), 2s),
            std::make_unique<testing::FakePrivilegedOperations>(), settingsFile);
        return std::make_unique<AppState>(fake.shell(), std::move(settings),
                                          std::make_unique<LogsViewModel>());
    }
    // Also turns the password on, so a state built afterwards can be checked to have read the
    // whole file.
    void writeSettings(bool hideTrayIcon) const {
        ASSERT_TRUE(
            UserSettingsStore(settingsFile).save({.hideTrayIcon = hideTrayIcon, .apiPasswordEnabled = true}));
    }
};

// With no file, the tray item is shown, the service tab is selected and the request count is 0.
// Building a state presents no window.
TEST_F(AppStateTest, StartsFromTheSettingsFile) {
    const auto shown = makeState();
    EXPECT_TRUE(shown->showMenuBarExtra());
    EXPECT_EQ(shown->selectedSettingsTab(), SettingsTab::service);
    EXPECT_EQ(shown->settingsOpenRequest(), 0);

    writeSettings(true);
    const auto hidden = makeState();
    EXPECT_FALSE(hidden->showMenuBarExtra());
    EXPECT_TRUE(hidden->settingsViewModel().hideTrayIcon());
    EXPECT_TRUE(hidden->settingsViewModel().passwordEnabled());
    EXPECT_TRUE(fake.presentations->empty());
}

// The tab signal fires once, because the second logs request and the tab-less request change
// nothing. Each call still counts one request, emits its signal and adds one presentation.
TEST_F(AppStateTest, EveryOpenRequestCountsAndPresentsTheWindow) {
    const auto state = makeState();
    int tabChanges = 0;
    int requestChanges = 0;
    QObject::connect(state.get(), &AppState::selectedSettingsTabChanged, [&] { ++tabChanges; });
    QObject::connect(state.get(), &AppState::settingsOpenRequestChanged, [&] { ++requestChanges; });

    state->openSettings(SettingsTab::logs);
    state->openSettings(SettingsTab::logs);
    state->openSettings();

    EXPECT_EQ(state->selectedSettingsTab(), SettingsTab::logs);
    EXPECT_EQ(tabChanges, 1);
    EXPECT_EQ(state->settingsOpenRequest(), 3);
    EXPECT_EQ(requestChanges, 3);
    EXPECT_EQ(*fake.presentations, (std::vector<int>{10, 10, 10}));
}

// Although the item was hidden by hand, the preference is still "show", so syncing brings the item
// back and sets accessory. A second sync with nothing changed adds no policy change.
TEST_F(AppStateTest, SyncingBringsTheTrayItemBackAndSetsThePolicyOnlyWhenItChanges) {
    const auto state = makeState();
    state->setShowMenuBarExtra(false); // the user dragged the item out
    fake.windows->settingsWindowVisible = false;
    state->syncMenuBarExtraVisibility();
    EXPECT_TRUE(state->showMenuBarExtra());
    EXPECT_EQ(fake.presence->changes, (std::vector<ActivationPolicy>{ActivationPolicy::accessory}));

    state->syncMenuBarExtraVisibility();
    EXPECT_EQ(fake.presence->changes.size(), 1U);

    // Hiding the item keeps the application reachable from the taskbar.
    state->settingsViewModel().setHideTrayIcon(true);
    // With hideTrayIcon true the item stays hidden, and the policy becomes regular.
    state->syncMenuBarExtraVisibility();
    EXPECT_FALSE(state->showMenuBarExtra());
    EXPECT_EQ(fake.presence->policy, ActivationPolicy::regular);

    state->settingsViewModel().setHideTrayIcon(false);
    // A visible settings window alone keeps the policy regular even with the item shown.
    fake.windows->settingsWindowVisible = true;
    state->updateActivationPolicy();
    EXPECT_EQ(fake.presence->policy, ActivationPolicy::regular);
}

class AppDelegateTest : public AppStateTest {
protected:
    // The delegate reads its own copy of settingsFile, so the tests control it by writing that
    // file.
    AppDelegate delegate{fake.shell(), settingsFile, QString::fromStdString(temporary.path().string())};
};

// With no file the policy is accessory, with hideTrayIcon true it is regular, and an unreadable
// file falls back to accessory like a missing one.
TEST_F(AppDelegateTest, ThePolicyFromDiskFollowsTheHideIconPreference) {
    delegate.updateActivationPolicyFromDisk();
    EXPECT_EQ(fake.presence->policy, ActivationPolicy::accessory);
    writeSettings(true);
    delegate.updateActivationPolicyFromDisk();
    EXPECT_EQ(fake.presence->policy, ActivationPolicy::regular);
    testing::writeFile(settingsFile, "{ not json");
    delegate.updateActivationPolicyFromDisk();
    EXPECT_EQ(fake.presence->policy, ActivationPolicy::accessory);
}

// The close notification arrives while the window still reports visible. The policy therefore
// stays regular until a later pass of the event loop, after the close has completed.
TEST_F(AppDelegateTest, ClosingTheSettingsWindowReturnsToTheTrayOnceItIsGone) {
    fake.windows->settingsWindowVisible = true;
    delegate.updateActivationPolicyFromDisk();
    ASSERT_EQ(fake.presence->policy, ActivationPolicy::regular);

    delegate.handleWindowClosed({.canBecomeKey = true, .level = 0, .title = "Lumivane Server"});
    fake.windows->settingsWindowVisible = false; // the close completes after the notification
    EXPECT_EQ(fake.presence->policy, ActivationPolicy::regular);
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return fake.presence->policy == ActivationPolicy::accessory; }));
}

// A window that cannot become key and is above level 0, or one with another title, is not the
// settings window. Even after 50 ms of events no policy is set.
TEST_F(AppDelegateTest, ClosingAnotherWindowChangesNothing) {
    delegate.handleWindowClosed({.canBecomeKey = false, .level = 8, .title = "Lumivane Server"});
    delegate.handleWindowClosed({.canBecomeKey = true, .level = 0, .title = "Save changes?"});
    testing::processEventsFor(50ms);
    EXPECT_TRUE(fake.presence->changes.empty());
}

// Reopen is always handled, but it presents only when no window is visible. Closing the last
// window never ends the application.
TEST_F(AppDelegateTest, ReopenPresentsOnlyWithoutVisibleWindowsAndClosingNeverQuits) {
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_TRUE(fake.presentations->empty());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(*fake.presentations, (std::vector<int>{10}));
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
}

// The request is deferred rather than presented at once. Nothing appears until the event loop
// runs, and then exactly one presentation appears.
TEST_F(AppDelegateTest, AnOpenSettingsRequestPresentsOnTheNextPassOfTheEventLoop) {
    delegate.handleOpenSettingsRequest();
    EXPECT_TRUE(fake.presentations->empty());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !fake.presentations->empty(); }));
    EXPECT_EQ(*fake.presentations, (std::vector<int>{10}));
}

} // namespace
} // namespace lumivane
