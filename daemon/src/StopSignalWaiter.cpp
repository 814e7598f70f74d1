#include "lumivane/daemon/StopSignalWaiter.h"

#include <pthread.h>
#include <signal.h>
#include <utility>

namespace lumivane::daemon {

namespace {

sigset_t stopSignals() {
    sigset_t signals;
    ::sigemptyset(&signals);
    ::sigaddset(&signals, SIGTERM);
    ::sigaddset(&signals, SIGINT);
    return signals;
}

} // namespace

StopSignalWaiter::StopSignalWaiter() {
    const sigset_t signals = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

StopSignalWaiter::~StopSignalWaiter() {
    finish();
}

void StopSignalWaiter::finish() {
    if (!thread_.joinable()) {
        return;
    }
    // Unless a signal came first, the waiting thread takes this one itself and, finding the
    // matter decided, returns without stopping anything.
    if (!decided_.exchange(true)) {
        ::pthread_kill(thread_.native_handle(), SIGTERM);
    }
    thread_.join();
}

void StopSignalWaiter::start(StopHandler onStop) {
    thread_ = std::thread([this, handler = std::move(onStop)] {
        const sigset_t signals = stopSignals();
        int received = 0;
        while (::sigwait(&signals, &received) != 0) {
        }
        if (!decided_.exchange(true)) {
            handler(received == SIGINT ? "SIGINT" : "SIGTERM");
        }
    });
}

} // namespace lumivane::daemon
