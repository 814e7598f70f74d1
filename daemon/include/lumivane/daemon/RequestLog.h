#pragma once

#include "lumivane/daemon/RequestLogLine.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumivane::daemon {

// The request lines of the daemon's log, within caps: each peer gets at most so many lines a
// local day and all peers together so many more, so a flood of requests (long paths
// included, which requestLogLine cuts) cannot fill the disk. The line of an accountable
// request (one let in by a valid proof, or one that carried out an action) is always
// written, outside the caps: no flood of junk can hide what was done. Past a cap, the first request
// left out writes one line saying so; when the day ends (or the daemon stops) one line per
// peer says how many of its lines were left out. Peers are counted as the server counts
// them, by their address (http::peerKeyOf).
class RequestLog {
public:
    using LineWriter = std::function<void(const std::string& line)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Caps {
        std::size_t linesPerPeerPerDay = 1000;
        std::size_t linesPerDay = 20000;
    };

    // With the default caps and the system's clock.
    explicit RequestLog(LineWriter write);
    RequestLog(LineWriter write, Caps caps, Clock clock);
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // From any thread.
    void record(const RequestLogEntry& entry);
    // Writes what was left out so far today, as at the end of a day; counting starts afresh.
    void flush();

private:
    struct PeerDay {
        std::size_t written = 0;
        std::size_t leftOut = 0;
    };

    std::string dayOf(std::chrono::system_clock::time_point time) const;
    void endDay(); // under lock; writes the summary lines and clears the counts

    LineWriter write_;
    Caps caps_;
    Clock clock_;

    std::mutex lock;
    std::string day_;                         // guarded by lock; "2025-01-31"
    std::map<std::string, PeerDay> peers_;    // guarded by lock; in the summary's order
    std::size_t writtenToday_ = 0;            // guarded by lock
    std::size_t leftOutOfUncountedPeers_ = 0; // guarded by lock; peers first seen past the day's cap
};

} // namespace lumivane::daemon
