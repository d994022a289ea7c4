/*
 * Turns a mouse drag in the viewport into a render region stored as fractions of the frame, and
 * hands that region on as overlay pixels, render pixels or part of a final render job. A menu
 * command arms drawing, finishRegionDrag follows the mouse messages, and applyRenderRegion stores
 * the result and refreshes what depends on it. One static State holds the region, the drag and the
 * menu options. The studio is reached only through the Host callables, which are tested before
 * use, so setHost has to run before those effects can be seen.
 */
#include "ui/render/render_region.h"

#include "app/process/log_stream.h"
#include "app/records/frame_rules.h"
#include "platform/wl/menu.h"
#include "platform/wl/window.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/themed_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace render_region {
namespace {

constexpr int kButtonId = 2970, kDraw = 2971, kClear = 2972, kUseForFinal = 2973, kCrop = 2974, kHistory = 2975;

// drawing means the mode is armed and dragging means the mouse button is held down. start and
// current are viewport client pixels, while region is in fractions of the frame. The crop option
// is kept beside the region, whose own crop flag stays false until regionForFinalRenders makes a
// copy.
struct State {
    Host host;
    std::optional<RenderRegion> region;
    bool drawing = false, dragging = false;
    wl::Point start{}, current{};
    bool useForFinal = true, crop = false;
    bool historyRequest = false;
    wl::WindowHandle button = 0;
    int resumeSwitch = -1;  // -1 not read yet, 0 off, 1 on
};

State& state() {
    static State s;
    return s;
}

void renderRegionStatus(const std::string& text) {
    if (state().host.statusMessage) state().host.statusMessage(text);
}

void refreshOverlay() {
    if (state().host.refreshOverlay) state().host.refreshOverlay();
}

bool highQualityRunning() {
    const Host& h = state().host;
    return h.highQualityRenderRunning && h.highQualityRenderRunning();
}

void refreshSummary() {
    if (state().host.refreshStillRenderSummary) state().host.refreshStillRenderSummary();
}

wl::WindowHandle mainWindow() { return state().host.mainWindow ? state().host.mainWindow() : 0; }

std::string percent(float fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", static_cast<double>(fraction) * 100.0);
    return text;
}

int lround(double value) { return static_cast<int>(std::lround(value)); }

// Each half is read as a signed 16-bit number, because a captured mouse can move left of or above
// the viewport. A low half of 0xFFFB is x = -5; read as unsigned it would be 65531.
wl::Point pointOf(std::intptr_t packed) {
    const auto bits = static_cast<std::uint32_t>(packed);
    return {static_cast<std::int16_t>(bits & 0xFFFF), static_cast<std::int16_t>((bits >> 16) & 0xFFFF)};
}

// HALCYTE_REGION_RESUME: every region change resumes the idle viewport unless it is exactly "0".
bool resumeOnChange() {
    State& s = state();
    if (s.resumeSwitch < 0) {
        const char* value = std::getenv("HALCYTE_REGION_RESUME");
        s.resumeSwitch = value && std::string(value) == "0" ? 0 : 1;
    }
    return s.resumeSwitch == 1;
}

// The menu reports the chosen id as a return value instead of sending a command, and 0 means it
// was dismissed. The choice goes back into handleRegionMenuCommand, which in turn opens this menu
// for the button's own id.
void showMenu() {
    State& s = state();
    wl::MenuHandle menu = wl::createPopupMenu();
    const bool hq = highQualityRunning();
    wl::appendMenu(menu, wl::MF_STRING | (s.drawing ? wl::MF_CHECKED : 0u) | (hq ? wl::MF_GRAYED : 0u), kDraw,
                   "Draw region in the viewport");
    wl::appendMenu(menu, wl::MF_STRING | (s.region ? 0u : wl::MF_GRAYED), kClear, "Clear region (full frame)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING | (s.useForFinal ? wl::MF_CHECKED : 0u), kUseForFinal,
                   "Use the region for final renders");
    wl::appendMenu(menu, wl::MF_STRING | (s.crop ? wl::MF_CHECKED : 0u) | (s.useForFinal ? 0u : wl::MF_GRAYED), kCrop,
                   "Crop final renders to the region");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING, kHistory, "Render history...");
    // The menu opens at the lower left corner of the button; without a button the rectangle stays
    // at zero.
    wl::Rect r{};
    if (s.button) wl::getWindowRect(s.button, r);
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, mainWindow());
    wl::destroyMenu(menu);
    if (chosen != 0) handleRegionMenuCommand(static_cast<int>(chosen));
}

}  // namespace

