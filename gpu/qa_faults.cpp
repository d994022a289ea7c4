/*
 * Reads a fault drill from an environment variable and answers whether a given phase should
 * trigger it, with one atomic flag recording a removal already made.
 */
#include "gpu/qa_faults.h"

#include <atomic>
#include <cstdlib>

namespace gpu {

namespace {

std::atomic<bool> g_removed{false};

}  // namespace

// Unknown items are skipped and a repeated key takes its last value: "qa=hq,once=1" gives phase
// "hq" with once true.
QaFaultSettings parseQaFaultSettings(std::string_view text) {
    QaFaultSettings settings;
    while (!text.empty()) {
        const std::size_t end = text.find(',');
        const std::string_view item = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (item.starts_with("qa=")) settings.phase = item.substr(3);
        else if (item.starts_with("once=")) settings.once = item.substr(5) != "0";
    }
    return settings;
}

bool qaFaultRequested(std::string_view phase) {
    static const QaFaultSettings settings = [] {
        const char* text = std::getenv("HALCYTE_SGPU_FAULTS");
        return text ? parseQaFaultSettings(text) : QaFaultSettings{};
    }();
    if (settings.phase.empty() || settings.phase != phase) return false;
    return !(settings.once && g_removed.load());
}

void noteQaFaultRemoval() { g_removed = true; }

}  // namespace gpu
