#pragma once

// The fuzz targets' one way to report a broken invariant: a message naming the line, then
// abort(), which libFuzzer records as a crash together with the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace lumivane::fuzzing {

inline void require(bool holds, std::string_view invariant,
                    std::source_location where = std::source_location::current()) {
    if (holds) {
        return;
    }
    std::fprintf(stderr, "%s:%u: invariant broken: %.*s\n", where.file_name(), where.line(),
                 static_cast<int>(invariant.size()), invariant.data());
    std::abort();
}

} // namespace lumivane::fuzzing
