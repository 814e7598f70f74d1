// The assembled bundle's binaries find LumivaneShared beside themselves and nowhere else: not
// in the build tree (a copied bundle runs on its own), and not in the working folder, which an
// empty entry of a search path stands for and where whoever starts the root daemon could put
// a library of their own.

#include "TemporaryDirectory.h"
#include "lumivane/support/Process.h"

#include <fstream>
#include <gtest/gtest.h>

namespace lumivane {
namespace {

namespace fs = std::filesystem;

const fs::path bundle = LVS_BUNDLE_DIR;
const fs::path readelf = "/usr/bin/readelf";

// The caller's environment gets a fixed PATH added. Only a failure to run the program at all
// throws; a nonzero exit status comes back to the caller to judge.
support::ProcessResult run(const fs::path& program, const std::vector<std::string>& arguments,
                           std::vector<std::string> environment = {}) {
    environment.emplace_back("PATH=/usr/bin:/bin");
    auto result = support::runProcess({.program = program,
                                       .arguments = arguments,
                                       .standardInput = support::StreamMode::discard,
                                       .standardOutput = support::StreamMode::pipe,
                                       .standardError = support::StreamMode::pipe,
                                       .environment = environment,
                                       .timeout = std::chrono::seconds(60)});
    if (!result) {
        throw std::system_error(result.error(), program.string());
    }
    return *result;
}

bool isElf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    char magic[4] = {};
    stream.read(magic, sizeof magic);
    return stream && std::string_view(magic, 4) == "\x7f"
                                                   "ELF";
}

// The entries of the file's RUNPATH and RPATH, as readelf shows them.
std::vector<std::string> searchPathEntries(const fs::path& file) {
    const auto dynamic = run(readelf, {"-d", file.string()});
    std::vector<std::string> entries;
    std::istringstream lines(dynamic.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos) {
            continue;
        }
        // readelf prints the list between brackets, as in "Library runpath:
        // [$ORIGIN/lib:$ORIGIN]". The last bracket is used, so a bracket inside the list stays in
        // the text.
        const auto open = line.find('[');
        const auto close = line.rfind(']');
        std::string path = line.substr(open + 1, close - open - 1);
        // The list is split at each colon and empty pieces are kept so the test can reject them.
        // For example, "$ORIGIN/lib::$ORIGIN" yields "$ORIGIN/lib", "" and "$ORIGIN". A trailing
        // colon yields a last empty entry, because substr with npos takes the rest of the string.
        for (std::size_t start = 0;;) {
            const auto colon = path.find(':', start);
            entries.push_back(path.substr(start, colon - start));
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    return entries;
}

TEST(BundleRunPath, BinariesSearchOnlyFoldersOfTheBundleItself) {
    if (!fs::exists(readelf)) {
        GTEST_SKIP() << "no readelf";
    }
    int binaries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        if (!entry.is_regular_file() || entry.is_symlink() || !isElf(entry.path())) {
            continue;
        }
        ++binaries;
        for (const auto& folder : searchPathEntries(entry.path())) {
            EXPECT_FALSE(folder.empty()) << entry.path() << ": an empty entry searches the working folder";
            // The loader replaces $ORIGIN with the folder of the binary itself, so any other start
            // names a fixed place outside the bundle.
            EXPECT_TRUE(folder.starts_with("$ORIGIN")) << entry.path() << ": " << folder;
        }
    }
    EXPECT_GE(binaries, 4) << "the daemon, lvs-helper, the helper and the library at least";
}

TEST(BundleRunPath, ACopiedBundleLoadsItsOwnLibrary) {
    const testing::TemporaryDirectory temporary;
    const fs::path copy = temporary / "Copied Server.app";
    // copy_symlinks copies links as links, so the bundle's relative links keep pointing inside the
    // copy.
    fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path library = copy / "Contents/Resources/ServerBinaries/lib/libLumivaneShared.so.2";

    // The daemon goes first; programs[0] is run again after the loop.
    std::vector<fs::path> programs{copy / "Contents/Resources/ServerBinaries/lvs-daemon"};
    if (fs::exists(copy / "Contents/MacOS/lumivane-server")) {
        programs.push_back(copy / "Contents/MacOS/lumivane-server");
    }
    for (const auto& program : programs) {
        SCOPED_TRACE(program.string());
        // The loader lists what it would load, and from where, without running the program.
        const auto loaded = run(program, {}, {"LD_TRACE_LOADED_OBJECTS=1"});
        // The loader prints lines such as "libLumivaneShared.so.2 =>
        // /path/lib/libLumivaneShared.so.2 (0x…)". The path is the text between "=> " and " (".
        const std::string mapping = "libLumivaneShared.so.2 => ";
        const auto from = loaded.standardOutput.find(mapping);
        ASSERT_NE(from, std::string::npos) << loaded.standardOutput;
        const auto start = from + mapping.size();
        const fs::path loadedFrom =
            loaded.standardOutput.substr(start, loaded.standardOutput.find(" (", start) - start);
        // weakly_canonical resolves links and dot parts on both sides, so a library reached
        // through the bundle's links still compares equal to the copy's own file.
        EXPECT_EQ(fs::weakly_canonical(loadedFrom), fs::weakly_canonical(library)) << loaded.standardOutput;
    }
    // This one runs the daemon for real. Reaching its option handling, with exit status 2 for an
    // unknown option, shows the copy starts with the libraries it found.
    const auto daemon = run(programs[0], {"--no-such-option"});
    EXPECT_EQ(daemon.exitStatus, 2) << daemon.standardError;
}

} // namespace
} // namespace lumivane
