#pragma once

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

namespace lumivane::daemon {

// Turns SIGTERM and SIGINT into an orderly stop. The signals are blocked in the constructing
// thread, which must be the process's only thread so far (threads started later inherit
// the block), and a thread of its own takes them with sigwait(2): the stop then runs as
// ordinary code, free to take locks and write the log, which a signal handler may not.
class StopSignalWaiter {
public:
    // `onStop` gets the signal's name ("SIGTERM" or "SIGINT"), on the waiter's thread, once.
    using StopHandler = std::function<void(std::string_view signalName)>;

    StopSignalWaiter();
    StopSignalWaiter(const StopSignalWaiter&) = delete;
    StopSignalWaiter& operator=(const StopSignalWaiter&) = delete;
    ~StopSignalWaiter();

    // Starts waiting. A signal that arrived since construction is pending and is taken now.
    void start(StopHandler onStop);
    // Ends the waiting thread, after its onStop call if a signal came, so that what onStop
    // uses may be destroyed once this returns. The signals stay blocked.
    void finish();

private:
    std::thread thread_;
    // Set by whichever comes first: a signal (which then stops the daemon) or the destructor
    // (which then wakes the thread to end it).
    std::atomic<bool> decided_{false};
};

} // namespace lumivane::daemon