// The corners may come in any order and may lie outside the rectangle. In a width of 800, a drag
// from x = 600 to x = 200 gives 0.25 to 0.75, and an end at x = 900 is held at 1.0.
std::optional<RenderRegion> makeRegionFromDrag(int startX, int startY, int endX, int endY, int width, int height,
                                               bool crop) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto fx = [&](int x) { return std::clamp(static_cast<float>(x) / static_cast<float>(width), 0.0f, 1.0f); };
    const auto fy = [&](int y) { return std::clamp(static_cast<float>(y) / static_cast<float>(height), 0.0f, 1.0f); };
    RenderRegion r;
    r.x0 = std::min(fx(startX), fx(endX));
    r.x1 = std::max(fx(startX), fx(endX));
    r.y0 = std::min(fy(startY), fy(endY));
    r.y1 = std::max(fy(startY), fy(endY));
    r.crop = crop;
    // The distance test uses the raw points, before clamping, so it measures how far the mouse
    // really moved. isValidRegion then judges the clamped result.
    if (std::abs(endX - startX) < 4 || std::abs(endY - startY) < 4 || !isValidRegion(r)) return std::nullopt;
    return r;
}

// Fractions are scaled and rounded relative to the frame's corner, then shifted by it. With left =
// 100 and a width of 600, x0 = 0.25 lands on 100 + 150 = 250.
wl::Rect regionRectInFrame(const wl::Rect& frame, const RenderRegion& region) {
    const double w = frame.width(), h = frame.height();
    return {frame.left + lround(w * region.x0), frame.top + lround(h * region.y0), frame.left + lround(w * region.x1),
            frame.top + lround(h * region.y1)};
}

// Goes from frame fractions to client pixels, then to client fractions, then to render pixels,
// because the render covers the whole client area and not just the frame. With a client width of
// 800, a frame from 100 to 700 and a region from 0.25 to 0.5, the client edges are 250 and 400; in
// a render 1600 wide they become 500 and 800.
RegionPixels regionPixelsFor(const RenderRegion& region, const wl::Rect& frame, int clientWidth, int clientHeight,
                             std::uint32_t width, std::uint32_t height) {
    if (clientWidth < 1 || clientHeight < 1 || width == 0 || height == 0) return {};
    const wl::Rect p = regionRectInFrame(frame, region);
    // Normalised in double precision: single precision would move an edge by a pixel.
    const double cw = clientWidth, ch = clientHeight;
    // The frame may reach beyond the client area, so its edges are cut to the visible part.
    const double fx0 = std::clamp(p.left / cw, 0.0, 1.0), fy0 = std::clamp(p.top / ch, 0.0, 1.0);
    const double fx1 = std::clamp(p.right / cw, 0.0, 1.0), fy1 = std::clamp(p.bottom / ch, 0.0, 1.0);
    // A region with no visible width or height yields present = false. The negated comparisons
    // would reject NaN as well.
    if (!(fx0 < fx1) || !(fy0 < fy1)) return {};
    const double W = width, H = height;
    const auto bound = [](double v, double limit) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, limit)); };
    RegionPixels r;
    // Edges round outwards so that partly covered pixels are included: 1.33 becomes 1 on the left
    // and 2.67 becomes 3 on the right. The 1e-6 absorbs floating-point noise, so an edge computed
    // as 800.0000001 does not grow to 801.
    r.left = bound(std::floor(fx0 * W + 1e-6), W);
    r.top = bound(std::floor(fy0 * H + 1e-6), H);
    r.right = bound(std::ceil(fx1 * W - 1e-6), W);
    r.bottom = bound(std::ceil(fy1 * H - 1e-6), H);
    // Keeps at least one pixel, and keeps it inside the image: with left = 1600 in a width of
    // 1600, right becomes 1600 and left 1599.
    if (r.left >= r.right) {
        r.right = std::min(r.left + 1, width);
        r.left = r.right - 1;
    }
    if (r.top >= r.bottom) {
        r.bottom = std::min(r.top + 1, height);
        r.top = r.bottom - 1;
    }
    r.present = true;
    return r;
}

std::string regionSetMessage(const RenderRegion& region, const std::string& where, bool useForFinal, bool crop) {
    std::string text = "Region set " + where + ": " + percent(region.x1 - region.x0) + " \xC3\x97 " +
                       percent(region.y1 - region.y0) + " of the frame. The viewport renders only inside it";
    if (!useForFinal) text += "; final renders ignore it (Region menu: Use the region for final renders is off).";
    else if (crop) text += "; final renders use it too, cropped to the region.";
    else text += "; final renders use it too (full-size image, black outside the region).";
    return text;
}

