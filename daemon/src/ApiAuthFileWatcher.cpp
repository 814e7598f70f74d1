/*
 * Polls the file that fileLocation_ names for a change of identity. start() calls onChange_ once,
 * then starts a thread that compares the identity with the last one seen after every interval and
 * calls onChange_ when it differs. stop() sets stopping_ under the lock, then wakes and joins that
 * thread.
 */
#include "lumivane/daemon/ApiAuthFileWatcher.h"

#include <utility>

namespace lumivane::daemon {

ApiAuthFileWatcher::ApiAuthFileWatcher(FileLocation fileLocation, ChangeHandler onChange,
                                       std::chrono::milliseconds interval)
    : fileLocation_(std::move(fileLocation)), onChange_(std::move(onChange)), interval_(interval) {}

ApiAuthFileWatcher::~ApiAuthFileWatcher() {
    stop();
}

ApiAuthFileWatcher::FileIdentity ApiAuthFileWatcher::identityOf(const std::filesystem::path& file) {
    return FileIdentity::ofPath(file);
}

void ApiAuthFileWatcher::start() {
    // The identity is taken before the load, so a change during the load is seen next time.
    FileIdentity seen = identityOf(fileLocation_());
    onChange_();
    thread_ = std::thread([this, seen] { watch(seen); });
}

void ApiAuthFileWatcher::stop() {
    {
        const std::lock_guard guard(lock);
        stopping_ = true;
    }
    wakeUp_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ApiAuthFileWatcher::watch(FileIdentity seen) {
    std::unique_lock guard(lock);
    // The predicate makes the wait end early only once stopping_ is set. A timeout returns false
    // and runs one check.
    while (!wakeUp_.wait_for(guard, interval_, [this] { return stopping_; })) {
        // Released during the check so stop() can set stopping_ meanwhile. The next wait sees it
        // at once.
        guard.unlock();
        const FileIdentity now = identityOf(fileLocation_());
        if (now != seen) {
            seen = now;
            onChange_();
        }
        guard.lock();
    }
}

} // namespace lumivane::daemon
