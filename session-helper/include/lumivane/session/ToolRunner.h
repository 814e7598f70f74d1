#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::session {

// Runs a program that shares this process's standard input, output and error, and waits for
// it. Gives its exit status; when it cannot be started, writes `startFailurePrefix` followed
// by the system's description of the error and a newline to `errors`, and gives 1. With
// `environment` ("NAME=value" entries) the program gets that environment instead of ours.
int runInheritingStreams(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::string_view startFailurePrefix, std::ostream& errors,
                         std::optional<std::vector<std::string>> environment = std::nullopt);

} // namespace lumivane::session
