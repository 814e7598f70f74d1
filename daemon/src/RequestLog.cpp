/*
 * Writes request log lines through a writer and caps how many it writes per local day, both for
 * each peer and for all peers together. Entries marked accountable are always written and never
 * counted. When the day changes, or on flush, it writes how many lines were left out for each peer
 * and then resets the counts. All counting state sits behind one lock.
 */
#include "lumivane/daemon/RequestLog.h"

#include "lumivane/daemon/http/PeerAddress.h"

#include <array>
#include <ctime>
#include <utility>

namespace lumivane::daemon {

// Uses the default caps and the system clock.
RequestLog::RequestLog(LineWriter write)
    : RequestLog(std::move(write), Caps{}, std::chrono::system_clock::now) {}

RequestLog::RequestLog(LineWriter write, Caps caps, Clock clock)
    : write_(std::move(write)), caps_(caps), clock_(std::move(clock)) {}

// The local date as "YYYY-MM-DD", ten characters, which fits the 16-byte buffer with its
// terminator.
std::string RequestLog::dayOf(std::chrono::system_clock::time_point time) const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::array<char, 16> text{};
    const auto length = std::strftime(text.data(), text.size(), "%Y-%m-%d", &local);
    return {text.data(), length};
}

void RequestLog::record(const RequestLogEntry& entry) {
    if (entry.accountable) {
        // Bounded by the proofs it takes, and what was done must never be left out: outside
        // the caps, and not counted against them.
        write_(requestLogLine(entry));
        return;
    }
    // The day and the peer key are worked out before the lock is taken.
    const std::string day = dayOf(clock_());
    const std::string peer = http::peerKeyOf(entry.remoteAddress);
    const std::lock_guard guard(lock);
    // The left-out totals are written under the old day before day_ changes to the new one.
    if (day != day_) {
        endDay();
        day_ = day;
    }
    auto found = peers_.find(peer);
    // A peer not yet seen gets an entry only while the daily total is below its cap. After that,
    // its lines are counted in one shared total.
    if (found == peers_.end()) {
        if (writtenToday_ >= caps_.linesPerDay) {
            ++leftOutOfUncountedPeers_;
            return;
        }
        found = peers_.emplace(peer, PeerDay{}).first;
    }
    PeerDay& counts = found->second;
    // With linesPerPeerPerDay 100, a peer's 101st line of the day is left out, even while the
    // daily total still has room.
    if (counts.written < caps_.linesPerPeerPerDay && writtenToday_ < caps_.linesPerDay) {
        ++counts.written;
        ++writtenToday_;
        write_(requestLogLine(entry));
        return;
    }
    // The notice is written only for a peer's first left-out line of the day. It names whichever
    // cap was reached, and it is not counted against either cap.
    if (counts.leftOut++ == 0) {
        write_(counts.written >= caps_.linesPerPeerPerDay
                   ? "Request lines of " + peer + " are left out for the rest of the day (at most " +
                         std::to_string(caps_.linesPerPeerPerDay) + " a day for one peer)"
                   : "Request lines of " + peer + " are left out for the rest of the day (at most " +
                         std::to_string(caps_.linesPerDay) + " a day for all peers)");
    }
}

// Resets the counts too, so lines recorded later on the same day start under fresh caps.
void RequestLog::flush() {
    const std::lock_guard guard(lock);
    endDay();
}

// Both callers hold the lock while this runs.
void RequestLog::endDay() {
    for (const auto& [peer, counts] : peers_) {
        if (counts.leftOut > 0) {
            write_(std::to_string(counts.leftOut) + " request lines of " + peer + " left out on " + day_);
        }
    }
    if (leftOutOfUncountedPeers_ > 0) {
        write_(std::to_string(leftOutOfUncountedPeers_) + " request lines of further peers left out on " +
               day_);
    }
    peers_.clear();
    writtenToday_ = 0;
    leftOutOfUncountedPeers_ = 0;
}

} // namespace lumivane::daemon
