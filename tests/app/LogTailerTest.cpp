/*
 * Tests LogTailer, which gives the last maxLines pieces of a log file split at line feeds. It
 * gives "Log file not available at" plus the path when the file is missing, is not a regular file,
 * cannot be read or is not valid UTF-8. Example tests cover the line count, the day file chosen by
 * a locator function, and one reader kept across appends, truncation, replacement, same-size
 * rewrites and permission changes. A differential test then applies random change sequences and
 * compares every read with plainLogTail's whole-file reading.
 */
#include "LogTailer.h"

#include "PlainLogTail.h"
#include "QtPrinting.h"
#include "TemporaryDirectory.h"
#include "lumivane/Constants.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {
namespace {

using testing::plainLogTail;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Builds count numbered, timestamped lines. finalLineFeed decides whether the text ends in an
// empty piece after the last line.
std::string numberedLines(int count, bool finalLineFeed) {
    std::string text;
    for (int line = 1; line <= count; ++line) {
        text += "[2025-01-31 23:30:00] line " + std::to_string(line);
        if (line < count || finalLineFeed) {
            text += '\n';
        }
    }
    return text;
}

// Binary append mode writes the bytes exactly as given, so partial characters can be added on
// purpose.
void appendFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

class LogTailerTest : public ::testing::Test {
protected:
    // The locator returns the fixture's path each time it is called, so every tailer built here
    // reads the same file.
    LogTailer tailer(int maxLines = 250) {
        return LogTailer(maxLines, [this] { return logFile; });
    }
    QString message() const {
        return "Log file not available at " + QString::fromStdString(logFile.string());
    }

