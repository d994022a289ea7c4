#pragma once
// The install request the studio hands to the update helper (`apply-request.json`), the
// installer's arguments, and the small JSON writer both files use.

#include "services/update/install_info.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halcyte_update {

// One install, as the helper reads it. `arguments` and `exeArguments` are display texts
// only; the helper runs `argv` and `exeArgv`, never a string.
struct ApplyRequest {
    std::uint32_t pid = 0;
    std::string product;
    std::string from;
    std::string version;
    std::string setup;
    std::string sha256;
    std::string arguments;
    std::vector<std::string> argv;
    std::string setupLog;
    std::string installRoot;
    std::string exe;
    std::string exeArguments;
    std::vector<std::string> exeArgv;
    bool relaunch = false;
    std::string result;
    std::string log;
};

// A double quote, the text with tab, line feed, carriage return, quote and backslash
// escaped, every other byte below 0x20 as \u00XX (lower-case hex), and a closing quote.
std::string jsonQuote(std::string_view text);
// Adds `  "key": value` and "," unless `last`, then a line feed. `valueText` is JSON already.
void appendJsonMember(std::string& text, std::string_view key, std::string_view valueText, bool last);
// A JSON array of quoted strings on one line.
std::string jsonStringArray(const std::vector<std::string>& values);

// The text wrapped in double quotes, nothing inside escaped: for display only.
std::string displayQuoted(std::string_view text);
// Every element quoted as `displayQuoted` does, joined by blanks.
std::string displayArgumentLine(const std::vector<std::string>& arguments);

// The installer's arguments, one switch per element ("/DIR=<root>").
std::vector<std::string> installerArgv(const InstallInfo& info, bool showProgress, const std::string& setupLog);
// The same arguments as one display text, each value quoted (/DIR="<root>").
std::string installerArguments(const InstallInfo& info, bool showProgress, const std::string& setupLog);

// "{", one member line per field in the file's order, "}" and a line feed.
std::string formatApplyRequest(const ApplyRequest& request);
// Reads a request text. Throws std::runtime_error with one sentence when it is not valid
// JSON or a member has the wrong type.
ApplyRequest parseApplyRequest(std::string_view utf8);

}  // namespace halcyte_update
