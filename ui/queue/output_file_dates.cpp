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
    std::optional<fs::file_time_type> written;
};

std::unordered_map<std::string, Look>& looks() {
    static std::unordered_map<std::string, Look> kept;
    return kept;
}

}  // namespace

std::optional<fs::file_time_type> jobOutputWritten(const fs::path& output, const std::string& status) {
    const auto now = std::chrono::steady_clock::now();
    Look& look = looks()[output.string()];
    if (!look.looked || look.status != status || now - look.at >= kLookAgainAfter) {
        std::error_code error;
        const fs::file_time_type written = fs::last_write_time(output, error);
        look = Look{true, now, status, error ? std::nullopt : std::optional(written)};
    }
    return look.written;
}

void noteQueueOutputsChanged() { looks().clear(); }

}  // namespace render_queue