    TemporaryDirectory directory;
    std::filesystem::path logFile = directory / "worker-20250131.log";
};

TEST_F(LogTailerTest, MissingOrInvalidFileGivesTheMessageWithItsPath) {
    EXPECT_EQ(tailer().readTail(), message());
    // One invalid byte anywhere makes the whole file unavailable, not just its own line.
    writeFile(logFile, "fine\nnot \xff fine\n");
    EXPECT_EQ(tailer().readTail(), message());
    writeFile(logFile, "ends in half a character \xe2\x82");
    EXPECT_EQ(tailer().readTail(), message());
    std::filesystem::remove(logFile);
    // A directory at the log path is treated like a missing file.
    std::filesystem::create_directory(logFile);
    EXPECT_EQ(tailer().readTail(), message());
}

TEST_F(LogTailerTest, KeepsTheLastPiecesBetweenLineFeeds) {
    struct Case {
        std::string text;
        std::string tail;
    };
    // Without a final line feed, 300 lines are 300 pieces. Keeping 250 drops the first 50 lines
    // together with their line feeds, which is numberedLines(50, true). An empty file is one empty
    // piece and gives "". A lone line feed is two empty pieces joined again.
    const std::vector<Case> cases{
        {"", ""},
        {"\n", "\n"},
        {numberedLines(100, true), numberedLines(100, true)},
        // 300 lines and a final line feed are 301 pieces: the last 249 lines and the empty piece.
        {numberedLines(300, true), numberedLines(300, true).substr(numberedLines(51, true).size())},
        {numberedLines(300, false), numberedLines(300, false).substr(numberedLines(50, true).size())},
        {"caf\xc3\xa9\n\xe2\x82\xac\n\xf0\x9f\x98\x80", "caf\xc3\xa9\n\xe2\x82\xac\n\xf0\x9f\x98\x80"},
    };
    for (const auto& [text, tail] : cases) {
        writeFile(logFile, text);
        EXPECT_EQ(tailer().readTail(), QString::fromStdString(tail)) << text.size() << " bytes";
    }
}

TEST_F(LogTailerTest, ZeroOrNegativeLineCountKeepsNothing) {
    writeFile(logFile, "a\nb\n");
    // A line count of zero or below keeps nothing, so the answer is an empty string.
    EXPECT_EQ(tailer(0).readTail(), "");
    EXPECT_EQ(tailer(-3).readTail(), "");
    writeFile(logFile, "a\n\xff");
    // Even with nothing to keep, the file is still checked, and invalid bytes give the message.
    EXPECT_EQ(tailer(0).readTail(), message());
}

TEST_F(LogTailerTest, FollowsTheDayFile) {
    std::filesystem::path today = directory / "worker-20250131.log";
    LogTailer dayTailer(250, [&today] { return today; });
    writeFile(today, "before midnight\n");
    EXPECT_EQ(dayTailer.readTail(), "before midnight\n");
    // The locator is asked again on every read, so changing the captured path moves the same
    // tailer to another file.
    today = directory / "worker-20250201.log";
    EXPECT_EQ(dayTailer.readTail(), "Log file not available at " + QString::fromStdString(today.string()));
    writeFile(today, "after midnight\n");
    EXPECT_EQ(dayTailer.readTail(), "after midnight\n");
}

TEST_F(LogTailerTest, TheWorkerLogLocationMovesToTheNewDayFileAtMidnight) {
    // Long past days, whose files the logs folder does not hold: the message names the file looked for.
    auto now = std::chrono::sys_days{std::chrono::year{2001} / 2 / 3} + std::chrono::hours{12};
    // workerLogFileLocator takes a clock function. The path is Paths::logsDirectory() joined with
    // workerLogFileName of the current time, so advancing the clock by a day changes the file
    // looked for.
    LogTailer dayTailer(250, LogTailer::workerLogFileLocator([&now] { return now; }));
    const auto expectedMessage = [&now] {
        return "Log file not available at " +
               QString::fromStdString((Paths::logsDirectory() / Paths::workerLogFileName(now)).string());
    };
    const QString firstDay = expectedMessage();
    EXPECT_EQ(dayTailer.readTail(), firstDay);
    now += std::chrono::hours{24};
    EXPECT_NE(expectedMessage(), firstDay);
    EXPECT_EQ(dayTailer.readTail(), expectedMessage());
    EXPECT_EQ(LogTailer::currentWorkerLogFile().parent_path(), Paths::logsDirectory());
}

TEST_F(LogTailerTest, SeesAppendsTruncationAndReplacement) {
    // With 3 lines, "1\n2\n3\n" is the pieces 1, 2, 3 and an empty one, so the tail is "2\n3\n".
    // Appending "5\n6\n" after "4\n5" joins to the piece "55". Truncating to 2 bytes leaves "1\n".
    LogTailer reader = tailer(3);
    writeFile(logFile, "1\n2\n3\n");
    EXPECT_EQ(reader.readTail(), "2\n3\n");
    appendFile(logFile, "4\n5");
    EXPECT_EQ(reader.readTail(), "3\n4\n5");
    appendFile(logFile, "5\n6\n");
    EXPECT_EQ(reader.readTail(), "55\n6\n");
    ASSERT_EQ(::truncate(logFile.c_str(), 2), 0);
    EXPECT_EQ(reader.readTail(), "1\n");
    const auto replacement = directory / "replacement";
    writeFile(replacement, "new\nfile\n");
    // The rename puts a new file under the same path, and the reader must show that file's
    // content.
    std::filesystem::rename(replacement, logFile);
    EXPECT_EQ(reader.readTail(), "new\nfile\n");
    std::filesystem::remove(logFile);
    EXPECT_EQ(reader.readTail(), message());
}

TEST_F(LogTailerTest, CharacterSplitAcrossAnAppendIsWaitedFor) {
    // An incomplete character at the end makes the file unavailable. It becomes readable once the
    // missing bytes are appended.
    LogTailer reader = tailer();
    writeFile(logFile, "price: \xe2");
    EXPECT_EQ(reader.readTail(), message());
    appendFile(logFile, "\x82");
    EXPECT_EQ(reader.readTail(), message());
    appendFile(logFile, "\xac\n");
    EXPECT_EQ(reader.readTail(), "price: \xe2\x82\xac\n");
    // A sequence that can never be completed stays unreadable whatever follows.
    appendFile(logFile, "\xe0\x80");
    EXPECT_EQ(reader.readTail(), message());
    appendFile(logFile, "\x80 more\n");
    EXPECT_EQ(reader.readTail(), message());
}

TEST_F(LogTailerTest, SameSizeRewriteRightAfterAReadIsSeen) {
    // Written at once after the read, the rewrite usually keeps the stamps the read saw,
    // whatever the file system's clock granularity; the answer must still follow it.
    LogTailer reader = tailer();
    // Repeated because whether the stamps stay unchanged depends on timing.
    for (int attempt = 0; attempt < 20; ++attempt) {
        writeFile(logFile, "line one\nline A\n");
        ASSERT_EQ(reader.readTail(), "line one\nline A\n");
        const int fd = ::open(logFile.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Offset 14 is the "A", since "line one\n" is 9 bytes and "line " 5 more. The file keeps
        // its 16 bytes, so the size alone cannot show the change.
        ASSERT_EQ(::pwrite(fd, "B", 1, 14), 1);
        ::close(fd);
        ASSERT_EQ(reader.readTail(), "line one\nline B\n") << "attempt " << attempt;
    }
}

TEST_F(LogTailerTest, FileThatBecomesUnreadableGivesTheMessage) {
    // Root ignores permission bits, so this user could not make the file unreadable.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    LogTailer reader = tailer();
    writeFile(logFile, "secret\n");
    EXPECT_EQ(reader.readTail(), "secret\n");
    std::filesystem::permissions(logFile, std::filesystem::perms::none);
    // The reader must not go on showing what it read before the file became unreadable.
    EXPECT_EQ(reader.readTail(), message());
    appendFile(logFile, "more\n");
    EXPECT_EQ(reader.readTail(), message());
}

TEST_F(LogTailerTest, CopyStartsAfreshAndGivesTheSameAnswer) {
    // With 2 lines, "a\nb\nc" gives "b\nc". After "d\n" is appended, the pieces are a, b, "cd" and
    // an empty one, so both the copy and the original give "cd\n".
    LogTailer original = tailer(2);
    writeFile(logFile, "a\nb\nc");
    EXPECT_EQ(original.readTail(), "b\nc");
    LogTailer copy = original;
    appendFile(logFile, "d\n");
    EXPECT_EQ(copy.readTail(), "cd\n");
    EXPECT_EQ(original.readTail(), "cd\n");
}

// Random sequences of the changes a log file goes through, each followed by a read that
// must give exactly what the plain whole-file reading gives.
class LogTailerDifferentialTest : public LogTailerTest {
protected:
    // Seeded again for each case, so a failure can be reproduced from the seed printed with it.
    std::mt19937 random{0};

    std::size_t below(std::size_t bound) {
        // A bound of zero returns 0, since a uniform_int_distribution from 0 to bound minus one
        // would then have no valid range.
        return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random); }

    std::string randomText(std::size_t maxLength) {
        static const std::array<std::string, 8> pieces{
            "a", "Z", " ", "\n", "\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
        std::string text;
        for (std::size_t count = below(maxLength + 1); count > 0; --count) {
            text += pieces[below(pieces.size())];
        }
        return text;
    }

    // One byte at a time, part of a multi-byte character, or something that is never valid.
    std::string awkwardBytes() {
        static const std::array<std::string, 7> bytes{"\xe2",     "\x82",     "\xac", "\xf0\x9f",
                                                      "\x98\x80", "\xc0\xaf", "\xff"};
        return bytes[below(bytes.size())];
    }

    // A missing file counts as empty, so the rewrite and truncate cases can still pick a length.
    std::string current() { return std::filesystem::exists(logFile) ? readFile(logFile) : std::string(); }

    // The file system's clock moves on between the writes of a sequence, as it does
    // between the reads of a running application.
    void stampNewTime() {
        if (!std::filesystem::exists(logFile)) {
            return;
        }
        // Each stamp is one second later than the one before, so changes stamped in turn never
        // share a modification time.
        ++clock;
        const std::array<timespec, 2> times{timespec{clock, 0}, timespec{clock, 0}};
        ::utimensat(AT_FDCWD, logFile.c_str(), times.data(), 0);
    }

    // Picks one of ten kinds of change and returns its label for the failure history. Appending
    // text takes three of the ten cases.
    std::string change() {
        const std::string content = current();
        switch (below(10)) {
        case 0:
        case 1:
        case 2:
            appendFile(logFile, randomText(40));
            return "append text";
        case 3:
            appendFile(logFile, awkwardBytes());
            return "append awkward bytes";
        case 4: {
            if (content.empty()) {
                return "nothing to rewrite";
            }
            std::string rewritten = content;
            // Replaces one byte, mostly with a letter and sometimes with a line feed. This may cut
            // a multi-byte character in two and make the file invalid.
            rewritten[below(rewritten.size())] = chance(0.8) ? 'q' : '\n';
            // Opened without O_TRUNC, so the file keeps its size and only the bytes written
            // change.
            const int fd = ::open(logFile.c_str(), O_WRONLY);
            EXPECT_EQ(::pwrite(fd, rewritten.data(), rewritten.size(), 0),
                      static_cast<ssize_t>(rewritten.size()));
            ::close(fd);
            stampNewTime();
            return "rewrite in place, same size";
        }
        case 5:
            // An earlier change may have removed the file: then there is nothing to cut.
            if (::truncate(logFile.c_str(), static_cast<off_t>(below(content.size() + 1))) != 0 &&
                errno != ENOENT) {
                ADD_FAILURE() << "truncate: " << std::strerror(errno);
            }
            stampNewTime();
            return "truncate";
        case 6: {
            const auto replacement = directory / "replacement";
            writeFile(replacement, randomText(60));
            // The rename puts a new file under the log path, as when a log is replaced.
            std::filesystem::rename(replacement, logFile);
            return "replace";
        }
        case 7:
            // Keeps a random prefix and adds new text. The new size can be larger or smaller than
            // before.
            writeFile(logFile, content.substr(0, below(content.size() + 1)) + randomText(80));
            stampNewTime();
            return "rewrite in place, new size";
        case 8:
            // Removes the file in 30% of these cases and otherwise leaves it as it is.
            if (chance(0.3)) {
                std::filesystem::remove(logFile);
                return "remove";
            }
            return "no change";
        default:
            stampNewTime();
            return "touch";
        }
    }

    long clock = 1'000'000'000;
};

TEST_F(LogTailerDifferentialTest, AgreesWithTheWholeFileReading) {
    // Counts include 0 and the default 250. A chunk size of 4 or 5 makes lines and characters
    // cross chunk borders, while the largest size covers most of these files in one chunk.
    constexpr std::array<int, 6> lineCounts{0, 1, 2, 3, 7, 250};
    constexpr std::array<std::size_t, 6> chunkSizes{4, 5, 7, 16, 64, std::size_t{1} << 20};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        random.seed(seed);
        // Each seed starts with no log file.
        std::filesystem::remove(logFile);
        const int maxLines = lineCounts[below(lineCounts.size())];
        LogTailer reader(
            maxLines, [this] { return logFile; }, chunkSizes[below(chunkSizes.size())]);
        std::string history;
        for (int step = 0; step < 40; ++step) {
            history += change() + "; ";
            const QString expected = plainLogTail(logFile, maxLines);
            // The history lists every change so far, so a mismatch shows the sequence that caused
            // it.
            ASSERT_EQ(reader.readTail(), expected)
                << "seed " << seed << ", " << maxLines << " lines: " << history;
            if (chance(0.2)) {
                // A second read with no change in between must still agree with the whole-file
                // reading.
                ASSERT_EQ(reader.readTail(), expected) << "unchanged re-read, seed " << seed;
            }
        }
    }
}

} // namespace
} // namespace lumivane
