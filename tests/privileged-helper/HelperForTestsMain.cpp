// lvs-privileged-helper-for-tests: the helper's own process code with one more option,
//   --authorizer polkit|allow-all-for-tests|deny-all-for-tests
// so that tests can drive the real process without an authentication prompt. It is built
// only with the tests and never installed; the shipped lvs-privileged-helper has no such
// option and always asks polkit.

#include "FixedCallerAuthorizer.h"
#include "lumivane/privileged/HelperProcess.h"
#include "lumivane/privileged/PolkitCallerAuthorizer.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace lumivane;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::shared_ptr<const privileged::CallerAuthorizer> authorizer =
        std::make_shared<privileged::PolkitCallerAuthorizer>();
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (*it != "--authorizer" || it + 1 == arguments.end()) {
            continue;
        }
        const std::string choice = *(it + 1);
        if (choice == "allow-all-for-tests" || choice == "deny-all-for-tests") {
            authorizer = std::make_shared<testing::FixedCallerAuthorizer>(choice == "allow-all-for-tests");
        } else if (choice != "polkit") {
            std::cerr << "unknown authorizer: " << choice << '\n';
            return 2;
        }
        arguments.erase(it, it + 2);
        break;
    }
    const auto commandLine = privileged::parseHelperCommandLine(arguments);
    if (!commandLine) {
        std::cerr << commandLine.error() << '\n';
        return 2;
    }
    return privileged::runHelperProcess(*commandLine, authorizer);
}
