#include "lumivane/FileLogger.h"

#include "TemporaryDirectory.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumivane {
namespace {

using std::chrono::system_clock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::EnvironmentOverride;
using ::testing::IsEmpty;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// A clock the test moves by hand; safe to read from several threads.
class ManualClock {
public:
    explicit ManualClock(system_clock::time_point start) : now_(start.time_since_epoch().count()) {}

    void set(system_clock::time_point value) { now_ = value.time_since_epoch().count(); }
    void advance(system_clock::duration step) { now_ += step.count(); }
    // Each reading moves the clock on by `step`, so a long run crosses seconds and days.
    void tickOnEveryReading(system_clock::duration step) { step_ = step.count(); }

    FileLogger::Clock clock() {
        return [this] {
            return system_clock::time_point(system_clock::duration(now_.fetch_add(step_)));
        };
    }

private:
    std::atomic<system_clock::rep> now_;
    std::atomic<system_clock::rep> step_{0};
};

// Sets TZ for the test and makes the C library take it up; the previous zone comes back after.
class TimeZoneOverride {
public:
    explicit TimeZoneOverride(const std::string& zone) {
        override_.emplace("TZ", zone);
        ::tzset();
    }
    ~TimeZoneOverride() {
        override_.reset();
        ::tzset();
    }

private:
    std::optional<EnvironmentOverride> override_;
};

// A wall-clock time in the time zone in effect now.
system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&fields));
}

std::vector<std::string> workerLogNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("worker-") && name.ends_with(".log")) {
            names.push_back(name);
        }
    }
    std::ranges::sort(names);
    return names;
}

class FileLoggerTest : public ::testing::Test {
protected:
    TemporaryDirectory temporary;
    // The logger creates the configuration folder too; it must not be the system's.
    EnvironmentOverride configDirectory{"LVS_CONFIG_DIR", (temporary / "config").string()};
    // Far from UTC, so that a local day differs visibly from a UTC one. EST5EDT is a rule
    // string the C library reads without a zone database and a zone name ICU knows, so that
    // both agree on it.
    TimeZoneOverride timeZone{"EST5EDT"};
    std::filesystem::path logs = temporary / "Logs" / "Lumivane Server";
    ManualClock clock{localTime(2025, 1, 31, 23, 59, 58)};

    std::unique_ptr<FileLogger> makeLogger() { return std::make_unique<FileLogger>(logs, clock.clock()); }
};

TEST_F(FileLoggerTest, FirstLineCreatesTheFoldersAndTheDayFile) {
    makeLogger()->log("api-auth.json loaded; API password protection enabled");

    EXPECT_TRUE(std::filesystem::is_directory(temporary / "config"));
    EXPECT_THAT(workerLogNames(logs), ElementsAre("worker-20250131.log"));
    EXPECT_EQ(readFile(logs / "worker-20250131.log"),
              "[2025-01-31 23:59:58] api-auth.json loaded; API password protection enabled\n");
}

TEST_F(FileLoggerTest, LinesAreAppendedAndAMessageKeepsItsLineFeeds) {
    auto logger = makeLogger();
    logger->log("first line\nsecond line");
    clock.advance(std::chrono::seconds(1));
    logger->log("");

    EXPECT_EQ(readFile(logs / "worker-20250131.log"), "[2025-01-31 23:59:58] first line\nsecond line\n"
                                                      "[2025-01-31 23:59:59] \n");
}

TEST_F(FileLoggerTest, RestartOnTheSameDayAppendsToTheDayFile) {
    makeLogger()->log("before restart");
    makeLogger()->log("after restart");

    EXPECT_EQ(readFile(logs / "worker-20250131.log"),
              "[2025-01-31 23:59:58] before restart\n[2025-01-31 23:59:58] after restart\n");
}

TEST_F(FileLoggerTest, LocalMidnightSwitchesToTheNextDayFile) {
    auto logger = makeLogger();
    clock.set(localTime(2025, 1, 31, 23, 59, 59));
    logger->log("last of January");
    clock.set(localTime(2025, 2, 1, 0, 0, 0));
    logger->log("first of February");

    EXPECT_EQ(readFile(logs / "worker-20250131.log"), "[2025-01-31 23:59:59] last of January\n");
    EXPECT_EQ(readFile(logs / "worker-20250201.log"), "[2025-02-01 00:00:00] first of February\n");
}

TEST_F(FileLoggerTest, UtcMidnightIsNotADayBoundary) {
    // 19:00 and 20:00 in New York on 31 January lie on either side of midnight UTC.
    auto logger = makeLogger();
    clock.set(localTime(2025, 1, 31, 18, 59, 59));
    logger->log("before UTC midnight");
    clock.set(localTime(2025, 1, 31, 19, 0, 1));
    logger->log("after UTC midnight");

    EXPECT_THAT(workerLogNames(logs), ElementsAre("worker-20250131.log"));
}