// The numbers are fractions in the order x0, y0, x1, y1, for example "REGION SET
// 0.25,0.1,0.75,0.6".
std::string regionSetLogLine(const RenderRegion& region) {
    std::ostringstream line;
    line << "REGION SET " << region.x0 << ',' << region.y0 << ',' << region.x1 << ',' << region.y1;
    return line.str();
}

// Empty when final renders would not use the region. Otherwise the text starts with its own
// separator, ready to be appended: half the width and a quarter of the height give " · region
// 50%×25%".
std::string regionSummaryFor(const std::optional<RenderRegion>& region, bool useForFinal, bool crop) {
    if (!region || !useForFinal) return {};
    return " \xC2\xB7 region " + percent(region->x1 - region->x0) + "\xC3\x97" + percent(region->y1 - region->y0) +
           (crop ? " (crop)" : "");
}

void setHost(Host host) { state().host = std::move(host); }

// The callables are moved out and put back because assigning a fresh State would wipe them too.
// The button handle is dropped without destroying its window.
void resetState() {
    Host host = std::move(state().host);
    state() = State{};
    state().host = std::move(host);
}

// A stored region wins over drawing mode, so the tick stays while the user draws a replacement.
std::string regionButtonText() {
    const State& s = state();
    if (s.region) return "Region \xE2\x9C\x93 \xE2\x96\xBE";
    return s.drawing ? "Region: draw \xE2\x96\xBE" : "Region \xE2\x96\xBE";
}

void buildRegionButton() {
    State& s = state();
    s.button = createChildControl("BUTTON", regionButtonText().c_str(), 0, 0, 75, 82, 25, kButtonId);
    setTooltip(s.button, "Render region: draw a rectangle that the viewport and final renders render alone");
}

// A hidden button still takes up its 82 pixels plus a gap of 4, so the controls after it do not
// move when it disappears. Only when no button was built is x returned unchanged.
int layoutRegionButton(int x, int y, bool fits) {
    State& s = state();
    if (!s.button) return x;
    const bool hidden = !fits || (s.host.highQualityPageShown && s.host.highQualityPageShown());
    showControl(s.button, hidden ? wl::SW_HIDE : wl::SW_SHOW);
    moveControl(s.button, static_cast<float>(x), static_cast<float>(y), 82, 25, true);
    return x + 86;
}

// The region and the menu options survive; only the handle and an unfinished drag are forgotten.
void resetRegionButton() {
    State& s = state();
    s.button = 0;
    s.drawing = s.dragging = false;
}

void refreshRegionButton() {
    const State& s = state();
    if (s.button && wl::isWindow(s.button)) setWindowTextIfChanged(s.button, regionButtonText().c_str());
}

bool handleRegionMenuCommand(int id) {
    State& s = state();
    switch (id) {
        case kButtonId: showMenu(); return true;
        case kDraw:
            // Counts as handled although nothing changes, since a region cannot be drawn while a
            // high-quality render runs.
            if (highQualityRunning()) return true;
            // Toggles the mode only; a region already set stays in force until a new drag
            // succeeds.
            s.drawing = !s.drawing;
            refreshRegionButton();
            if (s.drawing) renderRegionStatus("Drag a rectangle in the viewport to render only that region (Esc cancels).");
            return true;
        case kClear: applyRenderRegion(std::nullopt, ""); return true;
        case kUseForFinal:
            s.useForFinal = !s.useForFinal;
            refreshSummary();
            renderRegionStatus(s.useForFinal ? "Final renders use the region (full-size image, black outside it)."
                                 : "Final renders ignore the region (full frame).");
            return true;
        case kCrop:
            s.crop = !s.crop;
            refreshSummary();
            renderRegionStatus(s.crop ? "Final renders output only the region (cropped image)."
                          : "Final renders keep the full image size (black outside the region).");
            return true;
        // Only leaves a flag, which takeRenderHistoryRequest reads and clears; no dialog opens
        // from within the command.
        case kHistory: s.historyRequest = true; return true;
        default: return false;
    }
}

bool isDrawingRegion() { return state().drawing; }

// Returns false when there was nothing to cancel, so the caller can tell whether the call had an
// effect. The stored region is kept, and capture is released only if a drag had taken it.
bool cancelRegionDrawing() {
    State& s = state();
    if (!s.drawing && !s.dragging) return false;
    if (s.dragging) wl::releaseCapture();
    s.drawing = s.dragging = false;
    refreshRegionButton();
    refreshOverlay();
    renderRegionStatus("Region drawing canceled.");
    return true;
}

