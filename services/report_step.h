#pragma once
// Process-wide facts that problem reports and crash files share: the current step
// text (what the program is doing) and the per-user logs folder.

#include <filesystem>
#include <string>

namespace problem_report {

// Sets the current step text (cut to 159 bytes); null changes nothing.
void setStep(const char* text);

// A copy of the current step text ("starting" before the first step).
std::string currentStep();

// The step buffer itself, for code that must not allocate (the crash writer).
const char* stepBuffer();

// The per-user logs folder: $XDG_STATE_HOME/halcyte/logs, else ~/.local/state/halcyte/logs;
// relative XDG values are ignored. Empty when neither variable gives an absolute folder.
// Creates nothing.
std::filesystem::path userLogsFolder();

}  // namespace problem_report
