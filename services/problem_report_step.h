#pragma once
// The current step of the process, named in problem reports and crash files.

#include <string>
#include <string_view>

namespace problem_report {

// Sets the current step (cut to 159 bytes on a whole character) and, while a session log is
// open, logs "STEP " with it.
void setStep(std::string_view step);
// As above; a null text changes nothing.
void setStep(const char* step);

std::string currentStep();

}  // namespace problem_report
