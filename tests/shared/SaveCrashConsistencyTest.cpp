#include "SaveLoopProcess.h"
#include "SaveSeries.h"
#include "TemporaryDirectory.h"
#include "lumivane/Constants.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>
#include <thread>
#include <vector>

// api-auth.json and user-settings.json under SIGKILL: a writer process saves both files round
// after round and is killed at a random moment, again and again. After each kill every file
// must be absent (only before the first save) or a whole document of the last round reported
// complete or of the round in progress, and at most the interrupted save's auxiliary file
// may lie beside it.
//
// LVS_CRASH_KILLS sets the number of kills: 200 by default, some ten seconds; maintainers run
//   LVS_CRASH_KILLS=5000 ctest --preset default -R SavedDocumentsUnderSigkill --verbose
namespace lumivane {
namespace {

namespace fs = std::filesystem;

int killsToMake() {
    const char* text = std::getenv("LVS_CRASH_KILLS");
    const int requested = text != nullptr ? std::atoi(text) : 0;
    return requested > 0 ? requested : 200;
}

// What one document was after the last kill, and what it may be after the next.
template <typename Record> class DocumentHistory {
public:
    using RecordOfRound = Record (*)(std::uint64_t);

    DocumentHistory(fs::path file, RecordOfRound ofRound) : file_(std::move(file)), ofRound_(ofRound) {}

    // Checks the file after a writer started at `firstRound`, which reported `lastRound`
    // complete, was killed. An empty string when the file is as it may be.
    std::string checkAfterKill(std::uint64_t firstRound, std::optional<std::uint64_t> lastRound) {
        std::optional<Record> found;
        if (fs::exists(file_)) {
            const std::string bytes = testing::readFile(file_);
            // The decoder both stores load with, without the fallback to the default record
            // that would hide a torn file.
            auto decoded = APIJSON::decoder().decode<Record>(bytes);
            if (!decoded) {
                return file_.filename().string() + " does not decode (" + decoded.error().description +
                       "): \"" + bytes + "\"";
            }
            found = *decoded;
        }
        // The round before, complete, or the one in progress; before a round was reported,
        // what the file held after the last kill.
        const std::optional<Record> older = lastRound ? std::optional(ofRound_(*lastRound)) : current_;
        const Record newer = ofRound_(lastRound ? *lastRound + 1 : firstRound);
        if (found != older && found != newer) {
            return file_.filename().string() + " holds a document of no round the writer was in";
        }
        if (found == newer && found != older) {
            ++aheadOfReport_;
        }
        current_ = found;
        return {};
    }

    // Kills that found the file already holding the round in progress.
    int aheadOfReport() const { return aheadOfReport_; }

private:
    fs::path file_;
    RecordOfRound ofRound_;
    std::optional<Record> current_; // absent until the first save
    int aheadOfReport_ = 0;
};

// Auxiliary files of writeFileAtomically (".<name>.<pid>.<random>") per document; anything
// else in the folder is returned in `strangers`.
struct FolderCensus {
    std::map<std::string, int> auxiliaryFiles;
    std::vector<std::string> strangers;
};

FolderCensus takeCensus(const fs::path& folder, const std::vector<std::string>& documents) {
    FolderCensus census;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const auto owner = std::find_if(documents.begin(), documents.end(), [&](const std::string& document) {
            return name.starts_with("." + document + ".");
        });
        if (owner != documents.end()) {
            ++census.auxiliaryFiles[*owner];
        } else if (std::find(documents.begin(), documents.end(), name) == documents.end()) {
            census.strangers.push_back(name);
        }
    }
    return census;
}

TEST(SavedDocumentsUnderSigkill, AreAlwaysWholeDocumentsOfTheOldOrNewRoundWithNoPileOfAuxiliaryFiles) {
    const testing::TemporaryDirectory temporary;
    const fs::path folder = temporary / "config";
    fs::create_directories(folder);
    const std::string apiAuthName(apiAuthFileName);
    const std::string settingsName(userSettingsFileName);
    DocumentHistory<ApiAuthConfig> apiAuth(folder / apiAuthName, testing::apiAuthRecordOfRound);
    DocumentHistory<UserSettings> settings(folder / settingsName, testing::userSettingsOfRound);

    const auto seed = std::random_device{}();
    std::mt19937 random(seed);
    // Starting the writer takes some milliseconds and a round of four fsyncs some 25 on an
    // ordinary disk: the runs end before the first save, inside one, or rounds later.
    std::uniform_int_distribution<int> runMicroseconds(0, 80'000);

    const int kills = killsToMake();
    std::uint64_t nextRound = 0;
    std::uint64_t roundsCompleted = 0;
    int mostAuxiliaryFiles = 0;
    for (int kill = 0; kill < kills; ++kill) {
        const std::uint64_t firstRound = nextRound;
        testing::SaveLoopProcess writer(LVS_SAVE_LOOP, folder, firstRound);
        // Every fourth run is timed from the writer's first complete round rather than from
        // its start, so that saves are interrupted however slow the start (a sanitizer's build
        // starts many times slower).
        if (kill % 4 == 3) {
            ASSERT_TRUE(writer.waitForFirstRound(std::chrono::seconds(30))) << "the writer never saved";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(runMicroseconds(random)));
        const auto ending = writer.kill();
        ASSERT_TRUE(ending.killed) << "the writer stopped by itself with status " << ending.exitStatus;
        roundsCompleted += ending.roundsCompleted;
        // Skips the round that may be half saved, so that every run writes rounds of its own.
        nextRound = firstRound + ending.roundsCompleted + 1;

        const std::string apiAuthFault = apiAuth.checkAfterKill(firstRound, ending.lastRound);
        ASSERT_EQ(apiAuthFault, "") << "kill " << kill << ", seed " << seed;
        const std::string settingsFault = settings.checkAfterKill(firstRound, ending.lastRound);
        ASSERT_EQ(settingsFault, "") << "kill " << kill << ", seed " << seed;

        const auto census = takeCensus(folder, {apiAuthName, settingsName});
        EXPECT_EQ(census.strangers, std::vector<std::string>{}) << "kill " << kill;
        for (const auto& [document, count] : census.auxiliaryFiles) {
            mostAuxiliaryFiles = std::max(mostAuxiliaryFiles, count);
            ASSERT_LE(count, 1) << "auxiliary files of " << document << " pile up; kill " << kill;
        }
    }

    EXPECT_GT(roundsCompleted, 0u) << "no save ever completed: the kills came too early to test anything";
    const int unreported = apiAuth.aheadOfReport() + settings.aheadOfReport();
    std::cout << "kills: " << kills << ", rounds reported complete: " << roundsCompleted
              << ", saves seen complete: " << 2 * roundsCompleted + static_cast<std::uint64_t>(unreported)
              << " (" << unreported << " of them found before their round was reported)"
              << ", torn or undecodable documents: 0, most auxiliary files of one document after a kill: "
              << mostAuxiliaryFiles << ", seed: " << seed << std::endl;
}

} // namespace
} // namespace lumivane
