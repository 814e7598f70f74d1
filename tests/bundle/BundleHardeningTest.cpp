// The bundle's binaries carry the protections Debian's own packages get: the root helper and
// the daemon are what other users and the network reach first.

#include "lumivane/support/Process.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>

namespace lumivane {
namespace {

namespace fs = std::filesystem;

// LVS_BUNDLE_DIR is set when the tests are built, so the scan below reads the assembled bundle in
// place and does not copy it.
const fs::path bundle = LVS_BUNDLE_DIR;
const fs::path readelf = "/usr/bin/readelf";

// Runs readelf with -W so that long lines are not cut short. The fixed PATH and LC_ALL=C keep the
// output in the form the searches below expect. If the run fails, it records a failure that does
// not stop the test and returns an empty string, so the caller's search also fails and is
// reported.
std::string readelfOutput(const std::string& option, const fs::path& file) {
    const auto result =
        support::runProcess({.program = readelf,
                             .arguments = {"-W", option, file.string()},
                             .standardInput = support::StreamMode::discard,
                             .standardOutput = support::StreamMode::pipe,
                             .standardError = support::StreamMode::pipe,
                             .environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C"},
                             .timeout = std::chrono::seconds(60)});
    if (!result || result->exitStatus != 0) {
        ADD_FAILURE() << "readelf " << option << " " << file;
        return {};
    }
    return result->standardOutput;
}

// A file shorter than four bytes leaves the stream failed, so it counts as not ELF. Scripts and
// data files in the bundle are skipped the same way.
bool isElf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    char magic[4] = {};
    stream.read(magic, sizeof magic);
    return stream && std::string_view(magic, 4) == "\x7f"
                                                   "ELF";
}

class BundleHardening : public ::testing::Test {
protected:
    void SetUp() override {
        // A sanitizer build is linked without these flags, so the checks would fail for reasons
        // this test does not cover.
        if (!LVS_HARDENED) {
            GTEST_SKIP() << "built without the hardening flags (a sanitizer build)";
        }
        if (!fs::exists(readelf)) {
            GTEST_SKIP() << "no readelf";
        }
    }
};

TEST_F(BundleHardening, EveryBinaryIsLinkedWithReadOnlyRelocationsBoundAtLoad) {
    int binaries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        // Links are skipped, so a library reached under several names is checked and counted once.
        if (!entry.is_regular_file() || entry.is_symlink() || !isElf(entry.path())) {
            continue;
        }
        ++binaries;
        SCOPED_TRACE(entry.path().string());
        EXPECT_NE(readelfOutput("--program-headers", entry.path()).find("GNU_RELRO"), std::string::npos);
        const auto dynamic = readelfOutput("--dynamic", entry.path());
        // The linker can mark binding at load in three ways: its own BIND_NOW entry, BIND_NOW in
        // FLAGS, or NOW in FLAGS_1. Any one of them is accepted.
        EXPECT_TRUE(
            std::regex_search(dynamic, std::regex(R"(\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW)")))
            << dynamic;
    }
    EXPECT_GE(binaries, 4) << "the daemon, lvs-helper, the root helper and the library at least";
}

TEST_F(BundleHardening, TheProgramsCheckTheirStackAndFortifyTheirCalls) {
    // These are the three programs. The shared library is left out, because only the programs are
    // expected to show these imports.
    for (const auto* program : {"lvs-daemon", "lvs-helper", "lvs-privileged-helper"}) {
        fs::path file;
        // The whole bundle is searched by file name. If two regular files share a name, the one
        // found last is used.
        for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
            if (entry.path().filename() == program && entry.is_regular_file() && !entry.is_symlink()) {
                file = entry.path();
            }
        }
        ASSERT_FALSE(file.empty()) << program << " is not in the bundle";
        SCOPED_TRACE(file.string());
        const auto symbols = readelfOutput("--dyn-syms", file);
        // Importing __stack_chk_fail shows that stack protection is compiled in. Any import named
        // like __memcpy_chk shows that at least one call is fortified.
        EXPECT_NE(symbols.find("__stack_chk_fail"), std::string::npos);
        EXPECT_TRUE(std::regex_search(symbols, std::regex(R"(__\w+_chk\b)"))) << "no fortified call";
    }
}

} // namespace
} // namespace lumivane
