/*
 * Tests MediaRemoteAdapterPlayback against fake adapter directories whose script is a real perl
 * script. The script logs $0 and its arguments to adapter.calls, separated by 0x1f. It exits with
 * a chosen status when its third argument is "send". The tests check the number each command
 * sends, the directory search order, the single "test" run after a failed send, and the messages
 * for a missing bundle or an unstartable interpreter. They need a perl at /usr/bin/perl.
 */
#include "lumivane/session/macos/MediaRemoteAdapter.h"

#include "TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace lumivane::session;
using lumivane::testing::readFile;
using lumivane::testing::TemporaryDirectory;
using lumivane::testing::writeFile;
namespace fs = std::filesystem;
using Runs = std::vector<std::vector<std::string>>;

const fs::path perl = "/usr/bin/perl";

// An adapter directory whose script is a real perl script: it notes its own path and its
// arguments, and its "send" exits with a chosen status.
struct FakeAdapter {
    // The test client only has to exist and exit 0; the framework is an empty directory.
    FakeAdapter(const fs::path& directory, int sendStatus) : files(MediaRemoteAdapterFiles::in(directory)) {
        fs::create_directories(files.framework);
        writeFile(files.testClient, "#!/bin/sh\nexit 0\n");
        // For a run with [framework, client, "send", "2"], $ARGV[2] is "send", so the script exits
        // with sendStatus; a "test" run exits 0.
        writeFile(files.script, "#!/usr/bin/perl\n"
                                "open(my $log, '>>', '" +
                                    calls().string() +
                                    "') or die;\n"
                                    "print $log join(\"\\x1f\", $0, @ARGV), \"\\n\";\n"
                                    "close($log);\n"
                                    "exit((($ARGV[2] // '') eq 'send') ? " +
                                    std::to_string(sendStatus) + " : 0);\n");
        for (const auto& file : {files.script, files.testClient}) {
            fs::permissions(file, fs::perms::owner_all);
        }
    }

    // Beside the script, so each fake adapter keeps its own log.
    fs::path calls() const { return files.script.parent_path() / "adapter.calls"; }

    // Splits each log line on 0x1f back into $0 and its arguments, so paths with spaces stay
    // whole.
    Runs runs() const {
        Runs runs;
        std::istringstream lines(readFile(calls()));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> arguments;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\x1f');) {
                arguments.push_back(field);
            }
            runs.push_back(arguments);
        }
        return runs;
    }

    // perl's command line for a run of the adapter with these last arguments.
    std::vector<std::string> run(std::vector<std::string> tail) const {
        std::vector<std::string> arguments{files.script.string(), files.framework.string(),
                                           files.testClient.string()};
        arguments.insert(arguments.end(), tail.begin(), tail.end());
        return arguments;
    }

    MediaRemoteAdapterFiles files;
};

class MediaRemoteAdapterTest : public ::testing::Test {
protected:
    // A new playback per call, so each send searches the directories again.
    int send(PlaybackCommand command, MediaRemoteAdapterSearch search, const fs::path& interpreter = perl) {
        return MediaRemoteAdapterPlayback(std::move(search), interpreter, errors).send(command);
    }

    TemporaryDirectory directory;
    // Never created, so the installed candidate is absent unless a test passes another path.
    fs::path nowhere = directory / "not-installed";
    std::ostringstream errors;
};

TEST_F(MediaRemoteAdapterTest, SendsEachCommandNumberThroughPerl) {
    const FakeAdapter adapter(directory / "from-environment", 0);
    const MediaRemoteAdapterSearch search{(directory / "from-environment").string(), nowhere, std::nullopt,
                                          ""};
    for (const auto command : {PlaybackCommand::play, PlaybackCommand::pause, PlaybackCommand::stop,
                               PlaybackCommand::next, PlaybackCommand::previous}) {
        EXPECT_EQ(send(command, search), 0);
    }
    // Play, pause, stop, next and previous send 2, 1, 3, 4 and 5.
    EXPECT_EQ(adapter.runs(),
              (Runs{adapter.run({"send", "2"}), adapter.run({"send", "1"}), adapter.run({"send", "3"}),
                    adapter.run({"send", "4"}), adapter.run({"send", "5"})}));
    EXPECT_EQ(errors.str(), "");
}

TEST_F(MediaRemoteAdapterTest, FailedSendIsFollowedByOneTestRun) {
    const FakeAdapter adapter(directory / "adapter", 3);
    // The script's status 3 comes back as 1, after which the adapter is run once with "test".
    EXPECT_EQ(send(PlaybackCommand::play, {(directory / "adapter").string(), nowhere, std::nullopt, ""}), 1);
    EXPECT_EQ(adapter.runs(), (Runs{adapter.run({"send", "2"}), adapter.run({"test"})}));
    EXPECT_EQ(errors.str(), "MediaRemote adapter send failed\n");
}

TEST_F(MediaRemoteAdapterTest, SearchSkipsIncompleteDirectoriesInOrder) {
    const FakeAdapter fromEnvironment(directory / "from-environment", 0);
    const FakeAdapter installed(directory / "installed", 0);
    const FakeAdapter besideExecutable(directory / "bin" / "MediaRemoteAdapter", 0);
    const auto executable = directory / "bin" / "lvs-helper";

    // An empty variable is no candidate: the installed adapter comes first.
    EXPECT_EQ(send(PlaybackCommand::next, {"", directory / "installed", executable, ""}), 0);
    EXPECT_EQ(installed.runs().size(), 1U);

    // A script without the execute permission disqualifies its directory.
    fs::permissions(fromEnvironment.files.script, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(send(PlaybackCommand::next,
                   {(directory / "from-environment").string(), directory / "installed", executable, ""}),
              0);
    EXPECT_EQ(installed.runs().size(), 2U);
    EXPECT_EQ(fromEnvironment.runs().size(), 0U);

    // Next comes the folder beside the running executable.
    EXPECT_EQ(send(PlaybackCommand::next, {std::nullopt, nowhere, executable, ""}), 0);
    // "4" is the number for next.
    EXPECT_EQ(besideExecutable.runs(), Runs{besideExecutable.run({"send", "4"})});
    EXPECT_EQ(errors.str(), "");
}

TEST_F(MediaRemoteAdapterTest, NoPerlMeansNoAdapter) {
    const FakeAdapter adapter(directory / "adapter", 0);
    // With no perl file, no directory counts as usable, so nothing runs and the bundle is reported
    // missing.
    EXPECT_EQ(send(PlaybackCommand::play, {(directory / "adapter").string(), nowhere, std::nullopt, ""},
                   directory / "no-perl"),
              1);
    EXPECT_EQ(errors.str(), "MediaRemote adapter bundle not found\n");
    EXPECT_TRUE(adapter.runs().empty());
}

TEST_F(MediaRemoteAdapterTest, PerlThatCannotStartCountsAsAFailedSend) {
    const FakeAdapter adapter(directory / "adapter", 0);
    const auto brokenPerl = directory / "perl";
    // Executable, so it passes the usable check but cannot be started.
    writeFile(brokenPerl, "\x7f"
                          "garbage");
    fs::permissions(brokenPerl, fs::perms::owner_all);
    EXPECT_EQ(send(PlaybackCommand::play, {(directory / "adapter").string(), nowhere, std::nullopt, ""},
                   brokenPerl),
              1);
    // Both the send and the following test run fail to start, and each is reported before the send
    // failure.
    EXPECT_EQ(errors.str(), "Failed to run perl adapter: Exec format error\n"
                            "Failed to run perl adapter: Exec format error\n"
                            "MediaRemote adapter send failed\n");
}

} // namespace
