/*
 * Runs one command line from its words to an exit code. run parses the words and hands them to
 * runCommand, which picks the handler by the command's name; handlers answer through printResult
 * or throw, and run turns what they throw into reportFailure. Commands that need an existing mode
 * of the program go through runSelf, which calls the dispatch function that run stored beforehand,
 * within this same process.
 */
#include "cli/cli_main.h"

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "app/process/text_helpers.h"
#include "cli/cli_json.h"
#include "package/export/player_export.h"
#include "package/installed_version.h"
#include "services/build_commit.h"

#include <cctype>
#include <climits>
#include <iostream>
#include <stdexcept>

namespace cli_main {

namespace {

using cli_protocol::jsonQuote;

// The entry's mode dispatch, kept by `run` for the commands that run an existing mode.
CommandRunner& storedRunner() {
    // Created on first use and empty until run assigns it; runSelf checks for that.
    static CommandRunner runner;
    return runner;
}

void writeLine(std::ostream& stream, std::string_view text) {
    stream << text << '\n';
    stream.flush();
}


int answerHelp(const cli_protocol::CommandSpec& row, const cli_protocol::Output& output) {
    if (output.json) {
        // The JSON form goes through printResult, so it gets the same ok/result wrapper as other
        // answers; the plain form is written as it stands.
        return printResult(output, "{\"name\":" + jsonQuote(row.name) + ",\"usage\":" +
                                       jsonQuote(cli_protocol::usageLine(row)) + ",\"summary\":" +
                                       jsonQuote(row.summary) + "}");
    }
    std::ostream& out = resultStream();
    out << cli_protocol::commandHelpText(row);
    out.flush();
    return kExitOk;
}

int answerCommands(const cli_protocol::Output& output) {
    if (output.json) {
        writeLine(resultStream(), cli_protocol::commandsDocument());
        return kExitOk;
    }
    std::string text;
    for (const cli_protocol::CommandSpec& row : cli_protocol::commandTable) {
        text += cli_protocol::usageLine(row) + "\n    " + row.summary + "\n";
    }
    text += "Exit codes: 0 ok, 1 failed, 2 usage, 3 no studio, 5 busy / timeout. Details: docs/CLI.md";
    writeLine(resultStream(), text);
    return kExitOk;
}

int answerVersion(const cli_protocol::Output& output) {
    return printResult(output, "{\"version\":" + jsonQuote(installedVersionText()) + ",\"commit\":" +
                                   jsonQuote(buildCommit()) + ",\"protocol\":" +
                                   std::to_string(cli_protocol::kProtocolVersion) + ",\"exe\":" +
                                   cli_protocol::jsonQuotePath(executableFile()) + "}");
}

int answerStudioList(const cli_protocol::Output& output) {
    std::string result = "{\"studios\":[";
    bool first = true;
    for (const StudioEntry& entry : listStudios()) {
        if (!first) result += ',';
        first = false;
        result += "{\"pid\":" + std::to_string(entry.pid) + ",\"port\":" + std::to_string(entry.port) +
                  ",\"version\":" + jsonQuote(entry.version) + ",\"exe\":" + jsonQuote(entry.exe) + "}";
    }
    result += "]}";
    return printResult(output, result);
}

// Relative paths are taken from the current folder, and "a/../b" folds to "b" by text alone,
// without resolving links.
std::filesystem::path absoluteFolded(const std::string& path) {
    return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal();
}

// Builds the words of the export mode and runs it through runSelf. Both paths are made absolute
// first, so the mode does not depend on how they were typed.
int exportPlayer(const cli_protocol::Parsed& parsed, const cli_protocol::Output& output) {
    const std::filesystem::path projectPath = absoluteFolded(parsed.positionals.at("project"));
    const std::filesystem::path outputPath = absoluteFolded(parsed.positionals.at("output"));
    std::vector<std::string> args = {"--export-player-package", projectPath.string(), outputPath.string()};
    if (parsed.hasOption("save-scene")) args.push_back("--save-scene");
    // Words the parser passed through go last, after the arguments built here.
    args.insert(args.end(), parsed.passthrough.begin(), parsed.passthrough.end());

    const int code = runSelf(args, output.json);
    // The mode's own exit code becomes the command's exit code, and is also named in the message.
    if (code != 0) {
        return reportFailure(output, code, "failed", "the export ended with exit code " + std::to_string(code));
    }
    // The package file the export wrote: inside the output when that was a folder.
    const std::filesystem::path written = lastWrittenPlayerPackage();
    return printResult(output, "{\"output\":" + cli_protocol::jsonQuotePath(written.empty() ? outputPath : written) +
                                   ",\"exitCode\":0}");
}

}  // namespace

void writeErrorLine(std::string_view line) {
    // One write for the whole line: log lines of other threads share standard error.
    std::string whole(line);
    whole += '\n';
    std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cerr.flush();
}

// resultJson must already be valid JSON, as it is inserted unquoted. With JSON output it is
// wrapped on one line; otherwise it is indented for reading, without the wrapper.
int printResult(const cli_protocol::Output& output, std::string_view resultJson) {
    if (output.json) {
        std::string answer = "{\"ok\":true,\"result\":";
        answer += resultJson;
        answer += '}';
        writeLine(resultStream(), answer);
    } else {
        writeLine(resultStream(), cli_protocol::prettyJson(resultJson));
    }
    return kExitOk;
}

// The message goes to standard error in both forms; the JSON answer is added on the result stream.
// Returns exitCode unchanged so that callers can report and return in one statement.
int reportFailure(const cli_protocol::Output& output, int exitCode, std::string_view code, std::string_view message) {
    writeErrorLine("Halcyte cli: " + std::string(message));
    if (output.json) writeLine(resultStream(), cli_protocol::errorAnswer(code, message));
    return exitCode;
}

// Accepts 0 or 16 to 8192 and throws a usage Failure for everything else: " 1920" and "+16" pass,
// while "", "-", "15" and "640px" do not.
int parseOutputSize(std::string_view value, std::string_view name) {
    // A decimal integer: leading blanks and a sign, then digits to the end of the text.
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    bool negative = false;
    // The increment steps over the sign whether it is a plus or a minus.
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    const std::size_t digitsStart = i;
    long long number = 0;
    bool fits = true;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10 + (value[i] - '0');
        // Holding the value at INT_MAX + 1 keeps long digit runs from overflowing: after
        // "99999999999" it is 2147483648 and fits is false. The extra one leaves room for the
        // magnitude of INT_MIN.
        if (number > static_cast<long long>(INT_MAX) + 1) fits = false, number = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) number = -number;
    // Needs at least one digit and nothing after the last one.
    const bool whole = i > digitsStart && i == value.size();
    fits = fits && number >= INT_MIN && number <= INT_MAX;
    if (!whole || !fits || !(number == 0 || (number >= 16 && number <= 8192))) {
        throw Failure(kExitUsage, "bad_args", std::string(name) + " must be 16..8192 (0 = 1920x1080 default)");
    }
    return static_cast<int>(number);
}

