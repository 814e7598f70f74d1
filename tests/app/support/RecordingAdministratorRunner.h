#pragma once

// An administrator runner that runs nothing: it records the command lines it is given and
// answers as told.

#include "AdministratorRunner.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace lumivane::testing {

class RecordingAdministratorRunner final : public AdministratorRunner {
public:
    // Called with each command line while it "runs"; its answer is the run's outcome.
    std::function<std::expected<void, AdministratorFailure>(const std::string&)> answer =
        [](const std::string&) {
            return std::expected<void, AdministratorFailure>{};
        };
    std::vector<std::string> commandLines;

    QCoro::Task<std::expected<void, AdministratorFailure>> run(std::string commandLine) override {
        commandLines.push_back(commandLine);
        co_return answer(commandLine);
    }
};

} // namespace lumivane::testing