TEST_F(FileLoggerTest, DayFileFollowsANewTimeZoneWhileTimestampsKeepTheFirst) {
    clock.set(localTime(2025, 1, 31, 20, 0, 0)); // 10:00 on 1 February in Tokyo
    auto logger = makeLogger();
    logger->log("in New York");

    TimeZoneOverride tokyo("JST-9");
    clock.advance(std::chrono::seconds(1));
    logger->log("in Tokyo");

    EXPECT_EQ(readFile(logs / "worker-20250131.log"), "[2025-01-31 20:00:00] in New York\n");
    EXPECT_EQ(readFile(logs / "worker-20250201.log"), "[2025-01-31 20:00:01] in Tokyo\n");
}

struct PruningCase {
    std::string name;
    std::vector<std::string> otherFiles;
    std::vector<std::string> expectedWorkerLogs;
};

std::vector<std::string> datedNames(int firstDay, int lastDay) {
    std::vector<std::string> names;
    for (int day = firstDay; day <= lastDay; ++day) {
        std::ostringstream name;
        name << "worker-202501" << (day < 10 ? "0" : "") << day << ".log";
        names.push_back(name.str());
    }
    return names;
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    std::ranges::sort(first);
    return first;
}

class FileLoggerPruningTest : public FileLoggerTest, public ::testing::WithParamInterface<PruningCase> {};

