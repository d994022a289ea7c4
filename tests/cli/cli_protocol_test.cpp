// The parser's word rules and the JSON text helpers, on their own.
#include "cli/cli_failure.h"
#include "cli/cli_json.h"
#include "cli/cli_main.h"
#include "cli/cli_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using cli_protocol::parse;
using Words = std::vector<std::string>;
using Options = std::map<std::string, std::string>;

// Calls the command-line parser, the checks on timeout and size values, and the JSON text helpers
// directly, without starting a process. The parser test runs a table of word lists and compares
// each part of the parsed result, then looks at list items, help and an unknown option one by one.
// The value tests pair accepted texts with refused ones and read the exit code and message of the
// thrown failure. The JSON tests compare exact bytes. The tests share no state, so they can run in
// any order.
TEST(CliParse, OptionsPositionalsAndPassthrough) {
    struct Case {
        Words words;
        std::string command;
        Options options;
        Options positionals;
        Words passthrough;
        bool json;
    };
    // Rows differ in small ways on purpose. `--json` after `--` is passed through and also sets
    // the json flag. `--samples=` stores an empty value instead of taking "a", the flag `--oidn`
    // stores "1" and leaves "b" positional, and `--camera=x=y` splits at its first equals sign
    // only.
    const Case cases[] = {
        {{"render", "a.pstudio", "out.png", "--", "--samples", "5"}, "render", {},
         {{"project", "a.pstudio"}, {"output", "out.png"}}, {"--samples", "5"}, false},
        {{"render", "a.pstudio", "out.png", "--", "--json"}, "render", {},
         {{"project", "a.pstudio"}, {"output", "out.png"}}, {"--json"}, true},
        // A value option takes the next word whatever it looks like.
        {{"project", "set", "a.pstudio", "--output", "--in-place"}, "project.set", {{"output", "--in-place"}},
         {{"project", "a.pstudio"}}, {}, false},
        {{"render", "--samples=", "a", "b", "--json", "--json"}, "render", {{"samples", ""}},
         {{"project", "a"}, {"output", "b"}}, {}, true},
        {{"render", "a", "--oidn", "b", "--camera=x=y"}, "render", {{"oidn", "1"}, {"camera", "x=y"}},
         {{"project", "a"}, {"output", "b"}}, {}, false},
        // Words of two characters or fewer are positional.
        {{"project", "info", "-x"}, "project.info", {}, {{"project", "-x"}}, {}, false},
        {{"studio", "ping", "--pid", "4", "--timeout", "9"}, "studio.ping", {{"pid", "4"}, {"timeout", "9"}}, {}, {},
         false},
        // The longest row wins.
        {{"studio", "camera", "select", "Hall"}, "studio.camera.select", {}, {{"camera", "Hall"}}, {}, false},
        {{"project", "set", "a.pstudio", "width=800", "--in-place", "height=600"}, "project.set", {{"in-place", "1"}},
         {{"project", "a.pstudio"}, {"assignments", "width=800\nheight=600"}}, {}, false},
    };
    for (const Case& c : cases) {
        const cli_protocol::Parsed p = parse(c.words);
        // The row pointer is dereferenced next, so a null must end the test here.
        ASSERT_NE(p.command, nullptr);
        EXPECT_EQ(p.command->name, c.command);
        EXPECT_EQ(p.error, "") << p.error;
        EXPECT_EQ(p.options, c.options) << c.command;
        EXPECT_EQ(p.positionals, c.positionals) << c.command;
        EXPECT_EQ(p.passthrough, c.passthrough) << c.command;
        EXPECT_EQ(p.json, c.json) << c.command;
        EXPECT_FALSE(p.help);
    }
    // A list positional is kept twice: joined by newlines in positionals, as the last table row
    // shows, and piece by piece in listItems.
    const cli_protocol::Parsed set = parse({"project", "set", "p", "a=1", "b=2"});
    EXPECT_EQ(set.listItems, (Words{"a=1", "b=2"}));

    // Help stops the parse before options are examined, and a failed parse keeps its row.
    const cli_protocol::Parsed help = parse({"project", "info", "--bogus", "--help"});
    EXPECT_TRUE(help.help);
    EXPECT_EQ(help.error, "");
    const cli_protocol::Parsed bad = parse({"project", "info", "--bogus"});
    ASSERT_NE(bad.command, nullptr);
    EXPECT_STREQ(bad.command->name, "project.info");
    // The message spells the command as typed, with a space, while the row's name has a dot.
    EXPECT_EQ(bad.error, "Unknown option '--bogus' for 'project info'");
}

