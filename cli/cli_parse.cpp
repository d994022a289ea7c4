/*
 * Turns the words typed after `cli` into a Parsed and renders the command table as usage text and
 * JSON. parse picks a table row, sends the remaining words through findOption into options,
 * positional words and passthrough, then hands the positional words to the row's specs in order.
 * The rows store their argument lists as plain text, so splitList and positionalSpec decode them
 * again at each use. Mistakes in the words come back in Parsed::error; a bad timeout is thrown
 * later, when a handler asks for it.
 */
#include "cli/cli_failure.h"
#include "cli/cli_json.h"
#include "cli/cli_protocol.h"

#include "app/process/number_text.h"

#include <cmath>

namespace cli_protocol {

namespace {

constexpr const char* kListHint = " (halcyte cli commands lists them)";
// One day. The failure text in timeoutSeconds spells the same limit out, so the two change
// together.
constexpr double kMaxTimeoutSeconds = 86400.0;

// List counts as optional too: it accepts zero words, and commandsDocument reports it with
// "optional" true.
enum class PositionalKind { Required, Optional, List };

struct PositionalSpec {
    std::string name;
    PositionalKind kind;
};

// The suffix picks the kind and is cut off the name: "assignments..." gives assignments as List,
// "project?" gives project as Optional. The length test has to come first, because size() - 3
// would wrap around for a shorter text and substr would throw.
PositionalSpec positionalSpec(std::string_view spec) {
    if (spec.size() >= 3 && spec.substr(spec.size() - 3) == "...") {
        return {std::string(spec.substr(0, spec.size() - 3)), PositionalKind::List};
    }
    if (!spec.empty() && spec.back() == '?') return {std::string(spec.substr(0, spec.size() - 1)), PositionalKind::Optional};
    return {std::string(spec), PositionalKind::Required};
}

struct OptionSpec {
    std::string name;
    bool value;
};

// The row's own options, then --pid and --timeout for studio rows.
std::vector<OptionSpec> rowOptions(const CommandSpec& row) {
    std::vector<OptionSpec> specs;
    for (const std::string& spec : splitList(row.options, ',')) {
        // back() has a character to read because splitList drops empty pieces.
        if (spec.back() == '=') specs.push_back({spec.substr(0, spec.size() - 1), true});
        else specs.push_back({spec, false});
    }
    // findOption and usageLine apply this same rule in their own code, so a new implied option has
    // to be added in all three places.
    if (row.scope == Scope::Studio) {
        specs.push_back({"pid", true});
        specs.push_back({"timeout", true});
    }
    return specs;
}


}  // namespace

// Each pass moves start at least one past the previous position, so the loop ends even on repeated
// separators: "a,,b" gives a and b, and an empty text gives no pieces.
std::vector<std::string> splitList(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Returns false both for a flag and for an unknown name, so the caller has to test `known` before
// it uses the result.
bool findOption(const CommandSpec& row, std::string_view name, bool& known) {
    known = true;
    for (const std::string& spec : splitList(row.options, ',')) {
        if (spec.back() == '=') {
            if (std::string_view(spec).substr(0, spec.size() - 1) == name) return true;
        } else if (spec == name) {
            return false;
        }
    }
    if (row.scope == Scope::Studio && (name == "pid" || name == "timeout")) return true;
    if (name == "json" || name == "help") return false;
    known = false;
    return false;
}

// For `project set` this gives "halcyte cli project set <project> [assignments...] [--output
// <value>] [--in-place] [--json]".
std::string usageLine(const CommandSpec& row) {
    std::string line = std::string("halcyte cli ") + row.words;
    for (const std::string& spec : splitList(row.positionals, ' ')) {
        const PositionalSpec p = positionalSpec(spec);
        switch (p.kind) {
        case PositionalKind::List: line += " [" + p.name + "...]"; break;
        case PositionalKind::Optional: line += " [" + p.name + "]"; break;
        case PositionalKind::Required: line += " <" + p.name + ">"; break;
        }
    }
    for (const std::string& spec : splitList(row.options, ',')) {
        if (spec.back() == '=') line += " [--" + spec.substr(0, spec.size() - 1) + " <value>]";
        else line += " [--" + spec + "]";
    }
    line += row.scope == Scope::Studio ? " [--pid <pid>] [--timeout <seconds>] [--json]" : " [--json]";
    return line;
}

std::string commandHelpText(const CommandSpec& row) {
    return usageLine(row) + "\n  " + row.summary + "\n  scope: " +
           (row.scope == Scope::Studio ? "studio (a running studio window)" : "offline (no window)") + "\n";
}

std::string generalUsage() {
    std::string text =
        "Halcyte command line for scripts and agents: halcyte cli <command> [args] [--json] [--help]\n"
        "halcyte cli commands --json lists every command; docs/CLI.md describes them.\n\n";
    for (const CommandSpec& row : commandTable) text += usageLine(row) + "\n    " + row.summary + "\n";
    return text;
}

// The JSON is put together by hand, with a comma before each element but the first. The exit codes
// are literals in this text, so a change to the exit code constants doesn't reach them.
std::string commandsDocument() {
    std::string doc = "{\"ok\":true,\"protocol\":" + std::to_string(kProtocolVersion) +
                      ",\"exitCodes\":{\"ok\":0,\"failed\":1,\"usage\":2,\"noStudio\":3,\"busy\":5},\"commands\":[";
    bool firstRow = true;
    for (const CommandSpec& row : commandTable) {
        if (!firstRow) doc += ',';
        firstRow = false;
        doc += "{\"name\":" + jsonQuote(row.name) + ",\"words\":" + jsonQuote(row.words) +
               ",\"scope\":" + jsonQuote(row.scope == Scope::Studio ? "studio" : "offline") +
               ",\"usage\":" + jsonQuote(usageLine(row)) + ",\"summary\":" + jsonQuote(row.summary) +
               ",\"status\":" + jsonQuote(row.status) + ",\"positionals\":[";
        bool first = true;
        for (const std::string& spec : splitList(row.positionals, ' ')) {
            const PositionalSpec p = positionalSpec(spec);
            if (!first) doc += ',';
            first = false;
            const bool optional = p.kind != PositionalKind::Required;
            const bool list = p.kind == PositionalKind::List;
            doc += "{\"name\":" + jsonQuote(p.name) + ",\"optional\":" + (optional ? "true" : "false") +
                   ",\"list\":" + (list ? "true" : "false") + "}";
        }
        doc += "],\"options\":[";
        first = true;
        // Uses rowOptions rather than the row's text so that pid and timeout are listed for studio
        // rows; json and help appear in no row's list.
        for (const OptionSpec& o : rowOptions(row)) {
            if (!first) doc += ',';
            first = false;
            doc += "{\"name\":" + jsonQuote(o.name) + ",\"value\":" + (o.value ? "true" : "false") + "}";
        }
        doc += "]}";
    }
    doc += "]}";
    return doc;
}

// Stops at the first problem and returns what was gathered until then. The command pointer refers
// to the constant table, so it stays valid after the call.
Parsed parse(const std::vector<std::string>& words) {
    Parsed parsed;

    // Match the command: the longest row whose words begin the input; the earlier row on a tie.
    std::size_t matched = 0;
    for (const CommandSpec& row : commandTable) {
        const std::vector<std::string> rowWords = splitList(row.words, ' ');
        // The second test also keeps words[i] inside the input: the two words `studio render` are
        // never compared with the three of `studio render start`.
        if (rowWords.size() <= matched || words.size() < rowWords.size()) continue;
        bool equal = true;
        for (std::size_t i = 0; i < rowWords.size() && equal; ++i) equal = rowWords[i] == words[i];
        if (equal) {
            parsed.command = &row;
            matched = rowWords.size();
        }
    }

    // --help and --json count wherever they stand, also after "--".
    for (const std::string& word : words) {
        // Whole words are compared without regard to their role, so in `--output --json` the
        // second word is stored as the output value and switches JSON on as well.
        if (word == "--help" || word == "-h" || word == "/?") parsed.help = true;
        if (word == "--json") parsed.json = true;
    }

    // `cli --help` ends here too, with both help and error set, because "--help" matches no row. A
    // caller that wants to print the general usage has to look at help first.
    if (!parsed.command) {
        if (words.empty()) {
            parsed.error = std::string("Missing command") + kListHint;
        } else {
            std::string named = words[0];
            if (words.size() >= 2) named += " " + words[1];
            parsed.error = "Unknown command '" + named + "'" + kListHint;
        }
        return parsed;
    }
    // Returning before the options are read lets `render --help` through without a complaint about
    // its missing arguments.
    if (parsed.help) return parsed;

    const CommandSpec& row = *parsed.command;
    std::vector<std::string> positionalWords;
    // Matching began at the first word, so options can only follow the command: `--json version`
    // is an unknown command.
    for (std::size_t i = matched; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            parsed.passthrough.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            break;
        }
        // A single dash doesn't start an option: "-5" is a positional word. The bare "--" was
        // handled above.
        if (word.size() <= 2 || word.compare(0, 2, "--") != 0) {
            positionalWords.push_back(word);
            continue;
        }
        std::string name = word.substr(2);
        std::string value;
        bool hasEquals = false;
        // Only the first '=' splits, so "--output=a=b.png" keeps "a=b.png" as its value. The value
        // is copied before resize cuts it off the name.
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasEquals = true;
        }
        bool known = false;
        const bool takesValue = findOption(row, name, known);
        if (!known) {
            parsed.error = "Unknown option '--" + name + "' for '" + row.words + "'";
            return parsed;
        }
        if (!takesValue) {
            if (hasEquals) {
                parsed.error = "Option '--" + name + "' takes no value";
                return parsed;
            }
            value = "1";
        } else if (!hasEquals) {
            if (i + 1 >= words.size()) {
                parsed.error = "Option '--" + name + "' needs a value";
                return parsed;
            }
            // The next word is taken whatever it looks like, even "--", and advancing i keeps it
            // from being read again as an argument.
            value = words[++i];
        }
        // The scan above has already set these, and skipping them before the duplicate test lets
        // --json be repeated.
        if (name == "json" || name == "help") continue;
        if (parsed.options.count(name)) {
            parsed.error = "Option '--" + name + "' given twice";
            return parsed;
        }
        parsed.options.emplace(std::move(name), std::move(value));
    }

