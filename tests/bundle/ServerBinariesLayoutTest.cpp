// Three places name what a bundle's ServerBinaries holds: the build's layout description, the
// privileged helper's item list and the administrator scripts' list. On both platforms they
// must name the same items in the same order, or one way to install would refuse a bundle the
// build made, or install less than the other.

#include "lumivane/privileged/HelperLocations.h"
#include "lumivane/support/Process.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace lumivane {
namespace {

namespace fs = std::filesystem;
using Items = std::vector<std::string>;

Items lines(std::istream&& text) {
    Items all;
    for (std::string line; std::getline(text, line);) {
        all.push_back(line);
    }
    return all;
}

Items helperItems(const PlatformLayout& layout) {
    Items all;
    for (const auto& item : privileged::HelperLocations::forLayout(layout).serverItems()) {
        all.push_back(item.source.string());
    }
    return all;
}

Items buildItems(const PlatformLayout& layout) {
    std::ifstream file(fs::path(LVS_SERVER_BINARIES_LAYOUTS_DIR) /
                       ("server-binaries-" + std::string(layout.name) + ".txt"));
    EXPECT_TRUE(file.is_open()) << layout.name;
    return lines(std::move(file));
}

Items scriptItems(const PlatformLayout& layout) {
    const auto run = support::runProcess(
        {.program = "/bin/bash",
         .arguments = {"-c", "source \"$0\" && printf '%s\\n' \"${lvs_server_items[@]}\"",
                       std::string(LVS_BUNDLE_SCRIPTS_DIR) + "/daemon-admin-layout.sh"},
         .standardInput = support::StreamMode::discard,
         .standardOutput = support::StreamMode::pipe,
         .standardError = support::StreamMode::pipe,
         .environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "LVS_PLATFORM=" + std::string(layout.name)},
         .timeout = std::chrono::seconds(30)});
    EXPECT_TRUE(run && run->exitStatus == 0) << (run ? run->standardError : run.error().message());
    return run ? lines(std::istringstream(run->standardOutput)) : Items{};
}

TEST(ServerBinariesLayoutTest, TheBuildTheHelperAndTheScriptsNameTheSameItemsOnEachPlatform) {
    for (const PlatformLayout* layout : {&linuxLayout, &macOSLayout}) {
        SCOPED_TRACE(layout->name);
        const Items expected = helperItems(*layout);
        EXPECT_EQ(buildItems(*layout), expected);
        EXPECT_EQ(scriptItems(*layout), expected);
    }
    EXPECT_EQ(helperItems(macOSLayout).size(), 5u) << "the daemon, the session helper, the framework, the "
                                                      "property list and the media-remote adapter";
}

} // namespace
} // namespace lumivane
