#pragma once

#include "lumivane/privileged/HelperLocations.h"

#include <filesystem>
#include <string>

namespace lumivane::testing {

// Writes an application bundle whose ServerBinaries holds every item `locations` asks for,
// each marked with `version`. Executables are written with mode 0700 and folders 0700, so
// an install that forgets to set 0755 shows; each folder holds a file (mode 0640) and a
// symbolic link to it, as a shared library folder does. Returns the bundle's path.
std::filesystem::path writeServerBundle(const std::filesystem::path& bundle,
                                        const privileged::HelperLocations& locations,
                                        const std::string& version);

} // namespace lumivane::testing
