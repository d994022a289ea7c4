#pragma once
// The studio's command entry for the control channel: it parses a request's args, runs
// the command on the UI thread and answers one JSON text.

#include "cli/control_guards.h"

#include <string>

namespace control_commands {

// The answer text for a command word and its args text (empty counts as {}).
std::string handleCommand(const std::string& command, const std::string& args);
// The result text of one command; lets every failure pass.
std::string dispatch(const std::string& command, const Args& args);

}  // namespace control_commands
