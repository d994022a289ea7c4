// The command line's front end, driven as a process: usage and help texts, parse
// errors, the commands document, version, answers, exit codes and result-only output.
#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "cli/cli_main.h"
#include "cli/cli_protocol.h"
#include "cli_test_support.h"

#include "support/forked_child.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using cli_test::answer;
using cli_test::joined;
using cli_test::runCli;

// Counts newline characters, so a last line without one is not counted and an empty text gives 0.
// Expecting 1 therefore also checks that a compact answer ends its line.
std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Compares help output with the texts cli_protocol builds, so the wording comes from one place.
// The literal for project info further down pins the format itself.
TEST(CliFront, GeneralUsageAndHelpTexts) {
    const std::string usage = cli_protocol::generalUsage();
    struct Case {
        std::vector<std::string> words;
        int exit;
        std::string out;
    };
    const auto* projectInfo = &cli_protocol::commandTable[3];
    const auto* studioPing = &cli_protocol::commandTable[14];
    // The rows are picked by index, 3 and 14. Stopping here when the table has been reordered
    // keeps the cases below from expecting another command's help.
    ASSERT_STREQ(projectInfo->name, "project.info");
    ASSERT_STREQ(studioPing->name, "studio.ping");
    // An empty command line prints the same usage as --help but exits 2, and still on standard
    // output. In the project info case --help wins over the extra word, which would otherwise be
    // an unexpected argument. The last row runs the program once while the table is being built.
    const Case cases[] = {
        {{}, 2, usage},
        {{"--help"}, 0, usage},
        {{"-h"}, 0, usage},
        {{"/?", "--json"}, 0, usage},
        {{"project", "info", "--help", "surplus"}, 0, cli_protocol::commandHelpText(*projectInfo)},
        {{"help", "studio", "ping"}, 0, cli_protocol::commandHelpText(*studioPing)},
        // `help` alone lists the commands, as `commands` does.
        {{"help"}, 0, runCli({"commands"}).out},
    };
    for (const Case& c : cases) {
        const auto r = runCli(c.words);
        EXPECT_EQ(r.exitCode, c.exit) << joined(c.words);
        EXPECT_EQ(r.out, c.out) << joined(c.words);
        EXPECT_EQ(r.err, "") << joined(c.words);
    }
    // Two lines for each command plus three fixed ones, so a table of 32 commands gives 67. A new
    // command moves this count by itself, unlike the literal 32 in the commands document test.
    EXPECT_EQ(lineCount(usage), 3u + 2u * cli_protocol::kCommandCount);
    EXPECT_EQ(cli_protocol::commandHelpText(*projectInfo),
              "halcyte cli project info <project> [--json]\n"
              "  Summary of a .pstudio project: scene, output size, cameras, overrides, render queue.\n"
              "  scope: offline (no window)\n");

    // With --json, help answers with an object describing the command instead of the plain text
    // compared above.
    const auto help = runCli({"help", "project", "set", "--json"});
    EXPECT_EQ(help.exitCode, 0);
    const nlohmann::json object = answer(help);
    EXPECT_EQ(object["ok"], true);
    EXPECT_EQ(object["result"]["name"], "project.set");
    EXPECT_EQ(object["result"]["usage"],
              "halcyte cli project set <project> [assignments...] [--output <value>] [--in-place] [--json]");
}