    // Positional words, in order, to the row's positional specs.
    std::size_t next = 0;
    // A list spec takes every word that is left, so it has to be the last one in its row, as it is
    // throughout the table.
    for (const std::string& spec : splitList(row.positionals, ' ')) {
        const PositionalSpec p = positionalSpec(spec);
        if (p.kind == PositionalKind::List) {
            std::string joined;
            for (; next < positionalWords.size(); ++next) {
                parsed.listItems.push_back(positionalWords[next]);
                if (!joined.empty()) joined += '\n';
                joined += positionalWords[next];
            }
            // A list without words leaves no key and raises no error, so `project set a.pstudio`
            // parses and its handler finds no assignments.
            if (!joined.empty()) parsed.positionals[p.name] = joined;
        } else if (next < positionalWords.size()) {
            parsed.positionals[p.name] = positionalWords[next++];
        } else if (p.kind == PositionalKind::Required) {
            parsed.error = "Missing <" + p.name + "> (usage: " + usageLine(row) + ")";
            return parsed;
        }
    }
    if (next < positionalWords.size()) {
        parsed.error = "Unexpected argument '" + positionalWords[next] + "' (usage: " + usageLine(row) + ")";
    }
    return parsed;
}

bool Parsed::hasOption(std::string_view name) const { return options.find(std::string(name)) != options.end(); }

// The text is checked only when a handler calls this: `studio ping --timeout abc` still parses
// without an error.
double Parsed::timeoutSeconds(double defaultSeconds) const {
    const auto found = options.find("timeout");
    if (found == options.end()) return defaultSeconds;
    const std::optional<double> value = number_text::wholeDouble(found->second);
    // Written as a negated range so that a NaN, which fails every comparison, is refused too. Both
    // 0 and 86400 are accepted.
    if (!value || !(*value >= 0.0 && *value <= kMaxTimeoutSeconds)) {
        throw cli_main::Failure(cli_main::kExitUsage, "bad_args", "--timeout must be 0..86400 seconds");
    }
    return *value;
}

}  // namespace cli_protocol
