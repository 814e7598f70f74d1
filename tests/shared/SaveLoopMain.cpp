// lvs-shared-save-loop <config folder> <first round>
// Saves api-auth.json and user-settings.json into the folder, round after round, with the
// documents of SaveSeries, until it is killed. After both files of a round are saved it
// writes the round's number as a line to standard output, so that whoever kills it knows
// which rounds were complete. Exits 1 when a save fails.

#include "SaveSeries.h"
#include "lumivane/Constants.h"

#include <charconv>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

bool reportRound(std::uint64_t round) {
    const std::string line = std::to_string(round) + "\n";
    return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

} // namespace

int main(int argc, char** argv) {
    using namespace lumivane;
    std::uint64_t round = 0;
    if (argc != 3 || std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), round).ec != std::errc()) {
        std::cerr << "usage: lvs-shared-save-loop <config folder> <first round>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path apiAuthFile = folder / apiAuthFileName;
    const UserSettingsStore settings(folder / userSettingsFileName);
    for (;; ++round) {
        if (auto saved = ApiAuthConfigWriter::write(testing::apiAuthRecordOfRound(round), apiAuthFile);
            !saved) {
            std::cerr << "api-auth.json: " << saved.error().description() << '\n';
            return 1;
        }
        if (auto saved = settings.save(testing::userSettingsOfRound(round)); !saved) {
            std::cerr << "user-settings.json: " << saved.error().description() << '\n';
            return 1;
        }
        if (!reportRound(round)) {
            return 1;
        }
    }
}
