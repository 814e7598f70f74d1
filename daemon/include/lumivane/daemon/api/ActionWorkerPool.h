#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumivane::daemon::api {

// Where the API runs the calls to the action ports, which may block (a process, a D-Bus round
// trip) and so must not run on the server's event thread.
class TaskRunner {
public:
    using Task = std::function<void()>;

    virtual ~TaskRunner() = default;
    // False, with the task dropped, when the runner cannot take it now.
    virtual bool post(Task task) = 0;
};

// A few threads and a bounded queue: a client that asks for many slow actions gets "busy"
// answers instead of growing the queue without end.
class ActionWorkerPool final : public TaskRunner {
public:
    static constexpr std::size_t defaultThreads = 4;
    static constexpr std::size_t defaultQueueLimit = 64;

    explicit ActionWorkerPool(std::size_t threads = defaultThreads,
                              std::size_t queueLimit = defaultQueueLimit);
    ActionWorkerPool(const ActionWorkerPool&) = delete;
    ActionWorkerPool& operator=(const ActionWorkerPool&) = delete;
    // Runs what is queued, then ends the threads: every accepted task runs once.
    ~ActionWorkerPool() override;

    bool post(Task task) override;

private:
    void work();

    const std::size_t queueLimit_;
    std::mutex lock;
    std::condition_variable wakeUp_;
    std::deque<Task> queue_; // guarded by lock
    bool stopping_ = false;  // guarded by lock
    std::vector<std::thread> threads_;
};

} // namespace lumivane::daemon::api
