/*
 * Keeps the current step in a fixed static buffer, which can be read without allocating, and works
 * out the logs folder from the environment.
 */
#include "services/report_step.h"

#include <cstdlib>
#include <cstring>

namespace problem_report {
namespace {

constexpr std::size_t kStepBufferSize = 160;

// Written without a lock and read as it is, also from a crashing thread.
char g_step[kStepBufferSize] = "starting";

// Unset, empty and relative values all come back as an empty path, so callers need a single test.
std::filesystem::path absoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return {};
    std::filesystem::path p(value);
    return p.is_absolute() ? p : std::filesystem::path();
}

}  // namespace

void setStep(const char* text) {
    if (!text) return;
    std::size_t n = std::strlen(text);
    // A text of 200 bytes keeps its first 159, and the terminator takes the last place in the
    // buffer.
    if (n > kStepBufferSize - 1) n = kStepBufferSize - 1;
    std::memcpy(g_step, text, n);
    g_step[n] = '\0';
}

std::string currentStep() { return std::string(g_step); }

const char* stepBuffer() { return g_step; }

std::filesystem::path userLogsFolder() {
    std::filesystem::path state = absoluteFromEnv("XDG_STATE_HOME");
    if (state.empty()) {
        std::filesystem::path home = absoluteFromEnv("HOME");
        if (home.empty()) return {};
        state = home / ".local" / "state";
    }
    return state / "halcyte" / "logs";
}

}  // namespace problem_report
