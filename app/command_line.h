#pragma once
// The main program's command line outside `cli` and the player package export: help
// words, studio options and their rewrite, the `--render` option loop, the checks that
// reject contradictory batch options, and the usage text.

#include "app/records/batch_options.h"
#include "app/records/batch_rules.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

struct ViewerOptionsResult {
    int status = 0;                       // 0 ok, 1 help, 2 error
    std::vector<std::string> arguments;   // program path, project or scene path (may be empty), options
    std::string error;
};

// True when any argument after the program path is a help word
// ("--help", "-h", "-?", "/?", "/h", "--usage").
bool isHelpRequest(const std::vector<std::string>& arguments);

// Checks the studio options (--offline, --live-port=N, --live-capture=<folder>) and
// moves the first positional argument (the project or scene path) to the second place.
ViewerOptionsResult parseViewerOptions(const std::vector<std::string>& arguments);

// The usage text (also printed after a command-line error).
void printUsage(std::ostream& out);
// What --help prints: the usage text, then every option and render element name the
// program takes that the usage text leaves out.
void printHelp(std::ostream& out);

// The line printed after a studio option error.
extern const char* const kShortUsageLine;

// "low" 1, "medium" 2, "high" 3, "ultra" 4, anything else 0.
int parseQualityLevelWord(std::string_view word);

// A decimal factor with one optional trailing "x"/"X": 0 (off) or 1.25..4.
bool parseUpscaleFactor(std::string_view textValue, float& factor);

// Puts the process-wide render switches that `--render` options set (sampler mode, deep
// NEE level, maximum texture size, texture budget, texture streaming mode) back to the
// values the process started with, so every run starts from the same state.
void resetProcessRenderSwitches();

// The `--render` option loop from `arguments[first]` on. Fills `options`, sets the
// process-wide render switches and appends the output-options shortcuts to
// `outputOptionsText`. Returns false for an invalid command line (unknown word, repeated
// "once" option, missing or rejected value), with one sentence naming the option and the
// value in `error` when it is given; it prints nothing.
bool parseBatchOptions(const std::vector<std::string>& arguments, std::size_t first, BatchOptions& options,
                       std::string& outputOptionsText, std::string* error = nullptr);

// Every option the `--render` option loop takes, in its table's order.
std::vector<std::string_view> batchOptionNames();

// The checks after the loop: parses the output-options text into `options`, checks the
// bit depth against `outputPath`'s format (batch only: pass nullptr for the studio) and
// applies the combination rules. The two "Output options: " messages go to `err`; a
// broken combination rule is named in `error` when it is given. Returns false for an
// invalid command line.
bool finishOptionChecks(BatchOptions& options, const std::string& outputOptionsText, const std::string* outputPath,
                        std::ostream& err, std::string* error = nullptr);
