#pragma once
// Splitting of a command-line text into arguments with the Windows quoting rules:
// arguments are separated by spaces or tabs; double quotes group text that holds
// blanks; 2n backslashes before a quote give n backslashes and a quote that opens
// or closes a group; 2n+1 backslashes give n backslashes and a literal quote;
// backslashes not before a quote are literal; a doubled quote inside a group gives
// a literal quote and ends the group. Parent processes quote their job lines this way.

#include <string>
#include <string_view>
#include <vector>

namespace command_line {

// The arguments of `text`, which holds no program name. An empty or blank text gives none.
std::vector<std::string> splitArguments(std::string_view text);

// A whole command line: the first word is the program name, which ends at the next
// blank or, when it begins with a quote, at the next quote (backslashes are literal
// there); the rest is split as by splitArguments.
std::vector<std::string> splitCommandLine(std::string_view text);

}  // namespace command_line