// Messages are consumed only while they belong to a drag: with drawing armed but no button
// pressed, mouse moves return false and stay available to the viewport.
bool finishRegionDrag(wl::WindowHandle viewport, std::uint32_t message, std::intptr_t point) {
    State& s = state();
    if (!s.drawing && !s.dragging) return false;
    const wl::Point p = pointOf(point);
    if (message == wl::WM_LBUTTONDOWN) {
        s.dragging = true;
        s.start = s.current = p;
        // With capture the viewport keeps receiving moves and the button release after the pointer
        // has left it; otherwise a drag could be left unfinished.
        if (viewport) wl::setCapture(viewport);
        refreshOverlay();
        return true;
    }
    if (!s.dragging) return false;
    if (message == wl::WM_MOUSEMOVE) {
        s.current = p;
        refreshOverlay();
        return true;
    }
    if (message != wl::WM_LBUTTONUP) return false;
    s.dragging = false;
    wl::releaseCapture();
    // Without the callable the frame is empty, and makeRegionFromDrag then gives no region.
    const wl::Rect frame = s.host.renderFrameRect ? s.host.renderFrameRect() : wl::Rect{};
    const std::optional<RenderRegion> region =
        makeRegionFromDrag(s.start.x - frame.left, s.start.y - frame.top, s.current.x - frame.left,
                           s.current.y - frame.top, frame.width(), frame.height(), false);
    if (region) {
        applyRenderRegion(region, "in the viewport");
    } else {
        // A drag that is too small also leaves drawing mode, while the earlier region stays as it
        // was.
        s.drawing = false;
        refreshRegionButton();
        refreshOverlay();
        renderRegionStatus("Region not changed (drag a rectangle).");
    }
    return true;
}

// The state is written before the refreshes, since the button text, overlay and summary are all
// derived from it. Both setting and clearing end drawing mode.
void applyRenderRegion(const std::optional<RenderRegion>& region, const std::string& where) {
    State& s = state();
    s.region = region;
    // Cropping is a menu option that can change later, so it is not frozen into the stored region.
    if (s.region) s.region->crop = false;
    s.drawing = s.dragging = false;
    refreshRegionButton();
    refreshOverlay();
    if (resumeOnChange() && s.host.leaveSampleLimitIdle) s.host.leaveSampleLimitIdle();
    refreshSummary();
    if (s.region) {
        renderRegionStatus(regionSetMessage(*s.region, where, s.useForFinal, s.crop));
        log_stream::writeLine(regionSetLogLine(*s.region));
    } else {
        renderRegionStatus("Region cleared: full frame.");
        log_stream::writeLine("REGION CLEARED");
    }
}

std::optional<RenderRegion> currentRegion() { return state().region; }
bool useRegionForFinalRenders() { return state().useForFinal; }
bool cropFinalRenders() { return state().crop; }

std::string regionSummaryText() { return regionSummaryFor(state().region, state().useForFinal, state().crop); }

// Works on a copy, so the crop option in force at this moment travels with the job while the
// stored region keeps its flag off.
std::optional<RenderRegion> regionForFinalRenders() {
    const State& s = state();
    if (!s.region || !s.useForFinal) return std::nullopt;
    RenderRegion r = *s.region;
    r.crop = s.crop;
    return r;
}

void applyRegionToJobSpec(RenderJobSpec& job) {
    if (const std::optional<RenderRegion> r = regionForFinalRenders()) job.region = r;
}

// A running drag hides the stored region. Its corners are already client pixels, so they need only
// sorting, not mapping through the frame. When the answer is false, neither output has been
// written.
bool regionOverlayRect(const wl::Rect& frame, wl::Rect& rect, bool& dragging) {
    const State& s = state();
    if (s.dragging) {
        rect = {std::min(s.start.x, s.current.x), std::min(s.start.y, s.current.y), std::max(s.start.x, s.current.x),
                std::max(s.start.y, s.current.y)};
        dragging = true;
        return true;
    }
    if (!s.region) return false;
    dragging = false;
    rect = regionRectInFrame(frame, *s.region);
    return true;
}

RegionPixels viewportRegionPixels(std::uint32_t width, std::uint32_t height) {
    const State& s = state();
    const wl::WindowHandle viewport = s.host.viewport ? s.host.viewport() : 0;
    if (!s.region || !viewport) return {};
    wl::Rect client{};
    if (!wl::getClientRect(viewport, client)) return {};
    // Without a frame callable the whole client area counts as the frame.
    const wl::Rect frame = s.host.renderFrameRect ? s.host.renderFrameRect() : client;
    return regionPixelsFor(*s.region, frame, client.width(), client.height(), width, height);
}

bool takeRenderHistoryRequest() {
    const bool request = state().historyRequest;
    state().historyRequest = false;
    return request;
}

}  // namespace render_region
