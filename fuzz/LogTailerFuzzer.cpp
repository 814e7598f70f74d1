// LogTailer against the plain whole-file reading (tests/app/PlainLogTail.h): two day files
// are appended to, truncated, rewritten, overwritten in place, replaced and removed in steps
// the input chooses, and after every read the tailer must give exactly what reading the
// whole file gives. Files live in a folder made once per process under TMPDIR, which
// scripts/fuzz.sh points into the build folder and empties before each run (libFuzzer ends
// its runs with _Exit, so no exit handler of the target would run).
//
// The tailer tells changes apart by stat stamps and the bytes at the ends of what it saw
// (see LogTailer.h), so two changes are beyond it by design, and the harness keeps to what
// it can see: a same-size rewrite that keeps the last bytes (an unchanged file, should the
// times agree) gets a modification time the file never had, and a change that grows the
// file but keeps the first bytes and those at the old end in place (an append, by those
// bytes) is read by a tailer without knowledge.

#include "FuzzCheck.h"
#include "LogTailer.h"
#include "PlainLogTail.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {
namespace {

using fuzzing::require;

// As many bytes at each end of the content seen as the tailer keeps to recognise its file.
constexpr std::size_t fingerprintBytes = 1024;

const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lvs-fuzz-log-tailer-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "the scratch folder can be made");
        return std::filesystem::path(pattern);
    }();
    return folder;
}

std::optional<std::string> wholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    require(got == 0, "the harness can read its own file");
    return bytes;
}

void writeAll(int fd, std::string_view bytes, std::optional<off_t> at = std::nullopt) {
    require(fd >= 0, "the harness can open its own file");
    while (!bytes.empty()) {
        const ssize_t written =
            at ? ::pwrite(fd, bytes.data(), bytes.size(), *at) : ::write(fd, bytes.data(), bytes.size());
        require(written > 0, "the harness can write its own file");
        bytes.remove_prefix(static_cast<std::size_t>(written));
        if (at) {
            *at += written;
        }
    }
    ::close(fd);
}

// What the tailer was shown at its last read.
struct Seen {
    std::size_t file;
    dev_t device;
    ino_t inode;
    std::string content;
};

class Scenario {
public:
    Scenario(const std::uint8_t* data, std::size_t size)
        : input_(data, size), maxLines_(input_.ConsumeIntegralInRange(-1, 40)),
          chunkBytes_(input_.ConsumeBool() ? input_.ConsumeIntegralInRange<std::size_t>(0, 16)
                                           : input_.ConsumeIntegralInRange<std::size_t>(0, 3000)),
          tailer_(
              maxLines_, [this] { return files_[current_]; }, chunkBytes_) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            files_[i] = scratchFolder() / ("day" + std::to_string(i) + ".log");
            std::filesystem::remove(files_[i]);
        }
    }

    void run() {
        for (int step = 0; step < 64 && input_.remaining_bytes() > 0; ++step) {
            change();
        }
        readAndCompare();
    }

private:
    enum class Step {
        read,
        append,
        truncate,
        rewrite,
        overwrite,
        replace,
        remove,
        otherDay,
        copyTailer,
        kMaxValue = copyTailer, // the last step, by the name FuzzedDataProvider::ConsumeEnum needs
    };

    const std::filesystem::path& path() const { return files_[current_]; }

    // A piece of the input, sometimes repeated so that files outgrow the fingerprints.
    std::string payload() {
        const std::string piece = input_.ConsumeRandomLengthString(256);
        const int times = input_.ConsumeBool() ? 1 : input_.ConsumeIntegralInRange(1, 64);
        std::string bytes;
        for (int i = 0; i < times; ++i) {
            bytes += piece;
        }
        return bytes;
    }

    void change() {
        switch (input_.ConsumeEnum<Step>()) {
        case Step::read:
            readAndCompare();
            break;
        case Step::append:
            writeAll(::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644), payload());
            break;
        case Step::truncate:
            if (const auto content = wholeFile(path())) {
                const auto size =
                    input_.ConsumeIntegralInRange<off_t>(0, static_cast<off_t>(content->size()) + 8);
                require(::truncate(path().c_str(), size) == 0, "the harness can truncate its own file");
            }
            break;
        case Step::rewrite:
            writeAll(::open(path().c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644), payload());
            break;
        case Step::overwrite:
            if (const auto content = wholeFile(path())) {
                const auto at = input_.ConsumeIntegralInRange<off_t>(0, static_cast<off_t>(content->size()));
                writeAll(::open(path().c_str(), O_WRONLY | O_CLOEXEC), payload(), at);
            }
            break;
        case Step::replace: {
            const std::filesystem::path next = path().string() + ".next";
            writeAll(::open(next.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644), payload());
            std::filesystem::rename(next, path());
            break;
        }
        case Step::remove:
            std::filesystem::remove(path());
            break;
        case Step::otherDay:
            current_ = 1 - current_;
            break;
        case Step::copyTailer:
            tailer_ = LogTailer(tailer_);
            seen_.reset();
            break;
        }
    }

    // Makes a change the tailer cannot tell from "unchanged" visible, and lets it start over
    // where it cannot tell a change from an append.
    void keepWithinWhatTheTailerCanSee() {
        struct stat status {};
        const auto content = wholeFile(path());
        if (!seen_ || seen_->file != current_ || !content || ::stat(path().c_str(), &status) != 0 ||
            status.st_dev != seen_->device || status.st_ino != seen_->inode || *content == seen_->content) {
            return;
        }
        const std::string_view before = seen_->content;
        const std::string_view after = *content;
        const std::size_t ends = std::min(fingerprintBytes, before.size());
        const bool sameLastBytes =
            after.size() >= before.size() &&
            after.substr(before.size() - ends, ends) == before.substr(before.size() - ends);
        const bool sameFirstBytes = after.substr(0, ends) == before.substr(0, ends);
        if (after.size() == before.size() && sameLastBytes) {
            // Give the file a modification time it has never had, as a later write would.
            static std::int64_t neverUsedSeconds = 0;
            const timespec times[2] = {{0, UTIME_OMIT}, {++neverUsedSeconds, 0}};
            require(::utimensat(AT_FDCWD, path().c_str(), times, 0) == 0, "the harness can touch its file");
        } else if (after.size() > before.size() && sameLastBytes && sameFirstBytes &&
                   !after.starts_with(before)) {
            tailer_ = LogTailer(tailer_);
        }
    }

    void readAndCompare() {
        keepWithinWhatTheTailerCanSee();
        const QString tail = tailer_.readTail();
        const QString expected = testing::plainLogTail(path(), maxLines_);
        if (tail != expected) {
            std::fprintf(stderr, "maxLines %d, chunk %zu\ntailer: [%s]\nplain:  [%s]\n", maxLines_,
                         chunkBytes_, qPrintable(tail.left(300)), qPrintable(expected.left(300)));
        }
        require(tail == expected, "the tailer gives what reading the whole file gives");

        struct stat status {};
        const auto content = wholeFile(path());
        if (content && ::stat(path().c_str(), &status) == 0) {
            seen_ = Seen{current_, status.st_dev, status.st_ino, *content};
        } else {
            seen_.reset();
        }
    }

    FuzzedDataProvider input_;
    int maxLines_;
    std::size_t chunkBytes_;
    std::array<std::filesystem::path, 2> files_;
    std::size_t current_ = 0;
    LogTailer tailer_;
    std::optional<Seen> seen_;
};

} // namespace
} // namespace lumivane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumivane::Scenario(data, size).run();
    return 0;
}
