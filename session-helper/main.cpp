// lvs-helper: one session action per run, chosen on the command line.
#include "lumivane/session/HostSessionActions.h"
#include "lumivane/session/SessionHelper.h"

#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    lumivane::session::HostSessionActions actions(argc > 0 ? argv[0] : "", std::cerr);
    return lumivane::session::runSessionHelper(arguments, actions, std::cerr);
}