// Calls the stored dispatch with an argument list shaped like main's: the program's path first,
// then args, then a null pointer that the count leaves out. Standard output is redirected for the
// duration of the call and put back on both ways out.
int runSelf(const std::vector<std::string>& args, bool json) {
    std::vector<std::string> texts;
    texts.reserve(args.size() + 1);
    texts.push_back(executableFile().string());
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of texts, so texts must not change until the runner
    // has returned.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    // Only the answer reaches the caller's standard output: the mode's own output, its log
    // lines included, goes to standard error (unless result-only output is switched off and
    // the answer is not JSON). The log stream is kept off std::cout while its buffer changes,
    // so a logging thread never sees the swap.
    const bool toErrors = json || resultOnlyMode();
    std::streambuf* own = std::cout.rdbuf();
    log_stream::useStandardError(true);
    if (toErrors) std::cout.rdbuf(std::cerr.rdbuf());
    else log_stream::useStandardError(false);
    // Undoes the swap in the reverse order: log stream away from std::cout, buffer back, then the
    // log stream set by resultOnlyMode. The flush must come before the buffer is put back, so that
    // pending output leaves through the buffer it was written to.
    const auto restore = [&](bool flush) {
        log_stream::useStandardError(true);
        if (flush) std::cout.flush();
        std::cout.rdbuf(own);
        log_stream::useStandardError(resultOnlyMode());
    };
    int code = 0;
    try {
        const CommandRunner& runner = storedRunner();
        // Calling an empty std::function would throw bad_function_call, whose text tells the user
        // nothing.
        if (!runner) throw std::runtime_error("The program's mode dispatch is not available to the command line.");
        code = runner(static_cast<int>(texts.size()), argv.data());
    } catch (...) {
        // Restored before the exception travels on, so the handler in run does not report the
        // failure through a redirected std::cout.
        restore(false);
        throw;
    }
    restore(true);
    return code;
}

