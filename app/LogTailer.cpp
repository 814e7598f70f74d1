#include "LogTailer.h"

#include "lumivane/Constants.h"
#include "lumivane/support/UniqueFd.h"
#include "lumivane/support/Utf8.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumivane {

namespace {

// How many bytes at each end of the seen content are kept to recognise a rewritten file.
constexpr std::size_t fingerprintBytes = 1024;
// The search for line starts from the end begins with this much and doubles.
constexpr std::size_t firstBackwardStep = 64 * 1024;

// What a stat says about a file's identity and content, enough to tell "unchanged" from
// "changed somehow".
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp of(const struct stat& status) {
        return {status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size), status.st_mtim,
                status.st_ctim};
    }
    bool isSameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
    bool hasSameContentStamp(const FileStamp& other) const {
        return size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

// Reads exactly `length` bytes at `offset`. False on an error or when the file ends
// earlier (it shrank under us).
bool readExactly(int fd, char* buffer, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
        const ssize_t got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        const auto count = static_cast<std::size_t>(got);
        buffer += count;
        length -= count;
        offset += count;
    }
    return true;
}

std::optional<std::string> readRange(int fd, std::uint64_t begin, std::uint64_t end) {
    std::string bytes(static_cast<std::size_t>(end - begin), '\0');
    if (!readExactly(fd, bytes.data(), bytes.size(), begin)) {
        return std::nullopt;
    }
    return bytes;
}

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// The bytes may end in the beginning of a multi-byte sequence that later bytes could
// complete. Returns how many trailing bytes form such an unfinished sequence; 0 when there is
// none, leaving any other fault to the validator. Whether the unfinished bytes can ever be
// valid is settled when they are validated together with what follows them.
std::size_t unfinishedSequenceLength(std::string_view bytes) {
    const std::size_t lookBack = std::min<std::size_t>(3, bytes.size());
    for (std::size_t back = 1; back <= lookBack; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: its lead is further back
        }
        const std::size_t length = sequenceLength(byte);
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

// What the tailer knows about the file it read last: enough to answer again for the same
// bytes, to notice a change, and to take in appended bytes alone.
class LogTailer::FileState {
public:
    // Opens and reads the file afresh; nothing when it cannot be read as a regular file.
    static std::unique_ptr<FileState> read(const std::filesystem::path& path, std::size_t maxLines,
                                           std::size_t chunkBytes) {
        support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!file.valid()) {
            return nullptr;
        }
        struct stat status {};
        if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return nullptr;
        }
        auto state = std::unique_ptr<FileState>(new FileState(path, std::move(file), maxLines, chunkBytes));
        if (!state->takeIn(FileStamp::of(status))) {
            return nullptr;
        }
        return state;
    }

    const std::filesystem::path& path() const { return path_; }

    // The result for the file as it is now, or nothing when it must be read afresh.
    std::optional<QString> update() {
        struct stat status {};
        if (::stat(path_.c_str(), &status) != 0) {
            return std::nullopt;
        }
        const FileStamp now = FileStamp::of(status);
        if (!now.isSameFile(stamp_)) {
            return std::nullopt; // replaced
        }
        if (now.hasSameContentStamp(stamp_)) {
            // The stamps cannot see a rewrite of the same size within one tick of the
            // file system's clock; the last bytes usually can.
            if (!endStillInPlace()) {
                return std::nullopt;
            }
            return result_;
        }
        if (now.size <= knownSize_) {
            return std::nullopt; // truncated, or rewritten in place
        }
        // Appended, or so it seems. Open again, so that a file that has become unreadable
        // is not read through the old descriptor.
        support::UniqueFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat reopened {};
        if (!file.valid() || ::fstat(file.get(), &reopened) != 0) {
            return std::nullopt;
        }
        const FileStamp stamp = FileStamp::of(reopened);
        if (!stamp.isSameFile(stamp_) || stamp.size < knownSize_) {
            return std::nullopt;
        }
        file_ = std::move(file);
        if (!startStillInPlace() || !endStillInPlace() || !takeIn(stamp)) {
            return std::nullopt;
        }
        return result_;
    }

    const QString& result() const { return result_; }

    static QString unavailableMessage(const std::filesystem::path& path) {
        return LogTailer::tr("Log file not available at %1").arg(QFile::decodeName(path.c_str()));
    }

