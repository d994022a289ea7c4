/*
 * Decides whether the window may close while a final render runs. With no render busy, or with the
 * prompts skipped, it agrees without asking; otherwise the themed question decides, and agreeing
 * cancels the active render before the caller goes on to close. The question and its answer go to
 * the log.
 */
#include "ui/queue/close_during_render.h"

#include "app/process/log_stream.h"
#include "platform/wl/window.h"
#include "ui/documents/document_services.h"
#include "ui/queue/render_workspace.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace render_queue {
namespace {

constexpr int kCancelAndClose = static_cast<int>(wl::IDYES);
constexpr int kKeepRendering = static_cast<int>(wl::IDCANCEL);

// A message the render code shows or asks, as one log line: line feeds become "|".
void logRenderSaveMessage(const std::string& subject, const std::string& message) {
    // Works on a copy, so the text shown keeps its line feeds; the blank line in the close
    // question becomes "||" in the log.
    std::string flat = message;
    for (char& c : flat)
        if (c == '\n') c = '|';
    log_stream::writeLine("RENDER SAVE MESSAGE " + subject + ": " + flat);
}

}  // namespace

std::string closeDuringRenderText() {
    return "A high-quality image is rendering. Closing Halcyte cancels the render at once: what is not saved yet is "
           "lost.\n\nCancel the render and close, or keep rendering?";
}

bool confirmCloseDuringRender(wl::WindowHandle owner) {
    // A request still waiting for the loop or for the scene renders nothing yet.
    if (!isRenderBusy()) return true;
    if (documents::closePromptsSkipped()) {
        log_stream::writeLine("CLOSE RENDER PROMPT skipped (HALCYTE_NO_CLOSE_PROMPT=1)");
        return true;
    }
    const std::string text = closeDuringRenderText();
    logRenderSaveMessage("close while rendering", text);
    const int answer = themedChoiceBox(owner, text.c_str(), "Render in progress", wl::MB_ICONWARNING,
                                       {{kCancelAndClose, "Cancel render && close"}, {kKeepRendering, "Keep rendering"}},
                                       1);
    // Only the explicit cancel button closes; every other answer keeps the render and the window.
    const bool close = answer == kCancelAndClose;
    log_stream::Line("CLOSE RENDER PROMPT").field("answer", close ? "cancel-and-close" : "keep-rendering").write();
    if (!close) return false;
    // The outcome is only logged: the window closes even when cancelActiveRender answers false.
    const bool canceled = cancelActiveRender();
    log_stream::Line("CLOSE RENDER PROMPT").field("canceled", canceled ? 1 : 0).write();
    return true;
}

}  // namespace render_queue
