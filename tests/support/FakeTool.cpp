#include "FakeTool.h"

#include "TemporaryDirectory.h"
#include "lumivane/support/ShellQuote.h"

#include <sstream>

namespace lumivane::testing {

FakeTool::FakeTool(const std::filesystem::path& directory, const std::string& name, const std::string& body)
    : path_(directory / name), log_(directory / (name + ".calls")) {
    setBody(body);
}

// Removing first puts the new script in a new file, so a run still reading the old one is not
// changed under it.
void FakeTool::setBody(const std::string& body) {
    std::filesystem::remove(path_);
    writeFile(path_,
              "#!/bin/sh\n"
              "{ first=1; for a in \"$@\"; do if [ $first = 1 ]; then first=0; else printf '\\037'; fi; "
              "printf '%s' \"$a\"; done; printf '\\n'; } >> " +
                  support::singleQuoted(log_.string()) + "\n" + body + "\n");
    // Mode 0750: the owner and its group may run the script.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec);
}

std::vector<std::vector<std::string>> FakeTool::invocations() const {
    std::vector<std::vector<std::string>> runs;
    std::istringstream lines(readFile(log_));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> arguments;
        if (!line.empty()) {
            std::istringstream fields(line);
            // For "a\x1fb\x1f" getline yields "a" and "b" but drops the empty last field, which
            // the check below puts back, giving {"a", "b", ""}.
            for (std::string field; std::getline(fields, field, '\x1f');) {
                arguments.push_back(field);
            }
            if (line.back() == '\x1f') {
                arguments.emplace_back();
            }
        }
        runs.push_back(std::move(arguments));
    }
    return runs;
}

} // namespace lumivane::testing
