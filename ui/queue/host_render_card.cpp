/*
 * Remembers the path of one unsaved host render and turns the finished card for that file into an
 * unsaved card with a save action. setUnsavedHostRenderPath must come first; the first matching
 * hostRenderUnsavedCard call uses the path up, so a second call for the same file returns false.
 */
#include "ui/queue/host_render_card.h"

#include "app/process/log_stream.h"
#include "platform/wl/message_queue.h"
#include "storage/unsaved_render.h"
#include "ui/queue/render_job_host.h"

namespace render_queue {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSaveLastRenderAsCommand = 4600;

fs::path& unsavedPath() {
    static fs::path path;
    return path;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    // The file system's answer sees through links and relative spellings. For a missing file it is
    // false with the error set, and then the normalised spellings decide.
    std::error_code error;
    return fs::equivalent(a, b, error) || a.lexically_normal() == b.lexically_normal();
}

}  // namespace

void setUnsavedHostRenderPath(const fs::path& path) {
    unsavedPath() = path;
    // Clear cache spares it while it waits to be saved.
    storage::setUnsavedHostRenderPath(path);
}

bool hostRenderUnsavedCard(const fs::path& saved, render_progress_ui::Result& card) {
    fs::path& kept = unsavedPath();
    if (kept.empty() || saved.empty() || !sameFile(kept, saved)) return false;
    kept.clear();
    card = render_progress_ui::Result{};
    card.kind = render_progress_ui::ResultKind::Unsaved;
    card.actionLabel = "Save as...";
    card.action = [] {
        const RenderJobHost& host = renderJobHost();
        if (const wl::WindowHandle main = host.mainWindow ? host.mainWindow() : 0)
            wl::postMessage(main, wl::WM_COMMAND, kSaveLastRenderAsCommand, 0);
    };
    log_stream::writeLine("HOST RENDER UNSAVED kept=" + saved.string());
    return true;
}

}  // namespace render_queue
