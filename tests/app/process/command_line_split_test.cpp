#include "app/process/command_line_split.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    const char* text;
    Args expected;
};

TEST(CommandLineSplit, FollowsTheWindowsQuotingRules) {
    const SplitCase cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"--render a b", {"--render", "a", "b"}},
        {"  --render\t\ta  ", {"--render", "a"}},
        {R"("C:\My Scenes\room.pstudio" out.png)", {R"(C:\My Scenes\room.pstudio)", "out.png"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        // Backslashes are literal unless they precede a quote.
        {R"(C:\dir\ C:\a\\b)", {R"(C:\dir\)", R"(C:\a\\b)"}},
        // 2n backslashes + quote: n backslashes, the quote groups.
        {R"("C:\dir\\" next)", {R"(C:\dir\)", "next"}},
        {R"(a\\\\"b c")", {R"(a\\b c)"}},
        // 2n+1 backslashes + quote: n backslashes and a literal quote.
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("a \" b")", {R"(a " b)"}},
        // A doubled quote inside a group is a literal quote and ends the group.
        {R"("a""b c")", {R"(a"b)", "c"}},
        {R"("a"""b c")", {R"(a"b c)"}},
        // An unclosed group runs to the end of the text.
        {R"("open group  )", {"open group  "}},
        {"caf\xC3\xA9 \xE6\x97\xA5", {"caf\xC3\xA9", "\xE6\x97\xA5"}},
    };
    for (const auto& c : cases) EXPECT_EQ(command_line::splitArguments(c.text), c.expected) << "text: " << c.text;
}

TEST(CommandLineSplit, ProgramNameTakesBackslashesLiterally) {
    const SplitCase cases[] = {
        {R"("C:\Program Files\Halcyte\" --render x)", {R"(C:\Program Files\Halcyte\)", "--render", "x"}},
        {R"(/opt/halcyte/bin/halcyte --render "a b")", {"/opt/halcyte/bin/halcyte", "--render", "a b"}},
        {R"("/opt/my halcyte/halcyte")", {"/opt/my halcyte/halcyte"}},
        {"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(command_line::splitCommandLine(c.text), c.expected) << "text: " << c.text;
}

}  // namespace
