#include "services/problem_report_step.h"

#include "app/process/log_stream.h"
#include "services/crash_file.h"
#include "services/report/report_files.h"

#include <mutex>

namespace problem_report {
namespace {

constexpr std::size_t kMaxStepBytes = 159;

std::mutex stepMutex;
std::string step;

}  // namespace

void setStep(std::string_view value) {
    // A cut must not end inside a UTF-8 character.
    std::string cut(cutOnWholeCharacter(value, kMaxStepBytes));
    {
        std::lock_guard<std::mutex> lock(stepMutex);
        step = cut;
    }
    setCrashStep(cut);
    // The step line is for the session log; without one (batch runs) nothing is written.
    if (sessionLogPathText()[0] != '\0') log_stream::writeLine("STEP " + log_stream::escapeValue(cut));
}

void setStep(const char* text) {
    if (text) setStep(std::string_view(text));
}

std::string currentStep() {
    std::lock_guard<std::mutex> lock(stepMutex);
    return step;
}

}  // namespace problem_report
