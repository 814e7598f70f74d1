/*
 * Sends a playback command on macOS through a perl adapter script that sits in a directory with a
 * framework and a test client. mediaRemoteAdapterCandidates lists the directories to look in,
 * without repeats. send takes the first directory whose files are usable and runs perl with the
 * three paths, "send" and a command number. If that fails, send runs the adapter again with "test"
 * for diagnostics and returns 1.
 */
#include "lumivane/session/macos/MediaRemoteAdapter.h"

#include "lumivane/session/ToolRunner.h"
#include "lumivane/support/Process.h"

#include <algorithm>

namespace lumivane::session {

std::vector<std::filesystem::path> mediaRemoteAdapterCandidates(const MediaRemoteAdapterSearch& search) {
    std::vector<std::filesystem::path> candidates;
    const auto add = [&candidates](std::filesystem::path candidate) {
        // Repeats are found by comparing path text, so "a/b" and "a/./b" count as different
        // candidates.
        const bool seen = std::ranges::any_of(
            candidates, [&candidate](const auto& earlier) { return earlier.native() == candidate.native(); });
        if (!seen) {
            candidates.push_back(std::move(candidate));
        }
    };
    // The directory from the environment comes first, but only when it is set and non-empty.
    if (search.environmentDirectory && !search.environmentDirectory->empty()) {
        add(*search.environmentDirectory);
    }
    add(search.installedDirectory);
    const std::filesystem::path executable = search.executablePath.value_or(search.firstArgument);
    // If the executable path is empty, parent_path is empty too, and the candidate is the bare
    // directory name, relative to the working directory.
    add(executable.parent_path() / mediaRemoteAdapterDirectoryName);
    if (!search.firstArgument.empty()) {
        // When executablePath was absent this equals the previous candidate, and add drops it.
        add(std::filesystem::path(search.firstArgument).parent_path() / mediaRemoteAdapterDirectoryName);
    }
    return candidates;
}

MediaRemoteAdapterFiles MediaRemoteAdapterFiles::in(const std::filesystem::path& directory) {
    return {directory / "mediaremote-adapter.pl", directory / "MediaRemoteAdapter.framework",
            directory / "MediaRemoteAdapterTestClient"};
}

bool MediaRemoteAdapterFiles::usable(const std::filesystem::path& perl) const {
    std::error_code ignored;
    // The error_code overload makes a failed check read as false instead of throwing. The
    // framework only needs to exist, while the other three must be executable.
    return support::isExecutableFile(script) && std::filesystem::exists(framework, ignored) &&
           support::isExecutableFile(testClient) && support::isExecutableFile(perl);
}

// The number is passed to the adapter as text after "send"; a value outside the enumerators gives
// 0.
int mediaRemoteCommandNumber(PlaybackCommand command) {
    switch (command) {
    case PlaybackCommand::play:
        return 2;
    case PlaybackCommand::pause:
        return 1;
    case PlaybackCommand::stop:
        return 3;
    case PlaybackCommand::next:
        return 4;
    case PlaybackCommand::previous:
        return 5;
    }
    return 0;
}

MediaRemoteAdapterPlayback::MediaRemoteAdapterPlayback(MediaRemoteAdapterSearch search,
                                                       std::filesystem::path perl, std::ostream& errors)
    : search_(std::move(search)), perl_(std::move(perl)), errors_(errors) {}

std::vector<std::string>
MediaRemoteAdapterPlayback::adapterArguments(const MediaRemoteAdapterFiles& files) const {
    // perl receives the script path first, then the framework and test client paths, before the
    // subcommand is appended.
    return {files.script.string(), files.framework.string(), files.testClient.string()};
}

int MediaRemoteAdapterPlayback::send(PlaybackCommand command) {
    std::optional<MediaRemoteAdapterFiles> adapter;
    for (const auto& candidate : mediaRemoteAdapterCandidates(search_)) {
        // The first usable candidate in list order wins, so the environment directory outranks the
        // installed one.
        if (auto files = MediaRemoteAdapterFiles::in(candidate); files.usable(perl_)) {
            adapter = std::move(files);
            break;
        }
    }
    if (!adapter) {
        errors_ << "MediaRemote adapter bundle not found\n" << std::flush;
        return 1;
    }

    auto sendArguments = adapterArguments(*adapter);
    sendArguments.push_back("send");
    sendArguments.push_back(std::to_string(mediaRemoteCommandNumber(command)));
    // A nonzero result also covers perl failing to start, which runInheritingStreams reports with
    // the given prefix.
    if (runInheritingStreams(perl_, sendArguments, "Failed to run perl adapter: ", errors_) == 0) {
        return 0;
    }
    // The adapter's self-test output is the only diagnostic worth adding; its result is not.
    auto testArguments = adapterArguments(*adapter);
    testArguments.push_back("test");
    runInheritingStreams(perl_, testArguments, "Failed to run perl adapter: ", errors_);
    errors_ << "MediaRemote adapter send failed\n" << std::flush;
    return 1;
}

} // namespace lumivane::session
