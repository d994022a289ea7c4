#pragma once
// The cli's answers on standard output, kept apart from the log when result-only.

#include <ostream>

namespace cli_main {

// Makes standard output result-only (unless HALCYTE_CLI_STDOUT_RESULT_ONLY switches
// it off): answers go to a duplicate of the inherited standard output, and the
// process's standard output, log lines included, is pointed at standard error.
void openResultStream();
// Whether answers alone reach standard output (HALCYTE_CLI_STDOUT_RESULT_ONLY is not
// set to a value of one to three characters that begins with "0").
bool resultOnlyMode();
// The entry's name for the same step.
void attachConsole();
// Where answers go: the result stream when result-only mode is on, else std::cout.
std::ostream& resultStream();
bool hasResultStream();

}  // namespace cli_main
