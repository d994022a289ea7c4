#pragma once
// The modal "Open scene" dialog of a converter run: the stage, a bar, the figures and
// Cancel, polled on a 150 ms timer and at once when the helper ends. Cancel asks the helper to stop through cancel.request
// in its folder, and ends its group when it cannot ask or the helper has not stopped 20 s on.

#include "platform/wl/wl_types.h"
#include "ui/documents/preparation_run.h"

#include <cstdint>

namespace documents {

inline constexpr int kPreparationStageLine = 28929;
inline constexpr int kPreparationBar = 28930;
inline constexpr int kPreparationFigures = 28931;
inline constexpr int kPreparationTimer = 28932;
// The dialog's end when a preview can be opened while the helper goes on.
inline constexpr std::intptr_t kPreparationPreviewEnd = 4;

std::intptr_t preparationDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam);
void updatePreparationDialog(wl::WindowHandle dialog, PreparationRun& run);
void requestPreparationCancel(wl::WindowHandle dialog, PreparationRun& run);
// Builds the form and runs it over `owner` (0: no owner); its end code.
std::intptr_t runPreparationDialog(wl::WindowHandle owner, PreparationRun& run);

}  // namespace documents
