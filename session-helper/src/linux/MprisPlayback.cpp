/*
 * Sends one playback command to an MPRIS media player on the session bus. send gets a connection
 * from the session-bus holder, lets choosePlayer pick a player, turns the command into an MPRIS
 * Player method name and calls that method with no arguments. It returns 0 on success and 1 on any
 * failure, writing a line to errors except when there is no connection. choosePlayer keeps the bus
 * names with the MPRIS prefix, sorts them, and prefers the first one that reports "Playing";
 * otherwise it takes the alphabetically first.
 */
#include "lumivane/session/linux/MprisPlayback.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace lumivane::session {

namespace {

constexpr std::string_view playerNamePrefix = "org.mpris.MediaPlayer2.";
constexpr const char* playerPath = "/org/mpris/MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";

// The well-known names on the bus, in the bus's order.
std::vector<std::string> busNames(dbus::DBusConnection& bus) {
    std::vector<std::string> names;
    const auto reply =
        bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", "");
    char** list = nullptr;
    // A failed call, a failed read or a null array all give an empty list, which choosePlayer
    // treats as no player at all.
    if (!reply || sd_bus_message_read_strv(reply->get(), &list) < 0 || list == nullptr) {
        return names;
    }
    // sd_bus_message_read_strv hands over ownership of the array and of each string, so each
    // string is freed once it is copied and the array is freed after the loop.
    for (char** name = list; *name != nullptr; ++name) {
        names.emplace_back(*name);
        std::free(*name);
    }
    std::free(list);
    return names;
}

} // namespace

const char* mprisMethodName(PlaybackCommand command) {
    switch (command) {
    case PlaybackCommand::play:
        return "Play";
    case PlaybackCommand::pause:
        return "Pause";
    case PlaybackCommand::stop:
        return "Stop";
    case PlaybackCommand::next:
        return "Next";
    case PlaybackCommand::previous:
        return "Previous";
    }
    // Reached only for a value outside the enumerators, which gives an empty method name.
    return "";
}

MprisPlayback::MprisPlayback(dbus::DBusEndpoint sessionBus, std::ostream& errors)
    : sessionBus_(std::move(sessionBus), errors), errors_(errors) {}

std::optional<std::string> MprisPlayback::choosePlayer(dbus::DBusConnection& bus) {
    std::vector<std::string> players = busNames(bus);
    // For example, "org.mpris.MediaPlayer2.vlc" stays while "org.freedesktop.Notifications" is
    // dropped.
    std::erase_if(players, [](const std::string& name) { return !name.starts_with(playerNamePrefix); });
    // Sorting makes the choice independent of the bus's order: when two players are playing, the
    // alphabetically first one wins.
    std::ranges::sort(players);
    for (const auto& player : players) {
        // A player whose status cannot be read counts as not playing.
        const auto status = bus.stringProperty(player.c_str(), playerPath, playerInterface, "PlaybackStatus");
        if (status && *status == "Playing") {
            return player;
        }
    }
    if (players.empty()) {
        return std::nullopt;
    }
    return players.front();
}

int MprisPlayback::send(PlaybackCommand command) {
    dbus::DBusConnection* bus = sessionBus_.connection();
    // This path returns 1 without a message of its own.
    if (bus == nullptr) {
        return 1;
    }
    const auto player = choosePlayer(*bus);
    if (!player) {
        errors_ << "No media player found\n" << std::flush;
        return 1;
    }
    const char* method = mprisMethodName(command);
    const auto reply = bus->call(player->c_str(), playerPath, playerInterface, method, "");
    if (!reply) {
        // Names both the chosen player and the refused method, followed by the bus's error text.
        errors_ << "Media player " << *player << " refused " << method << ": " << reply.error().message
                << '\n'
                << std::flush;
        return 1;
    }
    return 0;
}

} // namespace lumivane::session
