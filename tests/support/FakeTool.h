#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumivane::testing {

// A shell script standing in for a system tool. Each run appends its arguments, one
// invocation per line with the arguments separated by a unit separator (0x1f), to a log
// beside it, then runs `body` (for example: echo "state = running"; exit 0).
class FakeTool {
public:
    FakeTool(const std::filesystem::path& directory, const std::string& name, const std::string& body);

    const std::filesystem::path& path() const { return path_; }
    // Every recorded run, each as its list of arguments.
    std::vector<std::vector<std::string>> invocations() const;
    // Replaces what the tool does from its next run on.
    void setBody(const std::string& body);

private:
    std::filesystem::path path_;
    std::filesystem::path log_;
};

} // namespace lumivane::testing
