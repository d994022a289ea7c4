#pragma once
// Texts of a child process of the studio: one argument quoted for a Windows command line
// (the form the exported command files carry), and the last line of a log that begins
// with a prefix.

#include <filesystem>
#include <string>

namespace documents {

// Always in double quotes; a run of n backslashes before a quote becomes 2n + 1 and the
// quote, a run at the end 2n, any other run stays.
std::string quoteCommandLineArg(const std::string& arg);
// The last line beginning with `prefix`, without trailing CR/LF; empty for a missing file
// or no such line.
std::string lastLineStartingWith(const std::filesystem::path& file, const std::string& prefix);

}  // namespace documents
