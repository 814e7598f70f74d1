#pragma once

// Waiting in tests for work that the main thread's event loop carries out.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <chrono>
#include <functional>
#include <utility>

namespace lumivane::testing {

// Runs the event loop until `done` holds or `timeout` has passed; returns done().
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const QDeadlineTimer deadline(timeout);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        // As the application's own event loop would: objects released with deleteLater go too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// Runs the event loop for `duration`, whatever happens.
inline void processEventsFor(std::chrono::milliseconds duration) {
    processEventsUntil([] { return false; }, duration);
}

// Runs the event loop until the task has finished, and gives its result.
template <typename T> T awaitTask(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace lumivane::testing
