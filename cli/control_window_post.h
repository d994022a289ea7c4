#pragma once
// "window.post": the window messages and diagnostic commands outside tools send to the
// studio's main window, carried by the token-checked control channel.

#include "cli/control_guards.h"

#include <string>

namespace control_commands {

// Posts the message or command the args name; {"posted":true}.
std::string postWindowMessage(const Args& args);

}  // namespace control_commands
