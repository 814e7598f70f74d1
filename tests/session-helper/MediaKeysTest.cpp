/*
 * Unit tests of four separate helpers. MediaKeySender routes each key to the playback or volume
 * port. mediaRemoteAdapterCandidates lists directories in which to look for the adapter.
 * MediaRemoteAdapterFiles::usable checks that an adapter directory is complete.
 * highestVolumePercent parses pactl volume output.
 */
#include "RecordingPorts.h"
#include "TemporaryDirectory.h"
#include "lumivane/session/MediaKeySender.h"
#include "lumivane/session/linux/SinkVolume.h"
#include "lumivane/session/macos/MediaRemoteAdapter.h"

#include <gtest/gtest.h>

namespace {

using namespace lumivane::session;
using lumivane::testing::RecordingPlayback;
using lumivane::testing::RecordingVolume;
using lumivane::testing::TemporaryDirectory;
using lumivane::testing::writeFile;
namespace fs = std::filesystem;

TEST(MediaKeySender, SendsPlaybackKeysToPlaybackAndVolumeKeysToVolume) {
    // Each key and the one call string the recording ports should log for it.
    const std::vector<std::pair<MediaKey, std::string>> cases{
        {MediaKey::play, "playback play"},         {MediaKey::pause, "playback pause"},
        {MediaKey::stop, "playback stop"},         {MediaKey::next, "playback next"},
        {MediaKey::previous, "playback previous"}, {MediaKey::volumeUp, "volume up"},
        {MediaKey::volumeDown, "volume down"},     {MediaKey::mute, "volume toggle mute"},
    };
    for (const auto& [key, expected] : cases) {
        std::vector<std::string> calls;
        RecordingPlayback playback(calls);
        RecordingVolume volume(calls);
        // Distinct statuses 3 and 4 show that send returns the status of whichever port handled
        // the key.
        playback.status = 3;
        volume.status = 4;
        const int status = MediaKeySender(playback, volume).send(key);
        EXPECT_EQ(calls, std::vector<std::string>{expected});
        EXPECT_EQ(status, expected.starts_with("playback") ? 3 : 4) << expected;
    }
}

TEST(MediaRemoteAdapterSearch, CandidatesInOrderWithRepeatsDropped) {
    struct Case {
        MediaRemoteAdapterSearch search;
        std::vector<fs::path> expected;
    };
    const fs::path installed = "/usr/local/libexec/lumivane-server/MediaRemoteAdapter";
    // Candidate order is the variable's directory, the installed path, MediaRemoteAdapter beside
    // the executable, then beside the first argument, with later repeats dropped. In the third
    // case the executable's sibling equals `installed` and is dropped. A bare "lvs-helper" yields
    // the relative "MediaRemoteAdapter". In the last case the variable equals `installed`, leaving
    // one entry.
    const std::vector<Case> cases{
        {{"/opt/adapter", installed, "/apps/tool/lvs-helper", "./bin/lvs-helper"},
         {"/opt/adapter", installed, "/apps/tool/MediaRemoteAdapter", "./bin/MediaRemoteAdapter"}},
        // An empty variable counts as unset.
        {{"", installed, "/apps/tool/lvs-helper", "/apps/tool/lvs-helper"},
         {installed, "/apps/tool/MediaRemoteAdapter"}},
        {{std::nullopt, installed, "/usr/local/libexec/lumivane-server/lvs-helper", "lvs-helper"},
         {installed, "MediaRemoteAdapter"}},
        // Without the platform's answer the first argument stands in for the executable.
        {{std::nullopt, installed, std::nullopt, "build/lvs-helper"},
         {installed, "build/MediaRemoteAdapter"}},
        {{std::nullopt, installed, std::nullopt, ""}, {installed, "MediaRemoteAdapter"}},
        {{installed.string(), installed, std::nullopt, ""}, {installed, "MediaRemoteAdapter"}},
    };
    for (const auto& [search, expected] : cases) {
        EXPECT_EQ(mediaRemoteAdapterCandidates(search), expected)
            << search.environmentDirectory.value_or("(unset)") << " " << search.firstArgument;
    }
    // By default the installed adapter is the one beside the daemon.
    MediaRemoteAdapterSearch installedByDefault;
    // An empty variable, so the first candidate must be the default installed path.
    installedByDefault.environmentDirectory = "";
    EXPECT_EQ(mediaRemoteAdapterCandidates(installedByDefault).front(), installed);
}

TEST(MediaRemoteAdapterFiles, UsableOnlyWithAllThreePartsAndPerl) {
    TemporaryDirectory directory;
    const auto perl = directory / "perl";
    // An empty file with the execute bit passes as perl, so only its presence and permission
    // matter here.
    writeFile(perl, "");
    fs::permissions(perl, fs::perms::owner_all);
    // Creates the framework directory and the two executable files, then describes the place.
    const auto makeComplete = [&](const fs::path& place) {
        fs::create_directories(place / "MediaRemoteAdapter.framework");
        for (const auto* name : {"mediaremote-adapter.pl", "MediaRemoteAdapterTestClient"}) {
            writeFile(place / name, "");
            fs::permissions(place / name, fs::perms::owner_all);
        }
        return MediaRemoteAdapterFiles::in(place);
    };
    EXPECT_TRUE(makeComplete(directory / "complete").usable(perl));
    // A complete directory is still unusable when the perl path has no file.
    EXPECT_FALSE(makeComplete(directory / "a").usable(directory / "no-perl"));

    const auto scriptNotExecutable = makeComplete(directory / "b");
    fs::permissions(scriptNotExecutable.script, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(scriptNotExecutable.usable(perl));

    const auto frameworkMissing = makeComplete(directory / "c");
    fs::remove(frameworkMissing.framework);
    EXPECT_FALSE(frameworkMissing.usable(perl));

    const auto clientMissing = makeComplete(directory / "d");
    fs::remove(clientMissing.testClient);
    EXPECT_FALSE(clientMissing.usable(perl));

    // A directory with owner_all in place of the script is rejected, so the script must be a file.
    const auto scriptIsADirectory = makeComplete(directory / "e");
    fs::remove(scriptIsADirectory.script);
    fs::create_directory(scriptIsADirectory.script);
    EXPECT_FALSE(scriptIsADirectory.usable(perl));
}

TEST(SinkVolumeParsing, HighestChannelPercentOfPactlOutput) {
    // With several channels the highest percent wins: 95 over 90.
    EXPECT_EQ(
        highestVolumePercent("Volume: front-left: 62259 /  95% / -1.34 dB,   front-right: 58982 /  90% / "
                             "-2.75 dB\n        balance -0.05\n"),
        95);
    // Values above 100 are kept as they are.
    EXPECT_EQ(highestVolumePercent("Volume: mono: 78643 / 120% / 4.75 dB\n"), 120);
    EXPECT_EQ(highestVolumePercent("Volume: front-left: 0 /   0% / -inf dB\n"), 0);
    // Text without a Volume line, such as a pactl connection error, gives no value.
    EXPECT_EQ(highestVolumePercent("Connection failure: Connection refused\n"), std::nullopt);
    EXPECT_EQ(highestVolumePercent("100 % odd"), std::nullopt);
}

} // namespace
