/*
 * Tests MprisPlayback, which picks one MPRIS player on a private session bus and calls the Player
 * method matching a command. The tests show that a player whose PlaybackStatus is Playing is
 * chosen first; otherwise the one first by bus name gets every command. A missing player, a D-Bus
 * error from the player and an unreachable bus each give status 1 and one line of text.
 */
#include "lumivane/session/linux/MprisPlayback.h"

#include "PrivateDBus.h"
#include "TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace lumivane::session;
namespace dbus = lumivane::dbus;
using namespace lumivane::testing;
using Calls = std::vector<std::string>;

constexpr const char* playerPath = "/org/mpris/MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";

class MprisPlaybackTest : public ::testing::Test {
protected:
    // An MPRIS player named org.mpris.MediaPlayer2.<name> in the given PlaybackStatus.
    std::unique_ptr<DBusMock> startPlayer(const std::string& name, const std::string& status,
                                          const std::string& playCode = "") {
        const std::string busName = "org.mpris.MediaPlayer2." + name;
        // The mock owns the player's bus name and serves the Player interface at the MPRIS object
        // path.
        auto player = std::make_unique<DBusMock>(
            sessionBus, busName, std::vector<std::string>{busName, playerPath, playerInterface},
            directory / (name + ".log"));
        for (const auto* method : {"Pause", "Stop", "Next", "Previous"}) {
            player->addMethod(playerPath, "", method, "", "", "");
        }
        // Play runs `playCode`, so a test can make it raise a D-Bus error.
        player->addMethod(playerPath, "", "Play", "", "", playCode);
        // The status the chosen player is picked by.
        player->addStringProperty(playerPath, playerInterface, "PlaybackStatus", status);
        return player;
    }

    // A fresh playback per command, so each send chooses its player again.
    int send(PlaybackCommand command) { return MprisPlayback(sessionBus.endpoint(), errors).send(command); }

    TemporaryDirectory directory;
    PrivateBus sessionBus{directory / "session", dbus::BusKind::session};
    std::ostringstream errors;
};

TEST_F(MprisPlaybackTest, ThePlayingPlayerIsChosenFirst) {
    const auto alpha = startPlayer("alpha", "Paused");
    // Only beta is Playing, so it alone gets Next.
    const auto beta = startPlayer("beta", "Playing");
    const auto gamma = startPlayer("gamma", "Stopped");
    EXPECT_EQ(send(PlaybackCommand::next), 0);
    EXPECT_EQ(beta->calls(), Calls{"Next"});
    EXPECT_TRUE(alpha->calls().empty());
    EXPECT_TRUE(gamma->calls().empty());
    EXPECT_EQ(errors.str(), "");
}

TEST_F(MprisPlaybackTest, WithoutAPlayingPlayerTheFirstByNameGetsEveryCommand) {
    // zulu starts first, yet alpha is chosen by name, so start order does not matter.
    const auto zulu = startPlayer("zulu", "Stopped");
    const auto alpha = startPlayer("alpha", "Paused");
    for (const auto command : {PlaybackCommand::play, PlaybackCommand::pause, PlaybackCommand::stop,
                               PlaybackCommand::next, PlaybackCommand::previous}) {
        EXPECT_EQ(send(command), 0);
    }
    EXPECT_EQ(alpha->calls(), (Calls{"Play", "Pause", "Stop", "Next", "Previous"}));
    EXPECT_TRUE(zulu->calls().empty());
}

TEST_F(MprisPlaybackTest, NoPlayerRefusalAndNoBusAreReported) {
    EXPECT_EQ(send(PlaybackCommand::play), 1);
    EXPECT_EQ(errors.str(), "No media player found\n");

    const auto alpha = startPlayer("alpha", "Paused",
                                   "raise dbus.exceptions.DBusException('cannot play', "
                                   "name='org.mpris.MediaPlayer2.Player.Error')");
    // Clears the collected text so that each check sees only the latest message.
    errors.str("");
    EXPECT_EQ(send(PlaybackCommand::play), 1);
    // The refusal names the player's bus name, the method and the error's message.
    EXPECT_EQ(errors.str(), "Media player org.mpris.MediaPlayer2.alpha refused Play: cannot play\n");

    errors.str("");
    // A socket path where no bus listens.
    const dbus::DBusEndpoint nowhere{dbus::BusKind::session, "unix:path=" + (directory / "no-bus").string()};
    EXPECT_EQ(MprisPlayback(nowhere, errors).send(PlaybackCommand::play), 1);
    EXPECT_EQ(errors.str(), "Failed to connect to the session bus: No such file or directory\n");
}

} // namespace
