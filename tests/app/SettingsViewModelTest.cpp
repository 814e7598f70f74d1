/*
 * Tests SettingsViewModel against fakes. FakeServiceControl answers a set state and records when
 * it was probed. FakePrivilegedOperations is owned by the model, answers a set result, and can be
 * held on a gate. The LocalAPIClient targets a free loopback port, so API health always comes out
 * unreachable. The settings file lives in a fresh temporary directory. The fixture turns every
 * change notification into text carrying the value after the change, so tests compare the exact
 * order of notifications. The tests cover install and uninstall messages and busy state, password
 * checks, hashing and saving, settings persistence, and the timing and stopping of the polling
 * loop.
 */
#include "SettingsViewModel.h"

#include "EventLoopWaiting.h"
#include "FakePrivilegedOperations.h"
#include "FakeServiceControl.h"
#include "FreeLoopbackPort.h"
#include "QtPrinting.h"
#include "TemporaryDirectory.h"
#include "lumivane/PasswordHasher.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::awaitTask;
using testing::FakePrivilegedOperations;
using testing::FakeServiceControl;
using testing::processEventsFor;
using testing::processEventsUntil;

// Builds the error form of an operation result, for assigning to operations->result.
PrivilegedOperationResult failure(PrivilegedOperationError error) {
    return std::unexpected(std::move(error));
}

class SettingsViewModelTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory temporary;
    // The folders above this file do not exist at first. Tests use fs::exists to tell whether any
    // save wrote the file.
    fs::path settingsFile = temporary / "config/lumivane-server/user-settings.json";
    // Kept as shared_ptr so the test can still set state and read probe times after handing it to
    // ServiceMonitor.
    std::shared_ptr<FakeServiceControl> serviceControl = std::make_shared<FakeServiceControl>();
    // The pointer stays valid only while model holds its operations object. makeModel resets it
    // for each new model.
    FakePrivilegedOperations* operations = nullptr; // owned by the model
    std::unique_ptr<SettingsViewModel> model;
    // Every notification, in order, with the field's value after it.
    std::vector<QString> events;

    // Every test starts with a model using a 4 s interval. The polling tests rebuild it with a
    // shorter one.
    void SetUp() override { makeModel(4s); }

    // The pointer is taken before the unique_ptr is moved into the model, because after the move
    // fakeOperations is empty. Assigning a new model destroys the old one along with its
    // connections, and events is cleared so only the new model's notifications are recorded.
    void makeModel(std::chrono::milliseconds pollInterval) {
        auto fakeOperations = std::make_unique<FakePrivilegedOperations>();
        operations = fakeOperations.get();
        model = std::make_unique<SettingsViewModel>(ServiceMonitor(serviceControl),
                                                    LocalAPIClient(testing::freeLoopbackPort(), 2s),
                                                    std::move(fakeOperations), settingsFile, pollInterval);
        events.clear();
        // Each slot calls describe on the model at the moment the signal fires, so the recorded
        // text holds the value after the change. Example: "isBusy on".
        auto record = [this](auto signal, auto describe) {
            QObject::connect(model.get(), signal, [this, describe] { events.push_back(describe(*model)); });
        };
        record(&SettingsViewModel::daemonStateChanged,
               [](const SettingsViewModel& m) { return "daemonState " + m.daemonState().title(); });
        record(&SettingsViewModel::apiHealthChanged, [](const SettingsViewModel& m) {
            return QStringLiteral("apiHealth ") + (m.apiHealth().isReachable ? "reachable" : "unreachable");
        });
        record(&SettingsViewModel::passwordEnabledChanged, [](const SettingsViewModel& m) {
            return QStringLiteral("passwordEnabled ") + (m.passwordEnabled() ? "on" : "off");
        });
        record(&SettingsViewModel::passwordChanged,
               [](const SettingsViewModel& m) { return "password " + m.password(); });
        record(&SettingsViewModel::hideTrayIconChanged, [](const SettingsViewModel& m) {
            return QStringLiteral("hideTrayIcon ") + (m.hideTrayIcon() ? "on" : "off");
        });
        record(&SettingsViewModel::statusMessageChanged,
               [](const SettingsViewModel& m) { return "statusMessage " + m.statusMessage(); });
        record(&SettingsViewModel::isBusyChanged, [](const SettingsViewModel& m) {
            return QStringLiteral("isBusy ") + (m.isBusy() ? "on" : "off");
        });
        record(&SettingsViewModel::pollTaskChanged, [](const SettingsViewModel& m) {
            return QStringLiteral("pollTask ") + (m.isPolling() ? "running" : "none");
        });
    }

    // An ASSERT in a void helper returns only from the helper. The calling test carries on, but it
    // is marked failed.
    void writeSettings(const UserSettings& settings) const {
        ASSERT_TRUE(UserSettingsStore(settingsFile).save(settings));
    }
    // A new store each time, so the result is what is on disk and not anything cached.
    UserSettings savedSettings() const { return UserSettingsStore(settingsFile).load(); }
};

