# Compiler for the fuzz build: libFuzzer needs clang, and the code needs std::expected.
#
# clang 14 cannot compile libstdc++ 12's <expected>. clang 16 can, but it still reports
# __cpp_concepts as 201907L, and libstdc++ hides std::expected unless the value is at least
# 202002L. clang 16 implements what libstdc++ checks that value for (conditionally trivial
# special members), so the build raises the macro to 202002L and silences the redefinition
# warning that raising a predefined macro gives.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_CXX_FLAGS_INIT "-Wno-macro-redefined -D__cpp_concepts=202002L")

# Optimised, but with assertions (nlohmann::json's among them) left on, so that a broken
# internal invariant ends the run as a crash instead of going unnoticed. Set in the cache
# here because CMake only adds its own default (with -DNDEBUG) when there is none yet.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g" CACHE STRING "Flags of the fuzz build")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g" CACHE STRING "Flags of the fuzz build")
