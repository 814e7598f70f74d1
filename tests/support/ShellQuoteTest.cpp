/*
 * Checks singleQuoted against the shell itself: each sample is quoted, handed to /bin/sh inside a
 * printf command, and must come back byte for byte.
 */
#include "lumivane/support/ShellQuote.h"

#include "lumivane/support/Process.h"

#include <gtest/gtest.h>

namespace lumivane::support {
namespace {

TEST(ShellQuote, QuotesAsTheShellReadsItBack) {
    // An embedded quote ends the quoted run, adds an escaped quote and opens a new run; the empty
    // string still becomes a pair of quotes, so it stays one argument.
    EXPECT_EQ(singleQuoted("Bob's"), R"('Bob'\''s')");
    EXPECT_EQ(singleQuoted(""), "''");

    for (std::string text : {"plain", "with space", "it's", "''", "\"double\"", "back\\slash",
                             "$HOME `id` $(id)", "line\nbreak", "*?[a]", "trailing\\"}) {
        const auto echoed = runProcess({.program = "/bin/sh",
                                        .arguments = {"-c", "printf '%s' " + singleQuoted(text)},
                                        .standardOutput = StreamMode::pipe});
        ASSERT_TRUE(echoed.has_value());
        EXPECT_EQ(echoed->standardOutput, text);
    }
}

} // namespace
} // namespace lumivane::support