// Building the model does not read the file, so every field starts at its default.
// reloadUserSettings reads the file, and it does not probe the service.
TEST_F(SettingsViewModelTest, StartsEmptyAndReadsTheSettingsFileOnlyWhenAskedTo) {
    writeSettings({.hideTrayIcon = true, .apiPasswordEnabled = true});
    makeModel(4s);
    EXPECT_EQ(model->daemonState(), DaemonState::notInstalled);
    EXPECT_EQ(model->apiHealth(), APIHealth{});
    EXPECT_FALSE(model->passwordEnabled());
    EXPECT_FALSE(model->hideTrayIcon());
    EXPECT_FALSE(model->isBusy());
    EXPECT_FALSE(model->isPolling());
    EXPECT_EQ(model->statusMessage(), "");

    model->reloadUserSettings();
    EXPECT_TRUE(model->passwordEnabled());
    EXPECT_TRUE(model->hideTrayIcon());
    EXPECT_TRUE(serviceControl->probeTimes.empty());
}

// The order shows that busy stays on until the probe has run. First the status message, then the
// daemon state from the fake, then API health (unreachable, since nothing listens on the port),
// and only then busy off. The probe runs exactly once.
TEST_F(SettingsViewModelTest, ASuccessfulInstallStaysBusyUntilTheProbesHaveRun) {
    serviceControl->state = ServiceJobState::running;
    awaitTask(model->install());
    EXPECT_EQ(operations->calls, (std::vector<std::string>{"install"}));
    EXPECT_EQ(events, (std::vector<QString>{"isBusy on", "statusMessage Service installed.",
                                            "daemonState Running", "apiHealth unreachable", "isBusy off"}));
    EXPECT_EQ(serviceControl->probeTimes.size(), 1U);
}

// A failed operation shows its error text and skips the probes, so there are no daemonState or
// apiHealth events. The second half shows that a connection failure has its own fixed wording.
TEST_F(SettingsViewModelTest, AFailedOperationShowsItsErrorWithoutProbing) {
    operations->result =
        failure({PrivilegedHelperClientError::helperError("Missing bundled resource: MediaRemoteAdapter")});
    awaitTask(model->install());
    EXPECT_EQ(events,
              (std::vector<QString>{"isBusy on", "statusMessage Missing bundled resource: MediaRemoteAdapter",
                                    "isBusy off"}));

    operations->result = failure({PrivilegedHelperClientError::connectionFailed()});
    awaitTask(model->uninstall());
    EXPECT_EQ(model->statusMessage(), "Could not connect to the privileged helper.");
    EXPECT_TRUE(serviceControl->probeTimes.empty());
    EXPECT_FALSE(model->isBusy());
}

// The second uninstall ends with the same message, so only the busy pair is emitted. Setting each
// field to the value it already holds emits nothing.
TEST_F(SettingsViewModelTest, ARepeatedOutcomeDoesNotNotifyAgain) {
    awaitTask(model->uninstall());
    events.clear();
    awaitTask(model->uninstall());
    EXPECT_EQ(model->statusMessage(), "Service uninstalled.");
    EXPECT_EQ(events, (std::vector<QString>{"isBusy on", "isBusy off"}));

    model->setPassword(model->password());
    model->assignPasswordEnabled(model->passwordEnabled());
    model->setHideTrayIcon(model->hideTrayIcon());
    EXPECT_EQ(events, (std::vector<QString>{"isBusy on", "isBusy off"}));
}

// With hold set, the operation waits on the gate. install() is started but not awaited, and the
// model is already busy when it returns. Cancelling the gate lets the operation answer, and busy
// clears once events are processed.
TEST_F(SettingsViewModelTest, IsBusyWhileTheOperationWaits) {
    operations->hold = true;
    auto install = model->install();
    EXPECT_TRUE(model->isBusy());
    processEventsFor(50ms);
    EXPECT_TRUE(model->isBusy());
    operations->gate->cancel();
    ASSERT_TRUE(processEventsUntil([&] { return !model->isBusy(); }));
    EXPECT_EQ(model->statusMessage(), "Service installed.");
}

// The gate is copied first because the fake dies with the model. The coroutine awaits install()
// while the model is destroyed. After the gate opens, finished shows that the whole chain ran to
// its end without the model.
TEST_F(SettingsViewModelTest, AnOperationThatOutlivesTheModelLeavesItAlone) {
    operations->hold = true;
    const auto gate = operations->gate;
    bool finished = false;
    [](SettingsViewModel& target, bool& done) -> QCoro::Task<> {
        co_await target.install();
        done = true;
    }(*model, finished);
    model.reset();
    gate->cancel();
    EXPECT_TRUE(processEventsUntil([&] { return finished; }));
}