private:
    FileState(std::filesystem::path path, support::UniqueFd file, std::size_t maxLines,
              std::size_t chunkBytes)
        : path_(std::move(path)), file_(std::move(file)), maxLines_(maxLines), chunkBytes_(chunkBytes),
          chunk_(std::make_unique_for_overwrite<char[]>(chunkBytes)) {}

    // Reads the bytes from what was known up to the size in `stamp`.
    bool takeIn(const FileStamp& stamp) {
        const std::uint64_t from = knownSize_;
        const std::uint64_t end = stamp.size;
        if (!everInvalid_ && !validate(end)) {
            return false;
        }
        if (everInvalid_) {
            // Appends cannot mend it: only the stamps and fingerprints matter from now on.
            lineFeeds_.clear();
            tail_.clear();
        } else if (!findLineFeeds(from, end) || !updateTail(from, end)) {
            return false;
        }
        if (!updateFingerprints(end)) {
            return false;
        }
        knownSize_ = end;
        stamp_ = stamp;
        if (!everInvalid_ && unfinishedFrom_ == end) {
            result_ = QString::fromUtf8(tail_.data(), static_cast<qsizetype>(tail_.size()));
        } else {
            result_ = unavailableMessage(path_);
        }
        return true;
    }

    // Checks the bytes from the first one not yet known to be valid up to `end`, in chunks.
    // A sequence cut by a chunk's end is read again with the next chunk; one cut by the
    // file's end waits for the bytes an append may bring.
    bool validate(std::uint64_t end) {
        std::uint64_t position = unfinishedFrom_;
        while (position < end) {
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes_, end - position));
            if (!readExactly(file_.get(), chunk_.get(), length, position)) {
                return false;
            }
            const std::string_view bytes(chunk_.get(), length);
            const std::size_t unfinished = unfinishedSequenceLength(bytes);
            if (!support::isValidUtf8(bytes.substr(0, length - unfinished))) {
                everInvalid_ = true;
                return true;
            }
            if (length == unfinished) {
                break; // fewer than four bytes left, all of one unfinished sequence
            }
            position += length - unfinished;
        }
        unfinishedFrom_ = position;
        return true;
    }

    // Finds, from the end backwards, the last `maxLines` line feeds among the new bytes
    // and merges them with those already known.
    bool findLineFeeds(std::uint64_t from, std::uint64_t end) {
        if (maxLines_ == 0) {
            return true;
        }
        std::vector<std::uint64_t> found; // from the end backwards
        std::uint64_t position = end;
        std::size_t step = std::min(firstBackwardStep, chunkBytes_);
        while (position > from && found.size() < maxLines_) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(step, position - from));
            const std::uint64_t start = position - length;
            if (!readExactly(file_.get(), chunk_.get(), length, start)) {
                return false;
            }
            std::size_t searched = length;
            while (found.size() < maxLines_) {
                const void* hit = ::memrchr(chunk_.get(), '\n', searched);
                if (hit == nullptr) {
                    break;
                }
                searched = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk_.get());
                found.push_back(start + searched);
            }
            position = start;
            step = std::min(step * 2, chunkBytes_);
        }
        lineFeeds_.insert(lineFeeds_.end(), found.rbegin(), found.rend());
        while (lineFeeds_.size() > maxLines_) {
            lineFeeds_.pop_front();
        }
        return true;
    }

    // Keeps the bytes of the last `maxLines` pieces: those after the line feed that is
    // `maxLines`-th from the end, or everything when there are not that many.
    bool updateTail(std::uint64_t from, std::uint64_t end) {
        std::uint64_t start = 0;
        if (maxLines_ == 0) {
            start = end;
        } else if (lineFeeds_.size() == maxLines_) {
            start = lineFeeds_.front() + 1;
        }
        if (start >= from) {
            auto bytes = readRange(file_.get(), start, end);
            if (!bytes) {
                return false;
            }
            tail_ = std::move(*bytes);
        } else {
            auto added = readRange(file_.get(), from, end);
            if (!added) {
                return false;
            }
            tail_.erase(0, static_cast<std::size_t>(start - tailStart_));
            tail_ += *added;
        }
        tailStart_ = start;
        return true;
    }

    bool updateFingerprints(std::uint64_t end) {
        if (head_.size() < fingerprintBytes) {
            auto bytes = readRange(file_.get(), 0, std::min<std::uint64_t>(fingerprintBytes, end));
            if (!bytes) {
                return false;
            }
            head_ = std::move(*bytes);
        }
        auto bytes = readRange(file_.get(), end - std::min<std::uint64_t>(fingerprintBytes, end), end);
        if (!bytes) {
            return false;
        }
        last_ = std::move(*bytes);
        return true;
    }

    bool startStillInPlace() const {
        const auto bytes = readRange(file_.get(), 0, head_.size());
        return bytes && *bytes == head_;
    }

    bool endStillInPlace() const {
        const auto bytes = readRange(file_.get(), knownSize_ - last_.size(), knownSize_);
        return bytes && *bytes == last_;
    }

    std::filesystem::path path_;
    support::UniqueFd file_;
    std::size_t maxLines_;
    std::size_t chunkBytes_;
    std::unique_ptr<char[]> chunk_; // one chunk of reading, reused

    FileStamp stamp_;             // as of the last read; its size is knownSize_
    std::uint64_t knownSize_ = 0; // bytes read so far
    std::string head_;            // the first bytes of the file
    std::string last_;            // the last bytes read

    bool everInvalid_ = false;            // some byte can never be part of valid UTF-8
    std::uint64_t unfinishedFrom_ = 0;    // bytes before this are valid; after it, an unfinished sequence
    std::deque<std::uint64_t> lineFeeds_; // offsets of the last maxLines_ line feeds, ascending
    std::uint64_t tailStart_ = 0;         // offset of the first byte of tail_
    std::string tail_;                    // the bytes from tailStart_ to knownSize_
    QString result_;
};

