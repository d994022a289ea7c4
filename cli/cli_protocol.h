#pragma once
// The words of the scripting command line: the command table, the parser that turns
// the words after `cli` into a `Parsed`, the usage texts and the machine-readable
// commands document. Pure text functions; nothing here runs a command.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cli_protocol {

enum class Scope : std::int32_t {
    Offline = 0,  // works without a window
    Studio = 1,   // acts on a running studio over the control channel
};

// One row of the command table.
struct CommandSpec {
    const char* name;         // words joined by dots: "project.info"
    const char* words;        // what the user types: "project info"
    Scope scope;
    const char* positionals;  // "name" required, "name?" optional, "name..." the remaining words
    const char* options;      // comma-separated; "name=" takes a value, "name" is a flag
    const char* summary;
    const char* status;       // "existing" for a command that runs an existing mode, else "cli1"
};

inline constexpr int kProtocolVersion = 1;
inline constexpr std::size_t kCommandCount = 32;

// In matching, listing and document order.
extern const std::array<CommandSpec, kCommandCount> commandTable;

// One parse of the words after `cli`.
struct Parsed {
    const CommandSpec* command = nullptr;          // none when no row's words matched
    std::map<std::string, std::string> options;     // name without "--" -> value; a flag holds "1"
    std::map<std::string, std::string> positionals; // the list positional holds its words joined by line feeds
    std::vector<std::string> listItems;             // the words the list positional took
    std::vector<std::string> passthrough;           // the words after a bare "--"
    bool json = false;
    bool help = false;
    std::string error;                              // empty when the words parsed

    bool hasOption(std::string_view name) const;
    // The --timeout value in seconds, or `defaultSeconds` when absent; a value that is
    // not a whole number text within 0..86400 raises a usage failure.
    double timeoutSeconds(double defaultSeconds) const;
};

// How answers are written: compact JSON with the success wrapper, or indented text.
struct Output {
    bool json = false;
};

// Never raises: a problem with the words goes into `error`.
Parsed parse(const std::vector<std::string>& words);

// Looks an option name up for a row; `known` tells whether the row accepts it, the
// result whether it takes a value.
bool findOption(const CommandSpec& row, std::string_view name, bool& known);

// The pieces between separators, empty pieces dropped.
std::vector<std::string> splitList(std::string_view text, char separator);

std::string usageLine(const CommandSpec& row);
std::string commandHelpText(const CommandSpec& row);
// The general usage that `cli` alone and `cli --help` print.
std::string generalUsage();
// The answer of `commands --json` (one compact line, no success wrapper).
std::string commandsDocument();

}  // namespace cli_protocol