// Four characters is the minimum. A shorter password is refused before busy is set, before any
// operation runs and before the file is written. What was typed and the switch are both kept.
TEST_F(SettingsViewModelTest, ATooShortPasswordIsRefusedBeforeAnythingIsSent) {
    model->assignPasswordEnabled(true);
    model->setPassword("abc");
    EXPECT_FALSE(awaitTask(model->savePassword()));
    EXPECT_EQ(model->statusMessage(), "Password must be at least 4 characters.");
    EXPECT_EQ(model->password(), "abc");
    EXPECT_TRUE(model->passwordEnabled());
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(operations->calls.empty());
    EXPECT_FALSE(fs::exists(settingsFile));
}

// The sent record must verify against the typed text, including a non-ASCII character. After
// success the password field is cleared. The file keeps hideTrayIcon as loaded and now has
// protection on.
TEST_F(SettingsViewModelTest, SavingAPasswordSendsItsHashAndRemembersTheChoice) {
    writeSettings({.hideTrayIcon = true, .apiPasswordEnabled = false});
    model->reloadUserSettings();
    model->assignPasswordEnabled(true);
    model->setPassword("s3cret \u00e9");
    EXPECT_TRUE(awaitTask(model->savePassword()));

    ASSERT_EQ(operations->savedConfigs.size(), 1U);
    const ApiAuthConfig& sent = operations->savedConfigs[0];
    EXPECT_TRUE(sent.isProtectionActive());
    EXPECT_TRUE(PasswordHasher::verify("s3cret \u00e9", sent.passwordHash, sent.passwordSalt));
    EXPECT_EQ(model->statusMessage(), "API password saved.");
    EXPECT_EQ(model->password(), "");
    EXPECT_EQ(savedSettings(), (UserSettings{.hideTrayIcon = true, .apiPasswordEnabled = true}));
}

// With the switch off, the default record is sent whatever was typed. The settings file is written
// with the model's values.
TEST_F(SettingsViewModelTest, SavingWithThePasswordOffSendsTheRecordWithProtectionOff) {
    model->setPassword("ignored");
    EXPECT_TRUE(awaitTask(model->savePassword()));
    EXPECT_EQ(operations->savedConfigs, (std::vector<ApiAuthConfig>{ApiAuthConfig{}}));
    EXPECT_EQ(model->statusMessage(), "API password disabled.");
    EXPECT_EQ(savedSettings(), (UserSettings{.hideTrayIcon = false, .apiPasswordEnabled = false}));
    EXPECT_TRUE(fs::exists(settingsFile));
}

// The status message is the error's own text. The typed password stays, and no settings file is
// created.
TEST_F(SettingsViewModelTest, AFailedSaveKeepsWhatWasTypedAndWritesNoSettings) {
    operations->result = failure({AdminShellInstallerError::appleScriptFailed("User canceled.")});
    model->assignPasswordEnabled(true);
    model->setPassword("long enough");
    EXPECT_FALSE(awaitTask(model->savePassword()));
    EXPECT_EQ(model->statusMessage(), "User canceled.");
    EXPECT_EQ(model->password(), "long enough");
    EXPECT_FALSE(model->isBusy());
    EXPECT_FALSE(fs::exists(settingsFile));
}

// Each round builds a fresh model, so hideTrayIcon is false. The expected file therefore has false
// where the written file had true.
TEST_F(SettingsViewModelTest, SwitchingThePasswordOffThatFailsRestoresTheRememberedSwitchAndWritesIt) {
    for (const bool remembered : {true, false}) {
        SCOPED_TRACE(remembered ? "remembered on" : "remembered off");
        makeModel(4s);
        // The file disagrees with the model in both fields, so only a write of the model's own values passes.
        writeSettings({.hideTrayIcon = true, .apiPasswordEnabled = !remembered});
        model->assignPasswordEnabled(remembered);
        operations->result = failure({AdminShellInstallerError::appleScriptFailed("User canceled.")});

        awaitTask(model->setPasswordEnabled(false));

        EXPECT_EQ(model->passwordEnabled(), remembered);
        EXPECT_EQ(savedSettings(), (UserSettings{.hideTrayIcon = false, .apiPasswordEnabled = remembered}));
        EXPECT_EQ(operations->savedConfigs, (std::vector<ApiAuthConfig>{ApiAuthConfig{}}));
        EXPECT_EQ(model->statusMessage(), "User canceled.");
    }
}

