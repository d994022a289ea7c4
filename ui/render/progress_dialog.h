#pragma once
// The modal progress dialog of a background open or save: the file, the job's stage, a bar,
// the elapsed figures, a note and Cancel (and "Continue in background" when allowed). It
// follows a pui::ProgressJob on a 120 ms timer and closes itself once the job is done.

#include "platform/wl/wl_types.h"
#include "ui/documents/progress_job.h"

#include <cstdint>
#include <string>

namespace progress_dialog {

inline constexpr std::intptr_t kProgressDialogBackground = 29188;

// IDOK once the job is done; kProgressDialogBackground when sent to the background.
std::intptr_t runProgressDialog(wl::WindowHandle owner, const std::string& title, const std::string& fileName,
                                const std::string& note, pui::ProgressJob& job, bool allowBackground);
// "%.0f %%  ·  %.0f s" with a known progress (at most 100 %), "%.0f s" without.
std::string progressFiguresText(double progress, double seconds);
// The logged percentage: whole percent of the progress up to 1, -1 while it is unknown.
int progressPercent(double progress);

}  // namespace progress_dialog
