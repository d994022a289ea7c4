#pragma once
// The scripting command line (`halcyte cli <command> …`).

#include <functional>

namespace cli_main {

using CommandRunner = std::function<int(int argc, char** argv)>;

// Connects the standard streams for the command line's results.
void attachConsole();

// Runs one command and returns its exit code (0 ok, 1 failed, 2 usage, 3 no studio,
// 5 busy or timed out); renders run in-process through `runner`.
int run(int argc, char** argv, const CommandRunner& runner);

}  // namespace cli_main
