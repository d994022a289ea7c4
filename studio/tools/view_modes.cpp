/*
 * Holds the one view mode of the process and keeps the bar button and the menu check in step with
 * it. A user's choice goes through setViewMode, which may refuse it; a renderer's refusal goes
 * through resetViewModeToBeauty, which may not. Both store the mode first, because the button and
 * menu helpers read it from there. The renderer is not called here: the frame code asks for
 * currentViewMode before each frame.
 */
#include "studio/tools/view_modes.h"

#include "app/process/log_stream.h"
#include "app/records/render_elements.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/sample_limit_idle.h"

namespace studio {
namespace {

int g_viewMode = 0;

void applyButtonText() {
    StudioShellState& s = shellState();
    if (!s.main) return;
    if (wl::WindowHandle button = wl::getDlgItem(s.main, 865)) wl::setWindowText(button, viewModeButtonText(g_viewMode));
}

}  // namespace

int currentViewMode() { return g_viewMode; }

std::string viewModeButtonText(int mode) {
    // A mode above 28 is labelled Beauty without a lookup in the element table.
    const char* label = mode > 28 ? "Beauty" : renderElementInfo(static_cast<std::uint32_t>(mode)).label;
    return std::string(label) + " \xE2\x96\xBE";
}

void checkViewModeMenu() {
    StudioShellState& s = shellState();
    if (!s.chrome || !s.chrome->menuBar) return;
    // Every entry is set, not just the new one, so that the check of the previous mode goes away.
    for (int i = 0; i < kViewModeCount; ++i) wl::checkMenuItem(s.chrome->menuBar, static_cast<std::uint32_t>(kViewModeCommand0 + i), i == g_viewMode);
}

void setViewMode(int mode) {
    if (mode < 0 || mode >= kViewModeCount || mode == g_viewMode) return;
    StudioShellState& s = shellState();
    if (s.hqRenderRunning || s.queueRenderRunning) {
        setStatusMessage("The view mode can change after the high-quality render.");
        return;
    }
    g_viewMode = mode;
    // A view resting at its sample limit traces no frames, so the new element would not appear
    // until it is woken.
    leaveSampleLimitIdle();
    applyButtonText();
    checkViewModeMenu();
    const RenderElementInfo& info = renderElementInfo(static_cast<std::uint32_t>(mode));
    std::string message = std::string("View mode: ") + info.label +
                          (mode == 0       ? "."
                           : info.utility ? " (data pass: no exposure, tonemap or post effects; viewport denoiser paused)."
                                          : " (light pass with the beauty's exposure and tonemap; viewport denoiser paused).");
    if (s.paused) message += " Resume rendering to see it.";
    setStatusMessage(message);
    log_stream::writeLine(std::string("VIEW MODE ") + info.key);
}

// Skips the checks of setViewMode, so it also works during a high-quality or queue render and when
// the mode is already 0.
void resetViewModeToBeauty(const std::string& reason) {
    g_viewMode = 0;
    applyButtonText();
    checkViewModeMenu();
    setStatusMessage("View mode back to Beauty: " + reason);
}

void buildViewModeMenu(wl::MenuHandle menu) {
    for (int i = 0; i < kViewModeCount; ++i) {
        const RenderElementInfo& info = renderElementInfo(static_cast<std::uint32_t>(i));
        wl::appendMenu(menu, wl::MF_STRING | (i == g_viewMode ? wl::MF_CHECKED : 0), static_cast<std::uintptr_t>(kViewModeCommand0 + i), info.label);
        // The type is set by position, and the item just added is the last one. The loop index
        // would not do, as separators shift the positions: mode 1 sits at position 2.
        wl::setMenuItemType(menu, wl::getMenuItemCount(menu) - 1, wl::MFT_RADIOCHECK);
        if (i == 0 || i == 6 || i == 11) wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    }
}

}  // namespace studio