// parsed.command must be set; run checks this before calling. Names are compared one by one, and a
// name that matches nothing here falls through to the scope test and then to the final throw.
int runCommand(const cli_protocol::Parsed& parsed, const cli_protocol::Output& output, const CommandRunner& runner) {
    const cli_protocol::CommandSpec& row = *parsed.command;
    const std::string_view name = row.name;
    if (name == "commands") return answerCommands(output);
    if (name == "help") {
        // Plain "help" gives the same list as "commands"; with words after it, those are parsed as
        // a command line of their own to find the row to explain.
        if (parsed.listItems.empty()) return answerCommands(output);
        const cli_protocol::Parsed named = cli_protocol::parse(parsed.listItems);
        if (!named.command) throw Failure(kExitUsage, "bad_args", named.error);
        return answerHelp(*named.command, output);
    }
    if (name == "version") return answerVersion(output);
    if (name == "project.info") return printResult(output, projectInfoJson(resolveProjectPath(parsed)));
    if (name == "project.cameras") return printResult(output, projectCamerasJson(resolveProjectPath(parsed)));
    if (name == "project.materials") return printResult(output, projectMaterialsJson(resolveProjectPath(parsed)));
    if (name == "project.lights") return printResult(output, projectLightsJson(resolveProjectPath(parsed)));
    if (name == "project.settings") {
        const std::filesystem::path path = resolveProjectPath(parsed);
        return printResult(output, projectDocument(path, loadProject(path)));
    }
    if (name == "project.validate") {
        const std::filesystem::path path = resolveProjectPath(parsed);
        bool valid = false;
        const std::string report = validateProject(path, valid);
        // The report is printed as a successful answer even for an invalid project; only the exit
        // code, 0 or 1, carries the verdict.
        printResult(output, report);
        return valid ? kExitOk : kExitFailed;
    }
    if (name == "project.set") return printResult(output, setProjectValues(parsed, resolveProjectPath(parsed)));
    if (name == "export-player") return exportPlayer(parsed, output);
    if (name == "render") return renderProject(parsed, output, runner);
    if (name == "studio.list") return answerStudioList(output);
    if (name == "studio.launch") return launchStudio(parsed, output);
    // Stands after studio.list and studio.launch, so those two reach their own functions whatever
    // the scope in their rows.
    if (row.scope == cli_protocol::Scope::Studio) return studioCommand(parsed, output);
    throw Failure(kExitUsage, "unknown_command", std::string("command '") + row.name + "' is not implemented");
}

// Tells from the words alone whether they name a studio command, without running anything. As in
// run, the words start at index 2.
bool isStudioClient(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 2; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
    try {
        const cli_protocol::Parsed parsed = cli_protocol::parse(words);
        return parsed.command && std::string_view(parsed.command->name).starts_with("studio.");
    } catch (const std::exception&) {
        // Words that cannot be parsed count as no studio command; run parses them again for itself
        // and reports the error.
        return false;
    }
}

// The outermost layer: standard exceptions from parsing or from a command end here as an answer
// and an exit code.
int run(int argc, char** argv, const CommandRunner& runner) {
    storedRunner() = runner;
    // A word that is not valid UTF-8 becomes an empty text, so that every answer stays valid JSON.
    std::vector<std::string> words;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i] ? argv[i] : "";
        // The round trip through UTF-16 gives back the same bytes only for valid UTF-8, so the
        // comparison serves as the validity test.
        words.push_back(text_helpers::toUtf8(text_helpers::utf8ToWide(word)) == word ? word : std::string());
    }

    cli_protocol::Output output;
    try {
        const cli_protocol::Parsed parsed = cli_protocol::parse(words);
        // Set before the first report, so that errors in the words themselves are also answered in
        // the requested form.
        output.json = parsed.json;
        if (!parsed.command) {
            if (parsed.help || words.empty()) {
                std::ostream& out = resultStream();
                out << cli_protocol::generalUsage();
                out.flush();
                // Asking for help ends with 0, while giving no words at all prints the same text
                // but counts as a usage error, 2.
                return words.empty() ? kExitUsage : kExitOk;
            }
            return reportFailure(output, kExitUsage, "bad_args", parsed.error);
        }
        // Tested before the parse error, so help is still shown when the command's required words
        // are missing.
        if (parsed.help) return answerHelp(*parsed.command, output);
        if (!parsed.error.empty()) return reportFailure(output, kExitUsage, "bad_args", parsed.error);
        return runCommand(parsed, output, runner);
    } catch (const Failure& failure) {
        return reportFailure(output, failure.exitCode, failure.code, failure.what());
    } catch (const std::exception& error) {
        return reportFailure(output, kExitFailed, "failed", error.what());
    }
}

}  // namespace cli_main
