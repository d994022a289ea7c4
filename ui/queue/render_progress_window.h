#pragma once
// The render progress card: one small floating card per studio process that shows the
// running final render (title, bar, times, figures, Stop and save and Cancel) and then its
// result (saved, failed, canceled...) or a one-off notice with up to three buttons. It never
// takes focus. Its Cancel posts command 114 and its Stop and save command 115 to the main
// window (WM_COMMAND, high word 0, long parameter 0); the render queue's command handler
// acts on them (render_queue::handleRenderCommand). Open folder and Open log go through
// render_queue::renderJobHost().openWithDesktop; the card floats over
// renderJobHost().viewportWindow, else mainWindow. Every text and path is UTF-8.
// render_progress_window.cpp holds the card itself. UI thread only.

#include "ui/queue/render_progress_records.h"

namespace render_progress_ui {

// Shows the result card (from any mode).
void showResult(const Result& result);

}  // namespace render_progress_ui

// Shows or refreshes the progress card; cheap when called again with the same figures.
void updateRenderProgressWindow(const render_progress_ui::Progress& progress);
// Hides the card (either mode); nothing when it was never made.
void hideRenderProgressWindow();
// Ends the card's window.
void destroyRenderProgressWindow();
// The card exists and shows.
bool isRenderProgressWindowVisible();
