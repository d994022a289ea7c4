#include "ui/queue/output_file_dates.h"

#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace render_queue {
namespace fs = std::filesystem;
namespace {

constexpr auto kLookAgainAfter = std::chrono::seconds(1);

struct Look {
    std::chrono::steady_clock::time_point at;
    std::uint64_t generation = 0;
    std::string status;
    std::optional<fs::file_time_type> written;
};

std::uint64_t g_generation = 1;

std::unordered_map<std::string, Look>& looks() {
    static std::unordered_map<std::string, Look> kept;
    return kept;
}

}  // namespace

std::optional<fs::file_time_type> jobOutputWritten(const fs::path& output, const std::string& status) {
    const auto now = std::chrono::steady_clock::now();
    Look& look = looks()[output.string()];
    if (look.generation != g_generation || look.status != status || now - look.at >= kLookAgainAfter) {
        std::error_code error;
        const fs::file_time_type written = fs::last_write_time(output, error);
        look = Look{now, g_generation, status, error ? std::nullopt : std::optional(written)};
    }
    return look.written;
}

void noteQueueOutputsChanged() {
    ++g_generation;
    looks().clear();
}

}  // namespace render_queue
