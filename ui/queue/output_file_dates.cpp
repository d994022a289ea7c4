/*
 * Keeps the last look at each output path in one map, so that repeated paints seldom touch the
 * disk.
 */
#include "ui/queue/output_file_dates.h"

#include <chrono>
#include <unordered_map>

namespace render_queue {
namespace fs = std::filesystem;
namespace {

constexpr auto kLookAgainAfter = std::chrono::seconds(1);

struct Look {
    bool looked = false;
    std::chrono::steady_clock::time_point at;
    std::string status;
    std::optional<OutputFileLook> file;
};

// Built on first use and kept until the program ends.
std::unordered_map<std::string, Look>& looks() {
    static std::unordered_map<std::string, Look> kept;
    return kept;
}

}  // namespace

std::optional<OutputFileLook> jobOutputFile(const fs::path& output, const std::string& status) {
    const auto now = std::chrono::steady_clock::now();
    // A new path gets an entry with looked false, which forces the first look.
    Look& look = looks()[output.string()];
    if (!look.looked || look.status != status || now - look.at >= kLookAgainAfter) {
        std::error_code sizeError, timeError;
        const std::uintmax_t size = fs::file_size(output, sizeError);
        const fs::file_time_type written = fs::last_write_time(output, timeError);
        const bool read = !sizeError && !timeError;
        // A failed look is kept too, so a missing file is not asked for again on each paint.
        look = Look{true, now, status, read ? std::optional(OutputFileLook{size, written}) : std::nullopt};
    }
    return look.file;
}

void noteQueueOutputsChanged() { looks().clear(); }

}  // namespace render_queue
