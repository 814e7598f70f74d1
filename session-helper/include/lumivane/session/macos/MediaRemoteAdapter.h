#pragma once

#include "lumivane/Constants.h"
#include "lumivane/session/PlaybackPort.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::session {

inline constexpr std::string_view mediaRemoteAdapterDirectoryVariable = "LVS_MEDIA_REMOTE_ADAPTER_DIR";
inline constexpr std::string_view mediaRemoteAdapterDirectoryName = "MediaRemoteAdapter";

// What the adapter directory search starts from.
struct MediaRemoteAdapterSearch {
    // The value of LVS_MEDIA_REMOTE_ADAPTER_DIR; unset and empty both skip it.
    std::optional<std::string> environmentDirectory;
    // The adapter installed beside the daemon.
    std::filesystem::path installedDirectory =
        std::filesystem::path(LaunchdIdentifiers::installDirectory) / mediaRemoteAdapterDirectoryName;
    // The running executable as the platform reports it; none when that failed.
    std::optional<std::filesystem::path> executablePath;
    // argv[0], empty when there is none.
    std::string firstArgument;
};

// The candidates in search order: the environment's directory, the installed one, the
// executable's directory + "MediaRemoteAdapter", argv[0]'s directory + "MediaRemoteAdapter";
// one whose text repeats an earlier one is dropped. Relative ones stay relative to the
// current directory.
std::vector<std::filesystem::path> mediaRemoteAdapterCandidates(const MediaRemoteAdapterSearch& search);

// The adapter's three parts inside a directory.
struct MediaRemoteAdapterFiles {
    std::filesystem::path script;
    std::filesystem::path framework;
    std::filesystem::path testClient;

    static MediaRemoteAdapterFiles in(const std::filesystem::path& directory);
    // The script and test client are executable files, the framework exists, and so does
    // the perl that runs the script.
    bool usable(const std::filesystem::path& perl) const;
};

// The number the adapter's "send" takes for a command.
int mediaRemoteCommandNumber(PlaybackCommand command);

// Playback through the media-remote adapter, a perl script run by perl.
class MediaRemoteAdapterPlayback : public PlaybackPort {
public:
    MediaRemoteAdapterPlayback(MediaRemoteAdapterSearch search, std::filesystem::path perl,
                               std::ostream& errors);
    int send(PlaybackCommand command) override;

private:
    std::vector<std::string> adapterArguments(const MediaRemoteAdapterFiles& files) const;

    MediaRemoteAdapterSearch search_;
    std::filesystem::path perl_;
    std::ostream& errors_;
};

} // namespace lumivane::session
