#include "services/problem_report_step.h"

#include "app/log_stream.h"

#include <mutex>

namespace problem_report {
namespace {

constexpr std::size_t kMaxStepBytes = 160;

std::mutex stepMutex;
std::string step;

}  // namespace

void setStep(std::string_view value) {
    std::string cut(value.substr(0, kMaxStepBytes));
    // Keep a cut UTF-8 sequence from ending half-way.
    if (value.size() > kMaxStepBytes) {
        std::size_t end = cut.size();
        while (end > 0 && (static_cast<unsigned char>(cut[end - 1]) & 0xC0) == 0x80) --end;
        if (end > 0 && static_cast<unsigned char>(cut[end - 1]) >= 0xC0) cut.resize(end - 1);
    }
    {
        std::lock_guard<std::mutex> lock(stepMutex);
        step = cut;
    }
    log_stream::writeLine("STEP " + log_stream::escapeValue(cut));
}

std::string currentStep() {
    std::lock_guard<std::mutex> lock(stepMutex);
    return step;
}

}  // namespace problem_report
