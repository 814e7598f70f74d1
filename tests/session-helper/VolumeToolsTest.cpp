/*
 * Tests the two command-line volume back ends against fake tools that record their arguments.
 * ScriptVolume drives osascript, and SinkVolume prefers wpctl and falls back to pactl. Each test
 * builds the tools in a temporary directory, runs volume changes through the back end, and
 * compares the recorded invocations, the returned statuses and the text written to the error
 * stream. The fixture's unstartable helper makes a file that exists and is executable but cannot
 * be run, to reach the exec-failure paths.
 */
#include "FakeTool.h"
#include "TemporaryDirectory.h"
#include "lumivane/session/linux/SinkVolume.h"
#include "lumivane/session/macos/ScriptVolume.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace lumivane::session;
using lumivane::testing::FakeTool;
using lumivane::testing::TemporaryDirectory;
using lumivane::testing::writeFile;
namespace fs = std::filesystem;
using Runs = std::vector<std::vector<std::string>>;

// Listed as up, down, toggle mute, which is the order the expected invocations are written in.
constexpr std::array allChanges{VolumeChange::up, VolumeChange::down, VolumeChange::toggleMute};

class VolumeToolsTest : public ::testing::Test {
protected:
    // The content is no executable format, so running it fails with "Exec format error", as the
    // tests expect. owner_all gives the owner read, write and execute, so the failure comes from
    // exec itself and not from a missing permission.
    fs::path unstartable(const std::string& name) {
        const auto path = directory / name;
        writeFile(path, "\x7f"
                        "garbage");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    TemporaryDirectory directory;
    // Collects what the back ends report; tests reset it with str("") between checks.
    std::ostringstream errors;
};

TEST_F(VolumeToolsTest, ScriptVolumeRunsTheScriptsAndPassesTheRunnersStatusOn) {
    FakeTool osascript(directory.path(), "osascript", "exit 0");
    ScriptVolume volume(osascript.path(), errors);
    for (const auto change : allChanges) {
        EXPECT_EQ(volume.change(change), 0);
    }
    // Each change is one -e script: a step of 6 either way, and a mute toggle.
    EXPECT_EQ(osascript.invocations(),
              (Runs{{"-e", "set volume output volume ((output volume of (get volume settings)) + 6)"},
                    {"-e", "set volume output volume ((output volume of (get volume settings)) - 6)"},
                    {"-e", "set volume output muted not (output muted of (get volume settings))"}}));
    // The runner's exit status is returned as it is (1 for "exit 1", 3 for "exit 3"), and nothing
    // is written to errors.
    osascript.setBody("exit 1");
    EXPECT_EQ(volume.change(VolumeChange::up), 1);
    osascript.setBody("exit 3");
    EXPECT_EQ(volume.change(VolumeChange::toggleMute), 3);
    EXPECT_EQ(errors.str(), "");
}

TEST_F(VolumeToolsTest, ScriptVolumeWithoutARunner) {
    // A runner path that does not exist gives status 1 and "osascript not found"; one that exists
    // but cannot be executed gives 1 and the exec error text.
    EXPECT_EQ(ScriptVolume(directory / "osascript", errors).change(VolumeChange::up), 1);
    EXPECT_EQ(errors.str(), "osascript not found\n");
    errors.str("");
    EXPECT_EQ(ScriptVolume(unstartable("broken-osascript"), errors).change(VolumeChange::up), 1);
    EXPECT_EQ(errors.str(), "Failed to run osascript: Exec format error\n");
}

TEST_F(VolumeToolsTest, SinkVolumePrefersWpctlOnTheDefaultAudioSink) {
    FakeTool wpctl(directory.path(), "wpctl", "exit 0");
    FakeTool pactl(directory.path(), "pactl", "exit 0");
    SinkVolume volume({wpctl.path(), pactl.path()}, errors);
    for (const auto change : allChanges) {
        EXPECT_EQ(volume.change(change), 0);
    }
    // wpctl raises with --limit 1.0 so the level cannot pass 100 percent, while lowering and
    // muting take no limit; pactl is never run while wpctl works.
    EXPECT_EQ(wpctl.invocations(), (Runs{{"set-volume", "--limit", "1.0", "@DEFAULT_AUDIO_SINK@", "6%+"},
                                         {"set-volume", "@DEFAULT_AUDIO_SINK@", "6%-"},
                                         {"set-mute", "@DEFAULT_AUDIO_SINK@", "toggle"}}));
    EXPECT_TRUE(pactl.invocations().empty());
    wpctl.setBody("exit 5");
    EXPECT_EQ(volume.change(VolumeChange::down), 5);
    EXPECT_EQ(errors.str(), "");
}

TEST_F(VolumeToolsTest, SinkVolumeFallsBackOnPactlAndCapsTheRaiseAt100Percent) {
    // The body is set per reading by reportVolume below; the empty body exits 0.
    FakeTool pactl(directory.path(), "pactl", "");
    SinkVolume volume({directory / "no-wpctl", pactl.path()}, errors);
    // Makes the fake pactl print a get-sink-volume report with both channels at `percent`, plus a
    // balance line, and print nothing for any other subcommand.
    const auto reportVolume = [&](const std::string& percent) {
        pactl.setBody("if [ \"$1\" = get-sink-volume ]; then echo 'Volume: front-left: 1 / " + percent +
                      "% / 0 dB,   front-right: 1 / " + percent +
                      "% / 0 dB'; echo '        balance 0.00'; fi");
    };
    // At 50 the raise is sent as +6%. At 95 it would pass 100, so it is sent as an absolute 100%.
    // At 130, already above 100, it is set to 100% again, which lowers it. Only raises read the
    // level first; down and mute go straight to their set commands.
    reportVolume("50");
    EXPECT_EQ(volume.change(VolumeChange::up), 0);
    reportVolume("95");
    EXPECT_EQ(volume.change(VolumeChange::up), 0);
    reportVolume("130");
    EXPECT_EQ(volume.change(VolumeChange::up), 0);
    EXPECT_EQ(volume.change(VolumeChange::down), 0);
    EXPECT_EQ(volume.change(VolumeChange::toggleMute), 0);
    EXPECT_EQ(pactl.invocations(), (Runs{{"get-sink-volume", "@DEFAULT_SINK@"},
                                         {"set-sink-volume", "@DEFAULT_SINK@", "+6%"},
                                         {"get-sink-volume", "@DEFAULT_SINK@"},
                                         {"set-sink-volume", "@DEFAULT_SINK@", "100%"},
                                         {"get-sink-volume", "@DEFAULT_SINK@"},
                                         {"set-sink-volume", "@DEFAULT_SINK@", "100%"},
                                         {"set-sink-volume", "@DEFAULT_SINK@", "-6%"},
                                         {"set-sink-mute", "@DEFAULT_SINK@", "toggle"}}));
    EXPECT_EQ(errors.str(), "");
}

TEST_F(VolumeToolsTest, SinkVolumeFailures) {
    // The level cannot be read: the reading's own status, and no change.
    FakeTool pactl(directory.path(), "pactl", "exit 2");
    SinkVolume volume({directory / "no-wpctl", pactl.path()}, errors);
    EXPECT_EQ(volume.change(VolumeChange::up), 2);
    pactl.setBody("echo 'Connection failure'");
    // A reading that succeeds but has no volume in its output gives 1 and the error line, and no
    // set command follows, as the invocations show.
    EXPECT_EQ(volume.change(VolumeChange::up), 1);
    EXPECT_EQ(pactl.invocations(),
              (Runs{{"get-sink-volume", "@DEFAULT_SINK@"}, {"get-sink-volume", "@DEFAULT_SINK@"}}));
    EXPECT_EQ(errors.str(), "Could not read the volume of the default sink from pactl\n");

    errors.str("");
    // With neither tool present the change returns 1 without running anything.
    EXPECT_EQ(SinkVolume({directory / "no-wpctl", directory / "no-pactl"}, errors).change(VolumeChange::up),
              1);
    EXPECT_EQ(errors.str(), "Neither wpctl nor pactl found\n");

    errors.str("");
    const auto brokenWpctl = unstartable("wpctl");
    // A wpctl that exists but cannot run is reported with its full path. The status 1 shows there
    // is no fallback to pactl, whose mute would have exited 0.
    EXPECT_EQ(SinkVolume({brokenWpctl, pactl.path()}, errors).change(VolumeChange::toggleMute), 1);
    EXPECT_EQ(errors.str(), "Failed to run " + brokenWpctl.string() + ": Exec format error\n");
}

} // namespace
