#include "lumivane/FileLogger.h"

#include "lumivane/support/Directories.h"
#include "lumivane/support/UniqueFd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <span>
#include <sys/stat.h>
#include <unicode/timezone.h>
#include <unistd.h>
#include <vector>

namespace lumivane {

namespace {

using std::chrono::sys_seconds;

constexpr std::string_view dayFilePrefix = "worker-";
constexpr std::string_view dayFileSuffix = ".log";
// A thread that once logged a huge message gives the memory back instead of keeping it.
constexpr std::size_t largestKeptLineBuffer = 64 * 1024;
// Day files are read by the control application and written by the daemon alone.
constexpr mode_t dayFileMode = 0644;

std::atomic<std::uint64_t> nextLoggerSerial{1};

// What each thread keeps between lines, in one thread-local object so that a line looks it
// up once: the "[yyyy-MM-dd HH:mm:ss] " of one second for one logger, so that formatting
// needs no lock and happens once a second rather than once a line, and the buffer the line
// is built in, so that a line costs no allocation once the buffer is warm.
struct ThreadScratch {
    std::uint64_t timestampLogger = 0;
    sys_seconds timestampSecond{};
    std::array<char, 64> timestamp{};
    std::size_t timestampLength = 0;
    std::string line;
};

thread_local ThreadScratch threadScratch;

std::chrono::seconds cLibraryOffset(sys_seconds second) {
    const std::time_t seconds = second.time_since_epoch().count();
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return std::chrono::seconds(local.tm_gmtoff);
}

std::optional<std::chrono::seconds> zoneOffset(const icu::TimeZone& zone, sys_seconds second) {
    const auto milliseconds = static_cast<UDate>(second.time_since_epoch().count()) * 1000.0;
    std::int32_t rawOffset = 0;
    std::int32_t daylightOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(milliseconds, false, rawOffset, daylightOffset, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return std::chrono::seconds((rawOffset + daylightOffset) / 1000);
}

// One write(2) for the whole line in the normal case; the loop only finishes a write the
// kernel cut short. A failure (a full disk) loses the line: the logger has nobody to tell.
void writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

// Local time of the time zone that was in effect when the logger was made. The C library
// knows only the process's current zone, which may change while the logger lives, so the
// zone's rules are taken from ICU, whose zone object stays as it was created. When ICU does
// not recognise the host's zone (for example a TZ rule string instead of a zone name), its
// offsets disagree with the C library's, and the C library's current zone is used instead.
class FileLogger::TimestampFormatter {
public:
    TimestampFormatter() {
        ::tzset();
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
        if (zone == nullptr) {
            return;
        }
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        // Two dates half a year apart catch a zone that agrees now but not in the other season.
        const auto inHalfAYear = now + std::chrono::days(183);
        if (zoneOffset(*zone, now) == cLibraryOffset(now) &&
            zoneOffset(*zone, inHalfAYear) == cLibraryOffset(inHalfAYear)) {
            zone_ = std::move(zone);
        }
    }

    // Writes "[yyyy-MM-dd HH:mm:ss] " and returns its length.
    std::size_t format(sys_seconds second, std::span<char> out) const {
        const sys_seconds local = second + offsetAt(second);
        const auto day = std::chrono::floor<std::chrono::days>(local);
        const std::chrono::year_month_day date{day};
        const std::chrono::hh_mm_ss time{local - day};
        // snprintf of integers does not consult the locale, so the digits are always Western.
        const int length =
            std::snprintf(out.data(), out.size(), "[%04d-%02u-%02u %02d:%02d:%02d] ",
                          static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                          static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                          static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
        return length < 0 ? 0 : std::min(static_cast<std::size_t>(length), out.size() - 1);
    }

private:
    std::chrono::seconds offsetAt(sys_seconds second) const {
        if (zone_ != nullptr) {
            // ICU computes some transitions lazily; the guard keeps that to one thread at a
            // time. It is taken at most once a second per thread.
            const std::lock_guard guard(zoneLock_);
            if (const auto offset = zoneOffset(*zone_, second)) {
                return *offset;
            }
        }
        return cLibraryOffset(second);
    }

    std::unique_ptr<icu::TimeZone> zone_;
    mutable std::mutex zoneLock_;
};

FileLogger::FileLogger(std::filesystem::path logsDirectory, Clock clock)
    : logsDirectoryText_(logsDirectory.string()), layout_(hostLayout()), paths_(layout_),
      clock_(std::move(clock)), dateFormatter_(std::make_unique<TimestampFormatter>()),
      serial_(nextLoggerSerial.fetch_add(1)) {
    layout_.logsDirectory = logsDirectoryText_;
}

FileLogger::~FileLogger() {
    if (fileHandle_ >= 0) {
        ::close(fileHandle_);
    }
}

FileLogger::Clock FileLogger::systemClock() {
    return [] {
        return std::chrono::system_clock::now();
    };
}

void FileLogger::log(std::string_view message) {
    try {
        ThreadScratch& scratch = threadScratch;
        const auto stamped = std::chrono::floor<std::chrono::seconds>(clock_());
        if (scratch.timestampLogger != serial_ || scratch.timestampSecond != stamped ||
            scratch.timestampLength == 0) {
            scratch.timestampLength = dateFormatter_->format(stamped, scratch.timestamp);
            scratch.timestampSecond = stamped;
            scratch.timestampLogger = serial_;
        }
        std::string& line = scratch.line;
        line.assign(scratch.timestamp.data(), scratch.timestampLength);
        line.append(message);
        line.push_back('\n');
        {
            const std::lock_guard guard(lock);
            // A second reading of the clock: the file follows the moment of writing.
            ensureDayFileOpen(clock_());
            writeWhole(fileHandle_ >= 0 ? fileHandle_ : STDERR_FILENO, line);
        }
        if (line.capacity() > largestKeptLineBuffer) {
            std::string().swap(line);
        }
    } catch (...) {
        // Out of memory, or a clock that threw: the line is lost, the caller carries on.
    }
}

void FileLogger::ensureDayFileOpen(std::chrono::system_clock::time_point now) {
    const auto second = std::chrono::floor<std::chrono::seconds>(now);
    if (fileHandle_ >= 0 && dayFileCheckedAt_ == second) {
        return;
    }
    const std::filesystem::path target = paths_.workerLogFile(now);
    if (fileHandle_ < 0 || currentLogURL_ != target) {
        switchTo(target);
    }
    dayFileCheckedAt_ = second;
}

void FileLogger::switchTo(const std::filesystem::path& target) {
    if (fileHandle_ >= 0) {
        ::close(fileHandle_);
        fileHandle_ = -1;
    }
    currentLogURL_.reset();
    paths_.ensureDaemonDirectoriesExist();
    // The daemon runs as root: a folder someone else can change would let them plant a link
    // or a special file under the name of the next day file, or remove what is written.
    const support::UniqueFd folder(
        ::open(paths_.logsDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folderStatus {};
    if (!folder.valid() || ::fstat(folder.get(), &folderStatus) != 0) {
        return; // the lines go to standard error, and the next one tries again
    }
    if (support::othersMayWrite(folderStatus)) {
        reportUnsafeFolder();
        return;
    }
    unsafeFolderReported_ = false;
    pruneOldDayFiles();
    // O_APPEND puts every write at the end of the file as it is then, so a restart on the same
    // day appends, and another process writing the same file cannot overwrite our lines.
    // O_NOFOLLOW: a link in the day file's place is never followed.
    support::UniqueFd opened(::openat(folder.get(), target.filename().c_str(),
                                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                      dayFileMode));
    struct stat openedStatus {};
    if (!opened.valid() || ::fstat(opened.get(), &openedStatus) != 0 || !S_ISREG(openedStatus.st_mode)) {
        return;
    }
    fileHandle_ = opened.release();
    currentLogURL_ = target;
}

void FileLogger::reportUnsafeFolder() {
    if (unsafeFolderReported_) {
        return;
    }
    unsafeFolderReported_ = true;
    const auto stamped = std::chrono::floor<std::chrono::seconds>(clock_());
    std::array<char, 64> timestamp{};
    const std::size_t length = dateFormatter_->format(stamped, timestamp);
    writeWhole(STDERR_FILENO, std::string(timestamp.data(), length) + "Not writing log files into \"" +
                                  paths_.logsDirectory().string() +
                                  "\": other users can change that folder\n");
}

void FileLogger::pruneOldDayFiles() const {
    const std::filesystem::path directory = paths_.logsDirectory();
    std::vector<std::string> dayFiles;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (name.starts_with(dayFilePrefix) && name.ends_with(dayFileSuffix)) {
            dayFiles.push_back(std::move(name));
        }
    }
    if (error) {
        return;
    }
    // The date in the names has a fixed width, so descending name order is newest first.
    std::ranges::sort(dayFiles, std::greater<>());
    for (auto index = static_cast<std::size_t>(retainedLogDays); index < dayFiles.size(); ++index) {
        std::error_code ignored;
        std::filesystem::remove_all(directory / dayFiles[index], ignored);
    }
}

} // namespace lumivane