TEST(CliParse, SplitListDropsEmptyPieces) {
    EXPECT_EQ(cli_protocol::splitList("a,,b,", ','), (Words{"a", "b"}));
    EXPECT_EQ(cli_protocol::splitList("", ','), Words{});
    EXPECT_EQ(cli_protocol::splitList(",", ','), Words{});
}

TEST(CliValues, TimeoutsAndOutputSizes) {
    // Both ends of the range are accepted, and so are an exponent and a leading space.
    for (const char* ok : {"0", "86400", "1e3", " 12.5"}) {
        cli_protocol::Parsed p;
        p.options["timeout"] = ok;
        EXPECT_NO_THROW(p.timeoutSeconds(60)) << ok;
    }
    // These fail for different reasons: just over the limit, negative, trailing text, not finite,
    // empty. A nan compares false with both bounds, so a plain "below or above" test would not
    // catch it.
    for (const char* bad : {"86400.5", "-1", "5s", "nan", "inf", ""}) {
        cli_protocol::Parsed p;
        p.options["timeout"] = bad;
        try {
            p.timeoutSeconds(60);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << bad;
        } catch (const cli_main::Failure& f) {
            EXPECT_EQ(f.exitCode, 2);
            EXPECT_EQ(f.code, "bad_args");
            EXPECT_STREQ(f.what(), "--timeout must be 0..86400 seconds");
        }
    }
    // Without the option the caller's default comes back.
    EXPECT_EQ(cli_protocol::Parsed{}.timeoutSeconds(180), 180);

    // 0 is accepted although it lies below the minimum of 16.
    const std::pair<const char*, int> accepted[] = {{"0", 0}, {"16", 16}, {"8192", 8192}, {" +640", 640}};
    for (const auto& [text, value] : accepted) EXPECT_EQ(cli_main::parseOutputSize(text, "width"), value) << text;
    // 4294967312 is 2^32 + 16: cut to 32 bits it would become 16, a valid size, so the range has
    // to be checked before narrowing. The last text does not fit in 64 bits either. A trailing
    // space is refused, unlike a leading one.
    for (const char* bad : {"15", "8193", "-16", "32 ", "3e2", "", "-", "4294967312", "99999999999999999999"}) {
        try {
            cli_main::parseOutputSize(bad, "height");
            ADD_FAILURE() << bad;
        } catch (const cli_main::Failure& f) {
            EXPECT_EQ(f.exitCode, 2);
            EXPECT_STREQ(f.what(), "height must be 16..8192 (0 = 1920x1080 default)");
        }
    }
}

TEST(CliJson, QuoteNumberAndIndent) {
    EXPECT_EQ(cli_protocol::jsonQuote("a\tb\x01\"\\\n\r\b\f/"), "\"a\\tb\\u0001\\\"\\\\\\n\\r\\b\\f/\"");
    EXPECT_EQ(cli_protocol::jsonQuote("\x1b"), "\"\\u001b\"");
    EXPECT_EQ(cli_protocol::jsonQuote("caf\xc3\xa9\x7f"), "\"caf\xc3\xa9\x7f\"");
    // One U+FFFD per broken sequence: two stray bytes, then a cut-off three-byte sequence.
    EXPECT_EQ(cli_protocol::jsonQuote("a\xff\xfe\xe2\x82z"), "\"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz\"");
    // A high surrogate with no partner becomes one U+FFFD, and the x after it survives.
    EXPECT_EQ(cli_protocol::jsonQuoteWide(u"\xd800x"), "\"\xef\xbf\xbdx\"");

    // Numbers carry at most nine significant digits, so 1/3 ends after nine threes. JSON has no
    // infinity or nan, hence null.
    const std::pair<double, const char*> numbers[] = {
        {0.5, "0.5"}, {1920, "1920"}, {0.1, "0.1"}, {1.0 / 3.0, "0.333333333"}, {1e21, "1e+21"},
        {-2.5e-7, "-2.5e-07"}, {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
    };
    for (const auto& [value, text] : numbers) EXPECT_EQ(cli_protocol::jsonNumber(value), text);

    EXPECT_EQ(cli_protocol::prettyJson(R"({"a":[1,2],"b":{}})"), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
    // Brackets, commas and colons inside a string must not break the line, even after an escaped
    // quote.
    EXPECT_EQ(cli_protocol::prettyJson(R"({"k,:{":"v\"[,]"})"), "{\n  \"k,:{\": \"v\\\"[,]\"\n}");
    EXPECT_EQ(cli_protocol::prettyJson("[]"), "[]");
    EXPECT_EQ(cli_protocol::errorAnswer("bad_args", "x \"y\""),
              R"({"ok":false,"error":{"code":"bad_args","message":"x \"y\""}})");
}

}  // namespace
