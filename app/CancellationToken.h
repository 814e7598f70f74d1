#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>

namespace lumivane {

// A flag that a repeating task checks to know it should end, shared between the task and
// whoever may stop it. Cancelling also cuts short a `sleepFor` on the token, so that a
// waiting loop notices at once rather than after its full wait. Main thread only.
class CancellationToken : public QObject {
    Q_OBJECT

public:
    bool isCancelled() const { return cancelled_; }
    void cancel();

    // Waits for `duration` on a monotonic clock, or until the token is cancelled,
    // whichever comes first. Returns at once when the token is already cancelled.
    QCoro::Task<> sleepFor(std::chrono::milliseconds duration);

signals:
    void cancelled();

private:
    bool cancelled_ = false;
};

} // namespace lumivane
