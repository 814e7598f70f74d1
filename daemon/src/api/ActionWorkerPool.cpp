/*
 * Runs posted tasks on a fixed set of threads that share one bounded queue. post() refuses a task
 * when the queue is full or the pool is stopping. The destructor lets the workers run every task
 * still queued before it joins them.
 */
#include "lumivane/daemon/api/ActionWorkerPool.h"

#include <algorithm>

namespace lumivane::daemon::api {

ActionWorkerPool::ActionWorkerPool(std::size_t threads, std::size_t queueLimit) : queueLimit_(queueLimit) {
    // At least one thread, so a request for zero still runs tasks.
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t index = 0; index < threads; ++index) {
        threads_.emplace_back([this] { work(); });
    }
}

ActionWorkerPool::~ActionWorkerPool() {
    {
        const std::lock_guard guard(lock);
        stopping_ = true;
    }
    wakeUp_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

bool ActionWorkerPool::post(Task task) {
    {
        const std::lock_guard guard(lock);
        // A queue limit of zero refuses every task.
        if (stopping_ || queue_.size() >= queueLimit_) {
            return false;
        }
        queue_.push_back(std::move(task));
    }
    wakeUp_.notify_one();
    return true;
}

void ActionWorkerPool::work() {
    std::unique_lock guard(lock);
    while (true) {
        wakeUp_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopping, and nothing left to run
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        // Runs without lock, so other workers and post() are not held up by a long task.
        task();
        guard.lock();
    }
}

} // namespace lumivane::daemon::api
