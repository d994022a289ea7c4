#pragma once
// The scripting command line (`halcyte cli <command> …`): result-only standard
// output, the cli run and its dispatcher, answers and exit codes, and the helpers
// the command handlers share.

#include "app/records/studio_project.h"
#include "cli/cli_failure.h"
#include "cli/cli_protocol.h"
#include "cli/project_queries.h"
#include "cli/result_stream.h"
#include "cli/studio_client.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cli_main {

// The program's own mode dispatch (the entry's runViewerCommand).
using CommandRunner = std::function<int(int argc, char** argv)>;

// Runs one command from the whole argument vector (argv[1] is "cli") and returns its
// exit code (0 ok, 1 failed, 2 usage, 3 no studio, 5 busy or timed out).
int run(int argc, char** argv, const CommandRunner& runner);

// Whether the command line (argv[1] is "cli") names a command for running studios
// ("studio …"): such a client keeps no data of its own and writes nothing but its answer.
bool isStudioClient(int argc, char** argv);

// Runs the parsed command; may throw Failure and any exception of its handlers.
int runCommand(const cli_protocol::Parsed& parsed, const cli_protocol::Output& output, const CommandRunner& runner);

// Runs an existing mode of the program in this process with `args` (the program's
// path is put in front) and returns that mode's exit code. With `json`, the mode's
// console output goes to standard error so that only the answer reaches the caller.
int runSelf(const std::vector<std::string>& args, bool json);

// Success answer (or the indented result without --json) on the result stream; returns 0.
int printResult(const cli_protocol::Output& output, std::string_view resultJson);
// "Halcyte cli: <message>" on standard error, and with --json the error answer on the
// result stream; returns `exitCode`.
int reportFailure(const cli_protocol::Output& output, int exitCode, std::string_view code, std::string_view message);

// Writes one line to standard error in a single write, so it never interleaves with a
// log line of another thread.
void writeErrorLine(std::string_view line);

// An output width or height: 0 or 16..8192 as a whole decimal text, else a usage failure.
int parseOutputSize(std::string_view value, std::string_view name);


// --- Offline project commands (the queries are in project_queries.h) -------------

// The validation report; `valid` tells whether it lists no error.
std::string validateProject(const std::filesystem::path& projectPath, bool& valid);

// Applies the key=value assignments and writes the project to --output or in place.
std::string setProjectValues(const cli_protocol::Parsed& parsed, const std::filesystem::path& projectPath);

// Makes the saved camera of that name (ASCII letter case ignored) the current view,
// with its field of view, lens, depth of field and output size where it has them.
void applyNamedCamera(StudioProject& project, std::string_view name);

// --- Offline render ---------------------------------------------------------------

// `render`: runs the batch render mode in this process through the mode dispatch.
int renderProject(const cli_protocol::Parsed& parsed, const cli_protocol::Output& output, const CommandRunner& runner);
// A private scratch folder for the render's temporary project, made once per process
// inside the process's own temp folder.
std::filesystem::path renderScratchFolder();


}  // namespace cli_main
