#include "lumivane/privileged/HelperProcess.h"
#include "lumivane/privileged/PolkitCallerAuthorizer.h"

#include <iostream>
#include <string>
#include <vector>

// Every caller is authorized through polkit; this executable has no way to choose otherwise.
int main(int argc, char** argv) {
    using namespace lumivane::privileged;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto commandLine = parseHelperCommandLine(arguments);
    if (!commandLine) {
        std::cerr << "lvs-privileged-helper: " << commandLine.error() << '\n' << helperUsage << '\n';
        return 2;
    }
    return runHelperProcess(*commandLine, std::make_shared<PolkitCallerAuthorizer>());
}