TEST_P(FileLoggerPruningTest, KeepsTheNewestFourteenBeforeCreatingTheNewDayFile) {
    std::filesystem::create_directories(logs);
    for (const auto& name : datedNames(1, 20)) {
        writeFile(logs / name, "old\n");
    }
    for (const auto& name : GetParam().otherFiles) {
        writeFile(logs / name, "other\n");
    }
    clock.set(localTime(2025, 1, 21, 9, 30, 0));

    makeLogger()->log("first line of the 21st");

    EXPECT_THAT(workerLogNames(logs), ElementsAreArray(GetParam().expectedWorkerLogs));
    for (const auto& name : GetParam().otherFiles) {
        EXPECT_TRUE(std::filesystem::exists(logs / name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(DayFiles, FileLoggerPruningTest,
                         ::testing::Values(
                             // 7 to 20 January stay, the 21st is added: fifteen files.
                             PruningCase{"TwentyDatedFiles", {}, datedNames(7, 21)},
                             PruningCase{"OtherNamesAreNeitherCountedNorDeleted",
                                         {"notes.txt", "worker-20250101.txt", "Worker-20250101.log"},
                                         datedNames(7, 21)},
                             // "worker-old.log" sorts above every date, so it is one of the fourteen kept.
                             PruningCase{"AMatchingUndatedNameCountsAsNewest",
                                         {"worker-old.log"},
                                         joined(datedNames(8, 21), {"worker-old.log"})}),
                         [](const auto& testCase) { return testCase.param.name; });

TEST_F(FileLoggerTest, PrunesOnlyWhenTheDayChanges) {
    auto logger = makeLogger();
    logger->log("opens and prunes");
    for (const auto& name : datedNames(1, 20)) {
        writeFile(logs / name, "old\n");
    }
    clock.advance(std::chrono::seconds(1));
    logger->log("same day");

    EXPECT_EQ(workerLogNames(logs).size(), 21U);
}

TEST_F(FileLoggerTest, WithoutAWritableFolderLinesGoToStandardErrorUntilTheFileCanBeOpened) {
    // A file where a folder of the chain should be: nothing can be created below it, even by root.
    writeFile(temporary / "Logs", "not a folder");
    auto logger = makeLogger();

    ::testing::internal::CaptureStderr();
    logger->log("first lost line");
    logger->log("second lost line");
    const std::string standardError = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(standardError,
              "[2025-01-31 23:59:58] first lost line\n[2025-01-31 23:59:58] second lost line\n");
    // Within the same second: every call tries the file again, not only the next second's.
    std::filesystem::remove(temporary / "Logs");
    ::testing::internal::CaptureStderr();
    logger->log("recovered");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
    EXPECT_EQ(readFile(logs / "worker-20250131.log"), "[2025-01-31 23:59:58] recovered\n");
}

// The daemon logs as root: a link planted in the day file's place must not make it append to
// (or create) whatever the link names.
TEST_F(FileLoggerTest, ALinkInTheDayFilesPlaceIsNeverFollowed) {
    std::filesystem::create_directories(logs);
    writeFile(temporary / "precious", "not a log\n");
    std::filesystem::create_symlink(temporary / "precious", logs / "worker-20250131.log");
    std::filesystem::create_symlink(temporary / "created-through-a-link", logs / "worker-20250201.log");
    auto logger = makeLogger();

    ::testing::internal::CaptureStderr();
    logger->log("through the link?");
    clock.set(localTime(2025, 2, 1, 0, 0, 1));
    logger->log("through a dangling link?");
    const std::string standardError = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(readFile(temporary / "precious"), "not a log\n");
    EXPECT_FALSE(std::filesystem::exists(temporary / "created-through-a-link"));
    EXPECT_EQ(standardError, "[2025-01-31 23:59:58] through the link?\n"
                             "[2025-02-01 00:00:01] through a dangling link?\n");
}

TEST_F(FileLoggerTest, AFolderOtherUsersCanChangeIsReportedOnceAndNotWrittenInto) {
    std::filesystem::create_directories(logs);
    writeFile(logs / "worker-20250101.log", "old\n");
    std::filesystem::permissions(logs, std::filesystem::perms(0777));
    auto logger = makeLogger();

    ::testing::internal::CaptureStderr();
    logger->log("first");
    logger->log("second");
    const std::string standardError = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(standardError, "[2025-01-31 23:59:58] Not writing log files into \"" + logs.string() +
                                 "\": other users can change that folder\n"
                                 "[2025-01-31 23:59:58] first\n[2025-01-31 23:59:58] second\n");
    EXPECT_THAT(workerLogNames(logs), ElementsAre("worker-20250101.log")) << "nothing made, nothing pruned";

    // Closed to others again, the folder is written into from the next line on.
    std::filesystem::permissions(logs, std::filesystem::perms(0755));
    logger->log("third");
    EXPECT_EQ(readFile(logs / "worker-20250131.log"), "[2025-01-31 23:59:58] third\n");
    struct stat file {};
    ASSERT_EQ(::stat((logs / "worker-20250131.log").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0644u);
}

// Whatever the umask, and below a set-group-ID folder of another group, the folders the
// logger makes are 0755 and the process's own: root's, for the daemon.
TEST_F(FileLoggerTest, MakesItsFoldersForItsOwnUserAloneWhateverTheUmask) {
    constexpr gid_t otherGroup = 65534;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(temporary.path().c_str(), static_cast<uid_t>(-1), otherGroup), 0);
    }
    std::filesystem::permissions(temporary.path(), std::filesystem::perms(02777));
    const mode_t umaskBefore = ::umask(0);
    makeLogger()->log("line");
    ::umask(umaskBefore);

    for (const auto& folder : {temporary / "Logs", logs, temporary / "config"}) {
        SCOPED_TRACE(folder.string());
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0755u);
        EXPECT_EQ(status.st_uid, ::geteuid());
        EXPECT_EQ(status.st_gid, ::getegid());
    }
    EXPECT_EQ(readFile(logs / "worker-20250131.log"), "[2025-01-31 23:59:58] line\n");
}

TEST_F(FileLoggerTest, ADayWhoseFileCannotBeOpenedWritesToStandardErrorNotToTheOldFile) {
    auto logger = makeLogger();
    logger->log("January");
    // A folder in the place of the next day's file makes opening it fail.
    std::filesystem::create_directories(logs / "worker-20250201.log");
    clock.set(localTime(2025, 2, 1, 0, 0, 1));

    ::testing::internal::CaptureStderr();
    logger->log("February, nowhere to go");
    clock.advance(std::chrono::seconds(1));
    logger->log("February, still nowhere");
    const std::string standardError = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(standardError, "[2025-02-01 00:00:01] February, nowhere to go\n"
                             "[2025-02-01 00:00:02] February, still nowhere\n");
    EXPECT_EQ(readFile(logs / "worker-20250131.log"), "[2025-01-31 23:59:58] January\n");

    std::filesystem::remove(logs / "worker-20250201.log");
    logger->log("February, at last");
    EXPECT_EQ(readFile(logs / "worker-20250201.log"), "[2025-02-01 00:00:02] February, at last\n");
}

TEST_F(FileLoggerTest, LinesOfManyThreadsAreWholeAndNoneIsLostAcrossADayChange) {
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 2000;
    // Two readings per line at 0.25 ms each: the run spans about four seconds from 23:59:58,
    // so lines go out on both sides of midnight while the day file is switched.
    clock.tickOnEveryReading(std::chrono::microseconds(250));
    auto logger = makeLogger();
    const std::string padding(60, 'x');

    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&, thread] {
            for (int line = 0; line < linesPerThread; ++line) {
                logger->log("thread " + std::to_string(thread) + " line " + std::to_string(line) + " " +
                            padding);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    ASSERT_THAT(workerLogNames(logs), ElementsAre("worker-20250131.log", "worker-20250201.log"));
    const std::regex wholeLine(R"(\[2025-(01-31 23:59:5\d|02-01 00:00:0\d)\] thread (\d) line (\d+) x{60})");
    std::map<int, std::set<int>> seen;
    int lineCount = 0;
    for (const auto& name : workerLogNames(logs)) {
        std::istringstream contents(readFile(logs / name));
        for (std::string line; std::getline(contents, line);) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, wholeLine)) << name << ": " << line;
            seen[std::stoi(match[2])].insert(std::stoi(match[3]));
            ++lineCount;
        }
    }
    EXPECT_EQ(lineCount, threadCount * linesPerThread);
    for (int thread = 0; thread < threadCount; ++thread) {
        EXPECT_EQ(seen[thread].size(), static_cast<std::size_t>(linesPerThread)) << "thread " << thread;
    }
}

} // namespace
} // namespace lumivane
