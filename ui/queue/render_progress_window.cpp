#include "ui/queue/render_progress_window.h"

#include "app/process/log_stream.h"

// The card's least form: it only remembers whether it would show, and logs its results.
namespace {
bool g_visible = false;
}

namespace render_progress_ui {

void showResult(const Result& result) {
    g_visible = true;
    log_stream::Line("RENDER PROGRESS RESULT")
        .field("kind", std::to_string(static_cast<int>(result.kind)))
        .field("file", result.file)
        .write();
}

}  // namespace render_progress_ui

void updateRenderProgressWindow(const render_progress_ui::Progress&) { g_visible = true; }
void hideRenderProgressWindow() { g_visible = false; }
void destroyRenderProgressWindow() { g_visible = false; }
bool isRenderProgressWindowVisible() { return g_visible; }
