#include "lumivane/session/StopSignals.h"

#include "lumivane/support/Descriptors.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace lumivane::session {

namespace {

// Shared with the signal handler, hence process-wide. The pipe is made once and never
// closed, so the handler can never write into a descriptor that was closed and reused.
std::atomic<bool> stopFlag{false};
std::array<int, 2> wakePipe{-1, -1};
std::once_flag wakePipeCreated;

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void requestStopFromSignal(int) {
    const int savedErrno = errno;
    stopFlag.store(true);
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing more to do.
    [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

void drainWakePipe() {
    std::array<char, 64> buffer{};
    while (::read(wakePipe[0], buffer.data(), buffer.size()) > 0) {
    }
}

void setDisposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

StopSignals::StopSignals() {
    std::call_once(wakePipeCreated, [] {
        if (auto pipe = support::makePipe(support::Blocking::nonBlocking)) {
            wakePipe = {pipe->read.release(), pipe->write.release()};
        }
    });
    drainWakePipe();
    stopFlag.store(false);
    setDisposition(requestStopFromSignal);
}

StopSignals::~StopSignals() {
    setDisposition(SIG_IGN);
}

bool StopSignals::stopRequested() const {
    return stopFlag.load();
}

void StopSignals::requestStop() {
    stopFlag.store(true);
}

void StopSignals::waitFor(std::chrono::milliseconds interval) {
    pollfd wake{wakePipe[0], POLLIN, 0};
    // An interrupted or failed wait just ends early; the caller looks at the flag either way.
    if (::poll(&wake, 1, static_cast<int>(interval.count())) > 0) {
        drainWakePipe();
    }
}

} // namespace lumivane::session
