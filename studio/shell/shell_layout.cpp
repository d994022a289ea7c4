/*
 * Turns a client size into positions for the main window's regions, and redoes them when the DPI
 * changes. relayoutForDpi first updates the scale, fonts and icons held in the shared shell state,
 * then hands the client size to layoutStudio. That pass converts pixels to DIPs once, fixes chrome
 * and viewport first, then the side panels, viewport bar, tabs and timeline, and repaints at the
 * end. The arithmetic for the viewport and the exposure row sits in functions of its own, so a
 * size can be computed without moving a window.
 */
#include "studio/shell/shell_layout.h"

#include "app/process/log_stream.h"
#include "studio/shell/camera_lister_panel.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_chrome.h"
#include "studio/tools/viewport_bar.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_lister_window.h"
#include "ui/numeric_row.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/icons.h"
#include "ui/layout_batch.h"
#include "studio/shell/host_banner_layout.h"
#include "ui/lighting/environment_panel.h"
#include "ui/objects/objects_tab.h"
#include "ui/owner_buttons.h"
#include "ui/queue/queue_panel.h"
#include "ui/render/denoiser_controls.h"
#include "ui/render/interactive_resolution.h"
#include "ui/states/post/post_panel.h"
#include "ui/render/render_settings_panel.h"
#include "ui/shell_services.h"
#include "ui/states/undo_brackets.h"
#include "ui/ui_scale.h"
#include "ui/states/states_tab.h"
#include "ui/timeline/animation_panel.h"

#include <algorithm>
#include <cmath>