LogTailer::LogFileLocator LogTailer::workerLogFileLocator(Clock clock) {
    return [clock = std::move(clock)] {
        return Paths::workerLogFile(clock());
    };
}

std::filesystem::path LogTailer::currentWorkerLogFile() {
    return workerLogFileLocator()();
}

LogTailer::LogTailer(int maxLines, LogFileLocator logFileForNow, std::size_t readChunkBytes)
    : maxLines_(std::max(maxLines, 0)), logFileForNow_(std::move(logFileForNow)),
      readChunkBytes_(std::max<std::size_t>(readChunkBytes, 4)) {}

LogTailer::LogTailer(const LogTailer& other)
    : maxLines_(other.maxLines_), logFileForNow_(other.logFileForNow_),
      readChunkBytes_(other.readChunkBytes_) {}

LogTailer& LogTailer::operator=(const LogTailer& other) {
    if (this != &other) {
        maxLines_ = other.maxLines_;
        logFileForNow_ = other.logFileForNow_;
        readChunkBytes_ = other.readChunkBytes_;
        state_.reset();
    }
    return *this;
}

LogTailer::LogTailer(LogTailer&&) noexcept = default;
LogTailer& LogTailer::operator=(LogTailer&&) noexcept = default;
LogTailer::~LogTailer() = default;

QString LogTailer::readTail() {
    const std::filesystem::path path = logFileForNow_();
    if (state_ && state_->path() == path) {
        if (auto result = state_->update()) {
            return *std::move(result);
        }
    }
    state_ = FileState::read(path, static_cast<std::size_t>(maxLines_), readChunkBytes_);
    if (!state_) {
        return FileState::unavailableMessage(path);
    }
    return state_->result();
}

} // namespace lumivane
