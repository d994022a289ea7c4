#pragma once
// The current step of the process, named in problem reports and crash files.

#include <string>
#include <string_view>

namespace problem_report {

// Sets the current step (cut to 160 bytes) and logs "STEP " with it.
void setStep(std::string_view step);

std::string currentStep();

}  // namespace problem_report
