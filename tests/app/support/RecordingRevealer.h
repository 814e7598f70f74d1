#pragma once

// A file revealer that shows nothing: it notes the files it is asked to show and answers as
// the test says.

#include "FileRevealer.h"

#include <filesystem>
#include <vector>

namespace lumivane::testing {

class RecordingRevealer final : public ui::FileRevealer {
public:
    QCoro::Task<bool> reveal(std::filesystem::path file) override {
        revealed.push_back(file);
        co_return succeeds;
    }
    std::vector<std::filesystem::path> revealed;
    bool succeeds = true;
};

} // namespace lumivane::testing