// Runs each case twice, with --json and without it. Both runs must exit 2, but only the first may
// put anything on standard output.
TEST(CliFront, WordsThatDoNotParseExitTwoWithTheErrorAnswer) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const Case cases[] = {
        {{"nosuch", "thing"}, "Unknown command 'nosuch thing' (halcyte cli commands lists them)"},
        // The first two words are named, whatever they are.
        {{"nosuch", "--json"}, "Unknown command 'nosuch --json' (halcyte cli commands lists them)"},
        // A word that is not UTF-8 reads as an empty text, so the answer stays valid JSON.
        {{"\xff\xfe" "bad", "thing"}, "Unknown command ' thing' (halcyte cli commands lists them)"},
        {{"project", "info", "a.pstudio", "--pid", "4"}, "Unknown option '--pid' for 'project info'"},
        {{"version", "--json=1"}, "Option '--json' takes no value"},
        {{"project", "set", "a.pstudio", "--in-place=yes"}, "Option '--in-place' takes no value"},
        {{"render", "a.pstudio", "o.png", "--samples", "5", "--samples", "6"}, "Option '--samples' given twice"},
        {{"project", "set", "a.pstudio", "--json", "--output"}, "Option '--output' needs a value"},
        {{"project", "info"}, "Missing <project> (usage: halcyte cli project info <project> [--json])"},
        {{"project", "info", "a", "b"}, "Unexpected argument 'b' (usage: halcyte cli project info <project> [--json])"},
        {{"studio", "resolution", "set", "800"},
         "Missing <height> (usage: halcyte cli studio resolution set <width> <height> [--pid <pid>] [--timeout "
         "<seconds>] [--json])"},
        {{"help", "studio"}, "Unknown command 'studio' (halcyte cli commands lists them)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        // The switch is added only when the case does not place it itself. In the case ending in
        // --output a second --json would follow that option, which would then no longer be the
        // last word. The search wants the exact word, so --json=1 does not count and gets a --json
        // behind it.
        if (std::find(words.begin(), words.end(), "--json") == words.end()) words.push_back("--json");
        const auto r = runCli(words);
        EXPECT_EQ(r.exitCode, 2) << joined(words);
        EXPECT_EQ(r.err, "Halcyte cli: " + c.message + "\n") << joined(words);
        const nlohmann::json a = answer(r);
        // Compares the whole object, so an additional member in the answer fails the test as well.
        EXPECT_EQ(a, (nlohmann::json{{"ok", false}, {"error", {{"code", "bad_args"}, {"message", c.message}}}}))
            << joined(words);
        // Without --json the message goes to standard error only.
        std::vector<std::string> plainWords = c.words;
        // For 'nosuch --json' this leaves a single word, while the table's message quotes both.
        // That is why the plain run checks the exit code and the empty standard output but not the
        // error text.
        std::erase(plainWords, "--json");
        const auto plain = runCli(plainWords);
        EXPECT_EQ(plain.exitCode, 2);
        EXPECT_EQ(plain.out, "") << joined(c.words);
    }
}

