#include "services/problem_report_step.h"

#include "app/process/log_stream.h"
#include "services/crash_file.h"

#include <mutex>

namespace problem_report {
namespace {

constexpr std::size_t kMaxStepBytes = 160;

std::mutex stepMutex;
std::string step;

}  // namespace

void setStep(std::string_view value) {
    std::string cut(value.substr(0, kMaxStepBytes));
    // A cut must not end inside a UTF-8 character: drop an incomplete last one.
    if (value.size() > kMaxStepBytes) {
        std::size_t lead = cut.size();
        while (lead > 0 && (static_cast<unsigned char>(cut[lead - 1]) & 0xC0) == 0x80) --lead;
        if (lead > 0) {
            unsigned char first = static_cast<unsigned char>(cut[lead - 1]);
            std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (cut.size() - (lead - 1) < length) cut.resize(lead - 1);
        }
    }
    {
        std::lock_guard<std::mutex> lock(stepMutex);
        step = cut;
    }
    setCrashStep(cut);
    log_stream::writeLine("STEP " + log_stream::escapeValue(cut));
}

std::string currentStep() {
    std::lock_guard<std::mutex> lock(stepMutex);
    return step;
}

}  // namespace problem_report
