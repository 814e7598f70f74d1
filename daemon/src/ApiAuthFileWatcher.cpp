#include "lumivane/daemon/ApiAuthFileWatcher.h"

#include <sys/stat.h>
#include <utility>

namespace lumivane::daemon {

ApiAuthFileWatcher::ApiAuthFileWatcher(FileLocation fileLocation, ChangeHandler onChange,
                                       std::chrono::milliseconds interval)
    : fileLocation_(std::move(fileLocation)), onChange_(std::move(onChange)), interval_(interval) {}

ApiAuthFileWatcher::~ApiAuthFileWatcher() {
    stop();
}

ApiAuthFileWatcher::FileIdentity ApiAuthFileWatcher::identityOf(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return FileIdentity{};
    }
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + static_cast<long long>(time.tv_nsec);
    };
    return FileIdentity{
        .exists = true,
        .device = static_cast<unsigned long long>(status.st_dev),
        .inode = static_cast<unsigned long long>(status.st_ino),
        .size = static_cast<long long>(status.st_size),
        .modifiedNanoseconds = nanoseconds(status.st_mtim),
        .changedNanoseconds = nanoseconds(status.st_ctim),
    };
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
    while (!wakeUp_.wait_for(guard, interval_, [this] { return stopping_; })) {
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