namespace studio {
namespace {

// A timed step of the layout pass (logged only while the state probe is on).
class LayoutStep {
public:
    // Construction starts the timing and destruction ends it, so a step lasts exactly as long as
    // its enclosing block. In layoutStudio the step named layout.full lives for the whole call and
    // the others nest inside it.
    explicit LayoutStep(const char* label) { startStateSwitchStep(step_, label); }
    ~LayoutStep() { endStateSwitchStep(step_); }

private:
    StateSwitchStep step_;
};

// Takes DIPs, and skips a null handle, so layout can run while some controls do not exist.
void place(wl::WindowHandle w, float x, float y, float width, float height) {
    if (w) moveControl(w, x, y, width, height, true);
}
void show(wl::WindowHandle w, bool on) {
    if (w) showControl(w, on ? wl::SW_SHOW : wl::SW_HIDE);
}

}  // namespace

// Returns string literals, so the caller has nothing to free. A number other than 0 or 1 gets the
// render settings text.
const char* leftTabHelpText(int tab) {
    switch (tab) {
        case 0:
            return "Camera navigation\r\n\r\nLeft drag to orbit\r\nMiddle / Shift drag to pan\r\nMouse wheel to zoom\r\n"
                   "Click a saved camera to look through it\r\nH to return Home";
        case 1:
            return "Color correction\r\n\r\nFilmic tone mapping\r\nLinear accumulation / sRGB output\r\n\r\n"
                   "Exposure changes in EV\r\nSaturation changes all surfaces";
        default:
            return "Render settings\r\n\r\nProgressive path tracing\r\n\r\nSpatial filter smooths the first\r\n"
                   "31 samples after a change.";
    }
}

// The measured width is in pixels, so it is divided by the scale and rounded up to keep the last
// digit from being cut. The right edge stays at 507 and the row grows leftwards: 180 pixels at
// scale 1.5 give 120 DIPs and a left edge of 387, while 240 pixels give 160, which is clamped to
// 142 and starts at 365.
wl::Rect exposureRowRect(float scale, wl::Font font) {
    // From 4 after the Home button (335, 26 wide) to 4 before the bar's first group at 511.
    constexpr int kLeft = 365, kRight = 507;
    // The widest value of its range (16 EV either way) beside the key cells.
    const int need = numericRowWidthFor(font, scale, "", numeric_row::valueText(-16, false, " EV"), true);
    const int width = std::clamp(static_cast<int>(std::ceil(need / scale)), 110, kRight - kLeft);
    return {kRight - width, 72, kRight, 104};
}

// Fits the largest 16:9 rectangle into the free area and centres it there. For 1920 by 1080 on the
// ordinary page without an animation bar, 1234 by 917 is free; full width needs a height of 694,
// which fits, so the result runs from 343, 216 to 1577, 910. If that height did not fit, the width
// would be derived from the height instead. The minimums of 320 and 180 keep the size positive in
// a tiny window, even if it then overlaps its neighbours.
wl::Rect viewportRegion(int W, int H, bool hq, int animationBarHeight) {
    int top = hq ? 70 : 105;
    int availW = std::max(320, W - (hq ? 1018 : 686));
    int availH = std::max(180, H - top - animationBarHeight - 58);
    int vpW = availW, vpH = availW * 9 / 16;
    if (vpH > availH) {
        vpH = availH;
        vpW = 16 * availH / 9;
    }
    int x = 343 + (availW - vpW) / 2, y = top + (availH - vpH) / 2;
    return {x, y, x + vpW, y + vpH};
}

// Repeats the rounding of layoutStudio, pixels to whole DIPs and back, because scaling the pixel
// size directly could differ by a pixel. It asks for the planned height of the animation bar, not
// the current one. The scale must be above zero, as there is no fallback here.
void viewportPixelSize(int clientWidth, int clientHeight, float scale, int& width, int& height) {
    const int W = static_cast<int>(std::lround(clientWidth / scale)), H = static_cast<int>(std::lround(clientHeight / scale));
    const wl::Rect vp = viewportRegion(W, H, false, timeline::plannedAnimationBarHeight());
    width = scaled(vp.width(), scale);
    height = scaled(vp.height(), scale);
}

void layoutStudio(int clientWidth, int clientHeight) {
    StudioShellState& s = shellState();
    LayoutStep full("layout.full");
    // A scale that has not been set yet counts as 1, which also keeps the divisions below valid.
    float scale = s.uiScale > 0 ? s.uiScale : 1.0f;
    int W = static_cast<int>(std::lround(clientWidth / scale)), H = static_cast<int>(std::lround(clientHeight / scale));
    bool hq = s.hqPage;
    int rightW = hq ? 663 : 331;
    {
        LayoutStep step("layout.chrome");
        if (s.chrome) {
            resizeStudioChrome(*s.chrome, W);
            setChromeHighQualityPage(*s.chrome, hq);
        }
    }
    {
        LayoutStep step("layout.viewport");
        wl::Rect vp = viewportRegion(W, H, hq, timeline::animationBarHeight());
        // This call takes pixels, so the DIP rectangle is scaled here, whereas place is given
        // DIPs.
        if (s.viewport)
            wl::setWindowPos(s.viewport, scaled(vp.left, scale), scaled(vp.top, scale), scaled(vp.width(), scale),
                             scaled(vp.height(), scale), wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
        resizeEmptyStateWindow();
        if (s.main) wl::invalidateRect(s.main, nullptr, false);
    }
    LayoutBatchScope batch;
    place(s.statusWindow, 0, static_cast<float>(H - 26), static_cast<float>(W), 26);
    {
        LayoutStep step("layout.sidePanels");
        // The panels of the right and left tabs, then the Lights and Materials banners.
        environment_tab::layoutEnvironmentPanel(W, H);
        post_panel::layoutPostPanel(W, H);
        cameras::layoutCameraOptionsPanel(W, H, hq);
        render_settings::layoutRenderSettingsPanel(W, H);
        showObjectsTabControls(W, 331, H);
        layoutLightsAndMaterialsBanners(W);
    }
    {
        LayoutStep step("layout.bar");
        for (wl::WindowHandle w : s.leftTabs) show(w, !hq);
        for (wl::WindowHandle w : s.rightTabs) show(w, !hq);
        for (wl::WindowHandle w : {s.exposureRow, s.homeButton, s.renderSettingsButton, s.pauseButton, s.denoiserButton,
                                   s.performanceButton})
            show(w, !hq);
        place(s.homeButton, 335, 75, 26, 25);
        const wl::Rect exposure = exposureRowRect(scale, s.uiFont);
        place(s.exposureRow, static_cast<float>(exposure.left), 72, static_cast<float>(exposure.width()), 32);
        // The bar groups from x 511, left to right: view mode, CC, Guides, Region and Clay; then the
        // Denoiser, Upscaling and Quality buttons with the interactive resolution button; then the
        // navigation style. Each group stops short of the bar's right-hand buttons (from the
        // speed button at W - rightW - 112).
        float x = 511, limit = static_cast<float>(W - rightW - 118);
        x = placeViewportBarButtons(x, 75, hq, static_cast<float>(W - rightW - 116));
        x = static_cast<float>(render_settings::denoiserBarFits(static_cast<int>(x), 75, static_cast<int>(limit)));
        placeNavigationButton(x, 75, limit, hq);
        show(s.beautyLabel, false);
        place(s.pauseButton, static_cast<float>(W - rightW - 70), 75, 26, 25);
        place(s.renderSettingsButton, static_cast<float>(W - rightW - 38), 75, 32, 25);
    }
    static const int leftX[3] = {0, 80, 219}, leftWidth[3] = {80, 139, 112};
    for (int i = 0; i < 3; ++i) place(s.leftTabs[i], static_cast<float>(leftX[i]), 70, static_cast<float>(leftWidth[i]), 35);
    // Right tabs in their order on screen: Environment, Lights, Objects, Materials, States.
    struct RightTab {
        int index, offset, width;
    };
    // The index is the tab's number in the shell state, not its place on screen, so tab 2 stands
    // second. Each offset is the sum of the widths before it, ending at 276 + 55 = 331, the panel
    // width; with 387 for the last tab the sum is 663, the wide page's value. Changing one width
    // means shifting the offsets after it.
    static const RightTab right[5] = {{0, 0, 86}, {2, 86, 56}, {4, 142, 64}, {1, 206, 70}, {3, 276, 55}};
    for (const RightTab& t : right)
        place(s.rightTabs[t.index], static_cast<float>(W - rightW + t.offset), 70,
              static_cast<float>(t.index == 3 && hq ? 387 : t.width), 35);
    {
        LayoutStep panels("layout.panels");
        // The last argument is true only for the selected tab on the ordinary page, so both panels
        // get false on the high quality page.
        materials::layoutMaterialsTab(W, H, 331, materialsBannerHeight(), s.rightTab == 1 && !hq);
        states_tab::layoutStatesTab(W - rightW, 145, rightW, s.rightTab == 3 && !hq);
    }
    {
        LayoutStep queue("layout.queue");
        render_queue::layoutRenderQueue(W, H, hq);
    }
    {
        LayoutStep cameras("layout.cameras");
        placeCameraLister(105, H);
    }
    {
        LayoutStep animation("layout.animation");
        timeline::layoutAnimationBar(W, H, 343, 343);
    }
    if (s.helpLabel) {
        static const int helpY[3] = {490, 330, 570};
        // The clamp keeps the index inside helpY whatever tab number is stored.
        int tab = std::clamp(s.leftTab, 0, 2);
        show(s.helpLabel, false);
        place(s.helpLabel, 16, static_cast<float>(helpY[tab]), 299, 440);
        setWindowTextIfChanged(s.helpLabel, leftTabHelpText(tab));
    }
    for (wl::WindowHandle w : s.leftTabs)
        if (w) wl::invalidateRect(w, nullptr, true);
    for (wl::WindowHandle w : s.rightTabs)
        if (w) wl::invalidateRect(w, nullptr, true);
    if (s.main) wl::invalidateRect(s.main, nullptr, true);
}

// A scale override wins over the DPI. With 144 DPI and no override the scale becomes 1.5. With a
// DPI of 0 and no override the result is 0, so scale and fonts stay as they are and only the
// layout is redone.
void relayoutForDpi(unsigned dpi, const std::optional<wl::Rect>& suggested) {
    StudioShellState& s = shellState();
    if (!s.main) return;
    unsigned current = wl::getDpiForWindow(s.main);
    setPendingDpiScale(dpi != 0 && dpi != current ? dpi / 96.0f : 0.0f);
    float next = uiScaleOverride() != 0 ? uiScaleOverride() : dpi / 96.0f;
    if (next > 0 && std::fabs(next - s.uiScale) > 0.001f) {
        s.uiScale = next;
        setGlobalUiScale(next);
        wl::Font font = createUiFont();
        if (font) {
            // Child controls still hold the old font until WM_SETFONT reaches them, so it is
            // parked here and deleted later by resetShellState.
            if (s.uiFont) s.retiredFonts.push_back(s.uiFont);
            s.uiFont = font;
            setShellUiFont(font);
            for (wl::WindowHandle child : wl::descendantWindows(s.main)) wl::sendMessage(child, wl::WM_SETFONT, font, 1);
        }
        if (dpi != 0)
            for (wl::WindowHandle child : wl::descendantWindows(s.main))
                wl::sendMessage(child, wl::WM_DPICHANGED_AFTERPARENT, 0, 0);
        clearIconBitmaps();
        loadBarIconPngs(s.paused);
    }
    // The window takes its new size before the client area is read, so the layout below works with
    // the final dimensions.
    if (suggested)
        wl::setWindowPos(s.main, suggested->left, suggested->top, suggested->width(), suggested->height(),
                         wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
    wl::Rect client{};
    wl::getClientRect(s.main, client);
    layoutStudio(client.width(), client.height());
    wl::redrawWindow(s.main, nullptr, wl::RDW_INVALIDATE | wl::RDW_ERASE | wl::RDW_ALLCHILDREN);
}

}  // namespace studio
