/*
 * Writes skipped material texts to the log under a process-wide limit.
 */
#include "live/host_frame_material_log.h"

#include <atomic>

#include "app/process/log_stream.h"

namespace {

constexpr int kMaxLines = 8;
// Atomic, so calls from several threads share the one limit.
std::atomic<int> linesWritten{0};

}  // namespace

void logSkippedHostFrameMaterials(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        if (linesWritten.fetch_add(1) >= kMaxLines) return;
        log_stream::writeLine("HOST FRAME MATERIAL SKIPPED " + log_stream::escapeValue(text));
    }
}