TEST(CliFront, CommandsDocumentListsEveryRow) {
    const auto r = runCli({"commands", "--json"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(lineCount(r.out), 1u);
    const nlohmann::json doc = answer(r);
    EXPECT_EQ(doc["ok"], true);
    EXPECT_EQ(doc["protocol"], 1);
    EXPECT_EQ(doc["exitCodes"], (nlohmann::json{{"ok", 0}, {"failed", 1}, {"usage", 2}, {"noStudio", 3}, {"busy", 5}}));
    // Stops the test on a wrong count, because the last row is read by its index, 31, further
    // down.
    ASSERT_EQ(doc["commands"].size(), 32u);
    // The protocol, exit codes and commands sit beside "ok" at the top level, unlike other
    // answers, which wrap their data in "result".
    EXPECT_FALSE(doc.contains("result"));

    std::map<std::string, nlohmann::json> byName;
    for (const nlohmann::json& c : doc["commands"]) byName[c["name"]] = c;
    EXPECT_EQ(doc["commands"][0]["name"], "commands");
    EXPECT_EQ(doc["commands"][31]["name"], "studio.quit");

    // The reference stays valid while later lookups use the same map, since std::map does not move
    // its elements on insertion.
    const nlohmann::json& set = byName["project.set"];
    EXPECT_EQ(set["words"], "project set");
    EXPECT_EQ(set["scope"], "offline");
    EXPECT_EQ(set["status"], "cli1");
    EXPECT_EQ(set["positionals"], nlohmann::json::parse(R"([{"name":"project","optional":false,"list":false},
                                                            {"name":"assignments","optional":true,"list":true}])"));
    // The order of the array counts, the order of members inside each object does not. --json is
    // shown in this command's usage text but is not listed among its options.
    EXPECT_EQ(set["options"], nlohmann::json::parse(R"([{"name":"output","value":true},{"name":"in-place","value":false}])"));

    // This command starts a studio, and its usage offers no --pid; --timeout stands between its
    // own options instead of at the end.
    const nlohmann::json& launch = byName["studio.launch"];
    EXPECT_EQ(launch["positionals"], nlohmann::json::parse(R"([{"name":"project","optional":true,"list":false}])"));
    EXPECT_EQ(launch["usage"],
              "halcyte cli studio launch [project] [--live-port <value>] [--timeout <value>] [--log <value>] [--json]");

    // Studio rows end their options with --pid and --timeout.
    const nlohmann::json& quit = byName["studio.quit"];
    EXPECT_EQ(quit["scope"], "studio");
    EXPECT_EQ(quit["options"], nlohmann::json::parse(R"([{"name":"discard","value":false},{"name":"wait","value":false},
                                                         {"name":"pid","value":true},{"name":"timeout","value":true}])"));
    EXPECT_EQ(byName["export-player"]["status"], "existing");
    EXPECT_EQ(byName["render"]["summary"],
              "Final render without a window (the --render batch renderer). Extra batch options after --.");

    const auto text = runCli({"commands"});
    EXPECT_EQ(text.exitCode, 0);
    // Two lines per command and one closing line with the exit codes: 2 * 32 + 1 = 65.
    EXPECT_EQ(lineCount(text.out), 2u * 32u + 1u);
    EXPECT_TRUE(text.out.ends_with(
        "Exit codes: 0 ok, 1 failed, 2 usage, 3 no studio, 5 busy / timeout. Details: docs/CLI.md\n"));
}

TEST(CliFront, VersionAnswerPrettyAndCompact) {
    const auto pretty = runCli({"version"});
    ASSERT_EQ(pretty.exitCode, 0);
    // Two braces and one line for each of the four members checked below: version, commit,
    // protocol and exe.
    EXPECT_EQ(lineCount(pretty.out), 6u);
    const nlohmann::json fromPretty = answer(pretty);

    const auto compact = runCli({"version", "--json"});
    ASSERT_EQ(compact.exitCode, 0);
    EXPECT_EQ(lineCount(compact.out), 1u);
    const nlohmann::json a = answer(compact);
    EXPECT_EQ(a["ok"], true);
    // The default form prints the bare result and --json wraps the same data, so the two runs must
    // agree once the wrapper is removed.
    EXPECT_EQ(a["result"], fromPretty);
    EXPECT_EQ(a["result"]["protocol"], 1);
    EXPECT_EQ(a["result"]["version"], "development build");
    // Compared as paths against the canonical form, so the answer has to name the real file with
    // symbolic links resolved.
    EXPECT_EQ(std::filesystem::path(a["result"]["exe"].get<std::string>()),
              std::filesystem::canonical(test_support::halcyteBinary()));
    // Either the word "unknown" or exactly ten lower-case hexadecimal digits; an upper-case digit
    // or another length fails.
    const std::string commit = a["result"]["commit"];
    EXPECT_TRUE(commit == "unknown" || (commit.size() == 10 && commit.find_first_not_of("0123456789abcdef") == std::string::npos))
        << commit;
    // Member order is part of the answer.
    EXPECT_EQ(compact.out.find("{\"ok\":true,\"result\":{\"version\":"), 0u);
}

TEST(CliFront, ResultOnlyStandardOutput) {
    // By default the start-up log lines of the real program reach standard error only.
    const auto resultOnly = runCli({"version", "--json"});
    EXPECT_EQ(resultOnly.out.find("DATA "), std::string::npos);
    // The whole of standard output has to parse, so a single stray log line beside the answer
    // would throw here.
    EXPECT_NO_THROW(answer(resultOnly));
    // Switched off, the program's log lines and the answer share standard output.
    const auto shared = runCli({"version", "--json"}, {{"HALCYTE_CLI_STDOUT_RESULT_ONLY", "0"}});
    // Searching backwards from position 0 can match only at the very start, so the log line must
    // come first. The next check includes the newline before the answer, which must begin on a
    // line of its own.
    EXPECT_EQ(shared.out.rfind("DATA LOCATIONS ", 0), 0u) << shared.out;
    EXPECT_NE(shared.out.find("\n{\"ok\":true,\"result\":{\"version\":"), std::string::npos) << shared.out;

    // A log line written after the result stream opened, with the switch unset, on and off.
    struct Case {
        const char* value;  // nullptr: unset
        bool shared;
    };
    // The value is not read as a plain number: "00" and "0ff" switch sharing on just as "0" does,
    // while "0000" and the empty text leave the output result-only.
    const Case cases[] = {{nullptr, false}, {"1", false}, {"", false}, {"0000", false},
                          {"0", true},      {"00", true}, {"0ff", true}};
    for (const Case& c : cases) {
        const test_support::ForkedResult r = test_support::runForked([&] {
            if (c.value) setenv("HALCYTE_CLI_STDOUT_RESULT_ONLY", c.value, 1);
            else unsetenv("HALCYTE_CLI_STDOUT_RESULT_ONLY");
            // Comes after the environment change and before the stream is opened, so that the
            // switch is evaluated for this case's value.
            switches::resetForTests();
            cli_main::openResultStream();
            log_stream::writeLine("CLI TEST LINE");
            cli_main::printResult(cli_protocol::Output{true}, "{}");
            return 0;
        });
        const std::string label = c.value ? c.value : "(unset)";
        EXPECT_EQ(r.exitCode, 0) << label;
        if (c.shared) {
            // In shared mode the order is checked too: the log line was written first and must
            // precede the answer.
            EXPECT_EQ(r.out, "CLI TEST LINE\n{\"ok\":true,\"result\":{}}\n") << label;
            EXPECT_EQ(r.err, "") << label;
        } else {
            EXPECT_EQ(r.out, "{\"ok\":true,\"result\":{}}\n") << label;
            EXPECT_EQ(r.err, "CLI TEST LINE\n") << label;
        }
    }
}

// These cases hold only where no studio accepts control. A pid that is not a number, such as abc,
// is not a usage error either: it exits 3 and is quoted in the message.
TEST(CliFront, CommandsWithoutTheirOwnerFailHonestly) {
    struct Case {
        std::vector<std::string> words;
        int exit;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {{"studio", "state"}, 3, "no_studio",
         "no running studio accepts control (start one: halcyte cli studio launch <project>)"},
        {{"studio", "render", "start", "--wait", "--timeout", "5"}, 3, "no_studio",
         "no running studio accepts control (start one: halcyte cli studio launch <project>)"},
        {{"studio", "ping", "--pid", "abc"}, 3, "no_studio", "no studio with pid abc accepts control (halcyte cli studio list)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        words.push_back("--json");
        const auto r = runCli(words);
        EXPECT_EQ(r.exitCode, c.exit) << joined(words);
        EXPECT_EQ(r.err, "Halcyte cli: " + c.message + "\n") << joined(words);
        const nlohmann::json a = answer(r);
        EXPECT_EQ(a["error"]["code"], c.code) << joined(words);
        EXPECT_EQ(a["error"]["message"], c.message) << joined(words);
    }

    // Listing finds the same absence of studios but treats it as a success, with exit code 0 and
    // an empty array.
    const auto list = runCli({"studio", "list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out, "{\n  \"studios\": []\n}\n");
}

}  // namespace

namespace {

// `export-player` runs the program's own export mode in this process: its exit code and
// where the nested mode's output goes, with a stand-in for the mode dispatch.
TEST(CliFront, ExportRunsTheExistingModeInThisProcess) {
    struct Case {
        bool json;
        int modeExit;
        std::string out;  // standard output: the answer alone
        std::string err;
    };
    // The command is given the relative name out.halcyte, and the answer must report it as an
    // absolute path under the current folder.
    const std::string exported = (std::filesystem::current_path() / "out.halcyte").string();
    // The mode's exit code is passed on unchanged, so 4 comes out as 4 although the commands
    // document lists no such code. The JSON error calls it "failed", and its message follows the
    // nested output on standard error.
    const Case cases[] = {
        // In both modes the nested mode's output goes to standard error, away from the answer.
        {false, 0, "{\n  \"output\": \"" + exported + "\",\n  \"exitCode\": 0\n}\n", "NESTED LOG\nNESTED OUT\n"},
        {true, 0, "{\"ok\":true,\"result\":{\"output\":\"" + exported + "\",\"exitCode\":0}}\n",
         "NESTED LOG\nNESTED OUT\n"},
        {true, 4,
         "{\"ok\":false,\"error\":{\"code\":\"failed\",\"message\":\"the export ended with exit code 4\"}}\n",
         "NESTED LOG\nNESTED OUT\nHalcyte cli: the export ended with exit code 4\n"},
    };
    for (const Case& c : cases) {
        const test_support::ForkedResult r = test_support::runForked([&] {
            unsetenv("HALCYTE_CLI_STDOUT_RESULT_ONLY");
            switches::resetForTests();
            cli_main::openResultStream();
            // Log lines are sent to standard error before the command runs, so NESTED LOG cannot
            // end up in front of the answer.
            log_stream::useStandardError(cli_main::resultOnlyMode());
            std::vector<std::string> words = {"halcyte", "cli", "export-player", "p.pstudio", "out.halcyte",
                                              "--save-scene", "--", "--extra"};
            // Here --json stands behind the -- separator, and the expected answer is still the
            // compact JSON form.
            if (c.json) words.push_back("--json");
            // The pointers refer to the strings inside words, so every word has to be added before
            // this point; growing the vector later would leave them dangling. The closing null is
            // not part of the count passed to run.
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            return cli_main::run(static_cast<int>(words.size()), argv.data(), [&](int argc, char** nested) {
                std::string line;
                // Skips the program name and puts a space after each word, which lets the check
                // below match whole words. Finding --save-scene directly before --extra also shows
                // that the -- separator was dropped.
                for (int i = 1; i < argc; ++i) line += std::string(nested[i]) + " ";
                // The nested words go where a test can see them: the exit code's own channel is taken.
                if (line.rfind("--export-player-package ", 0) != 0 || line.find("--save-scene --extra") == std::string::npos) {
                    // No case expects 99, so wrongly translated words show up as an exit code
                    // mismatch.
                    return 99;
                }
                log_stream::writeLine("NESTED LOG");
                // Written straight to std::cout and yet expected on standard error, so the
                // redirection has to cover ordinary output as well as log lines.
                std::cout << "NESTED OUT\n";
                return c.modeExit;
            });
        });
        EXPECT_EQ(r.exitCode, c.modeExit) << c.json;
        EXPECT_EQ(r.out, c.out) << c.json;
        EXPECT_EQ(r.err, c.err) << c.json;
    }
}

}  // namespace
