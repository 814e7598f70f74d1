#pragma once

#include "lumivane/support/FileIdentity.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace lumivane::daemon {

// Notices when api-auth.json appears, disappears or is replaced. The file is written by
// atomic replacement (a new file renamed over the old one), so a change shows as a new
// inode, size or modification time; a quick stat() of the path each interval finds it on
// every platform, whether or not the folder exists yet, without a platform file-event API.
class ApiAuthFileWatcher {
public:
    using FileLocation = std::function<std::filesystem::path()>;
    using ChangeHandler = std::function<void()>;

    static constexpr std::chrono::milliseconds defaultInterval{500};

    // `fileLocation` is asked afresh at each look, as Paths::apiAuthFile is computed afresh.
    ApiAuthFileWatcher(FileLocation fileLocation, ChangeHandler onChange,
                       std::chrono::milliseconds interval = defaultInterval);
    ApiAuthFileWatcher(const ApiAuthFileWatcher&) = delete;
    ApiAuthFileWatcher& operator=(const ApiAuthFileWatcher&) = delete;
    ~ApiAuthFileWatcher();

    // Calls onChange once, on the caller's thread, for the file as it is now; then watches
    // on a thread of its own and calls onChange there after each change.
    void start();
    // Ends the watching thread; no onChange call runs or follows once this returns.
    void stop();

    // What the watcher compares between looks. Taken with one lstat(2), so that the control
    // API can afford it on every request; a link in the file's place is the link's.
    using FileIdentity = support::FileIdentity;
    static FileIdentity identityOf(const std::filesystem::path& file);

private:
    void watch(FileIdentity seen);

    FileLocation fileLocation_;
    ChangeHandler onChange_;
    std::chrono::milliseconds interval_;

    std::mutex lock;
    std::condition_variable wakeUp_;
    bool stopping_ = false; // guarded by lock
    std::thread thread_;
};

} // namespace lumivane::daemon
