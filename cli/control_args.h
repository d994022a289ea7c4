#pragma once
// The argument readers of the control commands: a value may arrive as a string, a number
// or a boolean and is read as the text a command line would have typed.

#include "cli/control_guards.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace control_commands {

std::optional<std::string> textArg(const Args& args, std::string_view key);
std::string requiredTextArg(const Args& args, std::string_view key);
std::optional<double> numberArg(const Args& args, std::string_view key, double minimum, double maximum);
bool flagArg(const Args& args, std::string_view key);
std::vector<std::string> textListArg(const Args& args, std::string_view key);

}  // namespace control_commands