// On success the switch stays off, the half-typed text is cleared, and the file records protection
// off.
TEST_F(SettingsViewModelTest, SwitchingThePasswordOffSavesTheRecordWithoutProtection) {
    writeSettings({.hideTrayIcon = false, .apiPasswordEnabled = true});
    model->reloadUserSettings();
    model->setPassword("half-typed");
    awaitTask(model->setPasswordEnabled(false));
    EXPECT_FALSE(model->passwordEnabled());
    EXPECT_EQ(model->password(), "");
    EXPECT_EQ(savedSettings().apiPasswordEnabled, false);
    EXPECT_EQ(model->statusMessage(), "API password disabled.");
}

// Turning the switch on runs no operation and emits no notification at all.
TEST_F(SettingsViewModelTest, SwitchingThePasswordOnHereChangesNothing) {
    awaitTask(model->setPasswordEnabled(true));
    EXPECT_TRUE(operations->calls.empty());
    EXPECT_TRUE(events.empty());
}

// A regular file named blocker stands where the settings folder should be, so every write fails.
// The model is built without an interval argument. The failed writes change neither the in-memory
// values nor the success of the save.
TEST_F(SettingsViewModelTest, AnUnwritableSettingsFileIsIgnored) {
    testing::writeFile(temporary / "blocker", "a file where a folder should be");
    auto fakeOperations = std::make_unique<FakePrivilegedOperations>();
    SettingsViewModel blocked(ServiceMonitor(serviceControl), LocalAPIClient(testing::freeLoopbackPort(), 2s),
                              std::move(fakeOperations), temporary / "blocker/user-settings.json");
    blocked.setHideTrayIcon(true);
    blocked.persistUserSettings();
    EXPECT_TRUE(awaitTask(blocked.savePassword()));
    EXPECT_EQ(blocked.statusMessage(), "API password disabled.");
    EXPECT_TRUE(blocked.hideTrayIcon());
}

// When startPolling returns, the settings have already been reloaded and one probe has already
// been made. The fake's default state shows up as stopped.
TEST_F(SettingsViewModelTest, PollingProbesAtOnceThenAfterEachInterval) {
    makeModel(150ms);
    writeSettings({.hideTrayIcon = true, .apiPasswordEnabled = false});
    model->startPolling();
    // Settings reloaded, the loop current, and the launchd probe already made.
    EXPECT_TRUE(model->hideTrayIcon());
    EXPECT_TRUE(model->isPolling());
    ASSERT_EQ(serviceControl->probeTimes.size(), 1U);
    EXPECT_EQ(model->daemonState(), DaemonState::stopped);

    qint64 firstProbeFinished = -1;
    // Records when the first round's API check ends. The second probe must come at least 150 ms
    // after that, so the interval is measured from the end of a round.
    QObject::connect(model.get(), &SettingsViewModel::apiHealthChanged,
                     [&] { firstProbeFinished = serviceControl->clock.elapsed(); });
    ASSERT_TRUE(processEventsUntil([&] { return serviceControl->probeTimes.size() == 2; }));
    EXPECT_FALSE(model->apiHealth().isReachable);
    EXPECT_TRUE(model->apiHealth().errorMessage.has_value());
    ASSERT_GE(firstProbeFinished, 0);
    EXPECT_GE(serviceControl->probeTimes[1] - firstProbeFinished, 150);
    model->stopPolling();
}

// The test waits for the first round's API error, then stops the loop during its sleep. 700 ms
// covers two 300 ms intervals, yet no second probe comes, and the loop reports itself gone exactly
// once.
TEST_F(SettingsViewModelTest, StoppingDuringTheSleepEndsTheLoopWithoutAnotherProbe) {
    makeModel(300ms);
    model->startPolling();
    ASSERT_TRUE(processEventsUntil([&] { return model->apiHealth().errorMessage.has_value(); }));
    model->stopPolling();
    EXPECT_FALSE(model->isPolling());
    processEventsFor(700ms);
    EXPECT_EQ(serviceControl->probeTimes.size(), 1U);
    EXPECT_EQ(std::count(events.begin(), events.end(), "pollTask none"), 1);
}

// Each start probes at once, which gives two probes. The second start replaces the first loop.
TEST_F(SettingsViewModelTest, StartingAgainLeavesASingleLoop) {
    makeModel(200ms);
    model->startPolling();
    model->startPolling();
    ASSERT_EQ(serviceControl->probeTimes.size(), 2U);
    // Both loops would have slept from the same moment; only the second one probes again.
    ASSERT_TRUE(processEventsUntil([&] { return serviceControl->probeTimes.size() == 3; }));
    // 100 ms more with no fourth probe shows that only one loop is left.
    processEventsFor(100ms);
    EXPECT_EQ(serviceControl->probeTimes.size(), 3U);
    model->stopPolling();
}

} // namespace
} // namespace lumivane
