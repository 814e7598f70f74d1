#pragma once

#include <csignal>
#include <pthread.h>

namespace lumivane::support {

// For a worker thread of a library: it takes no process-directed signal (SIGTERM, SIGINT...),
// so that they reach the thread the program chose for them, whenever the worker was started.
inline void blockSignalsInThisThread() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

} // namespace lumivane::support
