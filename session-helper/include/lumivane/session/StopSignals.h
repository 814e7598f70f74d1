#pragma once

#include <chrono>

namespace lumivane::session {

// Turns SIGTERM and SIGINT into a request to stop, kept in one process-wide atomic flag
// that the handler, the time limit and the run loop share. The handler also writes a byte
// to a pipe so that a waiting loop wakes at once rather than at its next interval.
class StopSignals {
public:
    // Clears the flag and installs the handler for both signals.
    StopSignals();
    // Leaves both signals ignored: by then the process is stopping, and a second signal
    // must not cut that short.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool stopRequested() const;
    void requestStop();
    // Sleeps until a signal arrives or `interval` has passed.
    void waitFor(std::chrono::milliseconds interval);
};

} // namespace lumivane::session
