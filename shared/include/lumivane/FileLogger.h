#pragma once

// The daemon's plain-text log: "[yyyy-MM-dd HH:mm:ss] message" lines appended to one file
// per local calendar day, worker-yyyyMMdd.log, of which the newest fourteen are kept. The
// control application reads the same files, so names and line format are a contract.

#include "lumivane/Constants.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane {

class FileLogger {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // How many day files stay on disk (the file of a new day is created after pruning, so
    // right after a day change there are briefly one more).
    static constexpr int retainedLogDays = 14;

    // Opens no file yet. Timestamps are written in the time zone in effect now, for the
    // logger's whole life; the day file follows the zone in effect at each call.
    //
    // `logsDirectory` is where the day files go and what is pruned. Before the first file of
    // a day is opened the logger creates the configuration folder (Paths::configDirectory)
    // and `logsDirectory` (mode 0755, the process's own), exactly as
    // Paths::ensureDaemonDirectoriesExist does for the system's logs folder; a folder given
    // here replaces only the logs folder.
    //
    // `clock` must be safe to call from any thread.
    explicit FileLogger(std::filesystem::path logsDirectory = Paths::logsDirectory(),
                        Clock clock = systemClock());
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;
    ~FileLogger();

    // Appends one line with a single write(2), under `lock`, on a file opened for appending,
    // so the line is in the kernel's hands when this returns and lines of several threads (or
    // processes) never mix. When the day file cannot be opened the line goes to standard
    // error and the next call tries the file again. Never fails outward; the message's bytes
    // are written as given, line feeds included.
    //
    // The logger writes as root: it never follows a link in the day file's place, writes only
    // into a regular file (mode 0644 when it makes one), and writes nothing into a logs folder
    // that other users can change (support::othersMayWrite); it says so once on standard
    // error, where the lines then go.
    //
    // The day file's name (the local date in the time zone then in effect) is worked out by
    // the first line written in each second; the others of that second reuse it, so a change
    // of time zone shows from the next second on.
    void log(std::string_view message);

    static Clock systemClock();

private:
    class TimestampFormatter;

    void ensureDayFileOpen(std::chrono::system_clock::time_point now);
    void switchTo(const std::filesystem::path& target);
    // Says once on standard error that the logs folder is not safe to write into.
    void reportUnsafeFolder();
    void pruneOldDayFiles() const;

    // Serialises switching the day file and writing to it.
    std::mutex lock;
    std::optional<std::filesystem::path> currentLogURL_; // absent while no day file is open
    int fileHandle_ = -1;                                // likewise
    // The second in which the open day file was last found to be the right one. Within that
    // second the local date cannot change, so the name need not be worked out again.
    std::optional<std::chrono::sys_seconds> dayFileCheckedAt_;
    // Whether the logs folder was found open to other users and that has been said.
    bool unsafeFolderReported_ = false;

    // Paths' own algorithms over a layout whose logs folder is `logsDirectory`; the layout
    // holds views of logsDirectoryText_, so neither may move (the logger is not copyable).
    std::string logsDirectoryText_;
    PlatformLayout layout_;
    LayoutPaths paths_;

    Clock clock_;
    std::unique_ptr<TimestampFormatter> dateFormatter_;
    // Tells this logger's cached timestamps apart from another's in the per-thread cache.
    std::uint64_t serial_;
};

} // namespace lumivane
