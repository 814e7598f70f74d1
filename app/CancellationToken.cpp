#include "CancellationToken.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace lumivane {

void CancellationToken::cancel() {
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    emit cancelled();
}

QCoro::Task<> CancellationToken::sleepFor(std::chrono::milliseconds duration) {
    if (cancelled_) {
        co_return;
    }
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire a little early; the wait is a minimum, as a sleep is.
    timer.setTimerType(Qt::PreciseTimer);
    // Cancelling fires the timer on the next pass of the event loop.
    connect(this, &CancellationToken::cancelled, &timer, [&timer] { timer.start(0); });
    timer.start(duration);
    co_await timer;
}

} // namespace lumivane
