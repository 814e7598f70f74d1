#pragma once

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

namespace lumivane {

// The last lines of the daemon's log file for the current day, as the Logs tab shows them.
//
// The result is always that of reading the whole file: the file's bytes must be valid
// UTF-8 (otherwise the result is "Log file not available at <path>", as for a file that
// cannot be read), the text is split at every line feed keeping empty pieces, and the last
// `maxLines` pieces are joined again with line feeds.
//
// The Logs tab asks every few seconds and a day file can grow to gigabytes, so the tailer
// keeps what it learnt about the file between calls and does work in proportion to what
// changed:
// - unchanged (same device, inode, size, modification and change times, and the same last
//   bytes): one stat and one small read of the last bytes;
// - appended (same file, larger, the bytes it had seen still in place): only the new bytes
//   are read and checked;
// - replaced, truncated, rewritten, or a new day's file: read afresh, in large chunks, the
//   line starts searched from the end.
// Two changes in place go unseen without reading everything: a rewrite that keeps the size,
// both times to the nanosecond and the last bytes; and an edit in the middle of the bytes
// already seen followed by an append, when the first and the last bytes seen stay as they
// were. The daemon only ever appends to its log.
//
// Only regular files are read. A tailer copied from another starts without its knowledge.
// Not for use from several threads at once.
class LogTailer {
    Q_DECLARE_TR_FUNCTIONS(LogTailer)

public:
    using LogFileLocator = std::function<std::filesystem::path()>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The daemon's log file for the moment `clock` tells (the day file in the host's logs
    // folder), asked afresh on every call so that the tail moves to the new file at midnight.
    static LogFileLocator workerLogFileLocator(Clock clock = std::chrono::system_clock::now);
    // The daemon's log file for the current moment.
    static std::filesystem::path currentWorkerLogFile();

    // `maxLines` below 0 counts as 0. `readChunkBytes` is how much is read at once (at least 4).
    explicit LogTailer(int maxLines, LogFileLocator logFileForNow = workerLogFileLocator(),
                       std::size_t readChunkBytes = std::size_t{1} << 20);
    LogTailer(const LogTailer& other);
    LogTailer& operator=(const LogTailer& other);
    LogTailer(LogTailer&&) noexcept;
    LogTailer& operator=(LogTailer&&) noexcept;
    ~LogTailer();

    int maxLines() const { return maxLines_; }

    // The tail of the current log file, or the unavailability message. Never fails.
    QString readTail();

private:
    class FileState;

    int maxLines_;
    LogFileLocator logFileForNow_;
    std::size_t readChunkBytes_;
    std::unique_ptr<FileState> state_;
};

} // namespace lumivane
