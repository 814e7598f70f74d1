/*
 * Provides recording test doubles for the session ports. Each override appends one text line
 * describing the request and returns a status the test set beforehand. RecordingActions and
 * RecordingPowerAssertions own their lists. RecordingPlayback and RecordingVolume write into a
 * vector the test passes in, so both can record into one shared list that shows how playback and
 * volume requests interleave; that vector must outlive them.
 */
#pragma once

#include "lumivane/session/MediaKey.h"
#include "lumivane/session/PlaybackPort.h"
#include "lumivane/session/PowerAssertions.h"
#include "lumivane/session/SessionActions.h"
#include "lumivane/session/VolumePort.h"

#include <optional>
#include <string>
#include <vector>

namespace lumivane::testing {

// Test doubles behind the tool's ports: each notes what it was asked, in order, as text,
// and answers with a chosen status.

class RecordingActions : public session::SessionActions {
public:
    int lockScreen() override {
        calls.push_back("lock");
        return status;
    }
    // An absent limit is recorded as "keepawake unlimited", and a limit of 30 as "keepawake 30".
    int keepAwake(std::optional<std::int64_t> limitSeconds) override {
        calls.push_back("keepawake " +
                        (limitSeconds ? std::to_string(*limitSeconds) : std::string("unlimited")));
        return status;
    }
    int sendMediaKey(session::MediaKey key) override {
        calls.push_back("mediakey " + std::string(session::mediaKeyWord(key)));
        return status;
    }

    std::vector<std::string> calls;
    int status = 0;
};

class RecordingPowerAssertions : public session::PowerAssertions {
public:
    // Returns displayCreates for the display-sleep type and systemCreates for every other type, so
    // a test can make one kind of assertion fail while the other succeeds.
    bool create(session::PowerAssertionType type) override {
        calls.push_back("create " + name(type));
        return type == session::PowerAssertionType::preventUserIdleDisplaySleep ? displayCreates
                                                                                : systemCreates;
    }
    void release(session::PowerAssertionType type) override { calls.push_back("release " + name(type)); }

    // Any type other than preventUserIdleDisplaySleep is recorded as "system".
    static std::string name(session::PowerAssertionType type) {
        return type == session::PowerAssertionType::preventUserIdleDisplaySleep ? "display" : "system";
    }

    std::vector<std::string> calls;
    bool displayCreates = true;
    bool systemCreates = true;
};

class RecordingPlayback : public session::PlaybackPort {
public:
    explicit RecordingPlayback(std::vector<std::string>& calls) : calls_(calls) {}
    int send(session::PlaybackCommand command) override {
        // The command's underlying value indexes this table, so its order has to match
        // PlaybackCommand's; a command with value 1 records "playback pause".
        constexpr const char* names[] = {"play", "pause", "stop", "next", "previous"};
        calls_.push_back(std::string("playback ") + names[static_cast<int>(command)]);
        return status;
    }
    int status = 0;

private:
    std::vector<std::string>& calls_;
};

class RecordingVolume : public session::VolumePort {
public:
    explicit RecordingVolume(std::vector<std::string>& calls) : calls_(calls) {}
    int change(session::VolumeChange change) override {
        // Indexed the same way by VolumeChange's value; a change with value 2 records "volume
        // toggle mute".
        constexpr const char* names[] = {"up", "down", "toggle mute"};
        calls_.push_back(std::string("volume ") + names[static_cast<int>(change)]);
        return status;
    }
    int status = 0;

private:
    std::vector<std::string>& calls_;
};

} // namespace lumivane::testing
