/*
 * Works out where the output image lies inside the viewport, paints mask, guides, region and frame
 * into an overlay, and adjusts the camera so that the view matches that framing.
 * updateRenderFrameWindow gathers the inputs in a DrawnState and repaints only when they differ
 * from the last drawn ones; the pixels then wait in FrameState for renderFrameOverlayPixels, and
 * compositeOverlay blends such pixels onto a picture. The rect code and the lighting code share
 * the output size, the 0.5% aspect tolerance and the display ratio. Change one side alone and the
 * drawn frame no longer fits the camera's view.
 */
#include "studio/tools/render_frame.h"

#include "app/process/log_stream.h"
#include "app/records/frame_rules.h"
#include "platform/wl/dc.h"
#include "platform/wl/window_manager.h"
#include "storage/viewer_setting_keys.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/composition_guides.h"
#include "studio/tools/panorama_preview.h"
#include "ui/render/render_region.h"
#include "ui/states/state_transition.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace studio {
namespace {

// Overlay pixels are 0xAARRGGBB with premultiplied colour. Mask and dim are black with alpha 120
// and 80, so they keep 135/255 and 175/255 of the picture; the border is opaque.
constexpr std::uint32_t kMaskPixel = 120u << 24, kDimPixel = 80u << 24, kBorderPixel = 0xFFE87D0Du;
constexpr wl::Colour kLabelFill = 0x0855A6;  // COLORREF

// The inputs the overlay was last painted from. A new input to the painting must be added here
// too, or the comparison in updateRenderFrameWindow won't notice its change and the repaint is
// skipped.
struct DrawnState {
    bool shown = false;
    wl::Rect viewport{};
    std::uint32_t outputWidth = 0, outputHeight = 0;
    float scale = 1.0f;
    bool visible = false;
    int guides = 0, guideColor = 0, guideOpacity = 0;
    bool hasRegion = false, regionDragging = false;
    wl::Rect region{};
    double zoom = 1.0;
    bool operator==(const DrawnState&) const = default;
};

struct FrameState {
    bool loaded = false, shown = true;
    // Viewport pixels per output pixel; 0 means fit to the viewport.
    double zoom = 0;
    DrawnState drawn;
    std::vector<std::uint32_t> overlay;
    int overlayWidth = 0, overlayHeight = 0;
};

FrameState& state() {
    static FrameState s;
    if (!s.loaded) {
        s.shown = storage::renderFrameSetting();
        s.loaded = true;
    }
    return s;
}

int nearest(double v) { return static_cast<int>(std::lround(v)); }

// The final render's size: the selected camera card's, else the studio's.
void outputSize(std::uint32_t& width, std::uint32_t& height) {
    const OutputResolution out = currentOutputResolution();
    width = out.width;
    height = out.height;
}

bool minimised(wl::WindowHandle w) {
    wl::WindowPlacement p;
    return wl::getWindowPlacement(w, p) && p.showCmd == wl::SW_SHOWMINIMIZED;
}

}  // namespace

bool displayRatioEditEnabled() {
    // Evaluated once per process, so later changes of the variable have no effect. Unset counts as
    // on; only the exact text "0" turns it off.
    static const bool on = [] {
        const char* v = std::getenv("HALCYTE_DISPLAY_RATIO_EDIT");
        return !v || std::string(v) != "0";
    }();
    return on;
}

namespace {

// The tolerance is relative to d, which must be above zero: 1.785 against 1.78 differs by 0.28%
// and counts as equal.
bool aspectsEqual(double a, double d) { return std::fabs(a - d) / d <= 0.005; }

wl::Rect viewportClient() {
    StudioShellState& s = shellState();
    wl::Rect r{};
    // A missing or destroyed viewport leaves the rect empty, which callers detect by its size.
    if (s.viewport && wl::isWindow(s.viewport)) wl::getClientRect(s.viewport, r);
    return r;
}

void clampInto(wl::Rect& r, int w, int h) {
    r.left = std::clamp(r.left, 0, w);
    r.right = std::clamp(r.right, 0, w);
    r.top = std::clamp(r.top, 0, h);
    r.bottom = std::clamp(r.bottom, 0, h);
}

// Drops pixels outside the overlay, so borders can be drawn for edges that lie beyond the
// viewport.
void put(std::vector<std::uint32_t>& px, int w, int h, int x, int y, std::uint32_t v) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<std::size_t>(y) * w + x] = v;
}

// A box with white text on the pressed-accent fill, opaque in the overlay.
void drawLabel(std::vector<std::uint32_t>& px, int w, int h, int left, int top, const std::string& text, float scale,
               int padX, int padY) {
    // The box size depends on the text's extent, so a 1 x 1 bitmap serves just to get a Dc for
    // measuring.
    wl::Bitmap measure(1, 1);
    wl::Size extent{};
    {
        wl::Dc dc(measure, {0, 0}, {0, 0, 1, 1});
        dc.selectFont(shellState().uiFont);
        extent = dc.textExtent(text);
    }
    wl::Rect box{left, top, left + extent.cx + nearest(padX * scale), top + extent.cy + nearest(padY * scale)};
    // The copy at the end writes without a bounds check, so the box must lie inside the overlay.
    // One clipped to nothing ends here, before a bitmap is made for it.
    clampInto(box, w, h);
    if (box.width() <= 0 || box.height() <= 0) return;
    wl::Bitmap image(box.width(), box.height());
    {
        wl::Dc dc(image, {0, 0}, {0, 0, box.width(), box.height()});
        dc.fillRect({0, 0, box.width(), box.height()}, kLabelFill);
        dc.selectFont(shellState().uiFont);
        dc.setBkMode(wl::TRANSPARENT);
        dc.setTextColor(0xFFFFFF);
        wl::Rect r{0, 0, box.width(), box.height()};
        dc.drawText(text, r, wl::DT_CENTER | wl::DT_VCENTER | wl::DT_SINGLELINE | wl::DT_NOPREFIX);
    }
    for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x)
            px[static_cast<std::size_t>(box.top + y) * w + box.left + x] = 0xFF000000u | (image.pixel(x, y) & 0xFFFFFF);
}

}  // namespace

// Centres a rect of aspect A in W x H. A wider output gets bars above and below: 1600 x 1200 with
// A = 2 gives height 800, top 200, bottom 1000. A narrower output gets side bars only with
// fullFit; otherwise the whole area is returned.
wl::Rect fitOutputRect(int W, int H, double A, bool fullFit) {
    wl::Rect r{0, 0, W, H};
    // Written as !(A > 0) so that NaN is caught as well.
    if (W <= 0 || H <= 0 || !(A > 0)) return r;
    double D = static_cast<double>(W) / H;
    if (aspectsEqual(A, D)) return r;
    if (A > D) {
        int h = nearest(W / A);
        r.top = (H - h) / 2;
        r.bottom = r.top + h;
    } else if (fullFit) {
        int w = nearest(H * A);
        r.left = (W - w) / 2;
        r.right = r.left + w;
    }
    return r;
}

// Uses only the size of r: the result is centred in W x H wherever r lay. A factor above 1 can
// reach outside, so callers clip before indexing pixels: 800 x 400 in 800 x 600 at f = 2 gives
// left -400, top -100, right 1200, bottom 700.
wl::Rect scaleRectAboutCenter(const wl::Rect& r, int W, int H, double f) {
    if (f == 1.0 || f <= 0) return r;
    double w = (r.right - r.left) * f, h = (r.bottom - r.top) * f;
    wl::Rect out;
    out.left = nearest((W - w) * 0.5);
    out.top = nearest((H - h) * 0.5);
    out.right = out.left + nearest(w);
    out.bottom = out.top + nearest(h);
    return out;
}

// Paints in layers, and the order matters: mask, guides, region, then the output's border and size
// label on top. The result is empty for an area under 8 pixels either way, else W x H pixels that
// are 0 where nothing is drawn.
std::vector<std::uint32_t> paintRenderFrameOverlay(const RenderFrameOverlay& o) {
    const int W = o.width, H = o.height;
    if (W < 8 || H < 8) return {};
    const float s = o.scale;
    wl::Rect F = fitOutputRect(W, H, static_cast<double>(o.outputWidth) / o.outputHeight, o.visible);
    F = scaleRectAboutCenter(F, W, H, o.displayRatio);
    // F keeps the frame's true edges, even outside the viewport, for guides and borders. M is its
    // visible part, for loops that write pixels directly.
    wl::Rect M = F;
    clampInto(M, W, H);
    std::vector<std::uint32_t> px(static_cast<std::size_t>(W) * H, 0);
    if (o.visible)
        for (int y = 0; y < H; ++y) {
            std::uint32_t* row = px.data() + static_cast<std::size_t>(y) * W;
            if (y < M.top || y >= M.bottom) {
                std::fill(row, row + W, kMaskPixel);
                continue;
            }
            std::fill(row, row + M.left, kMaskPixel);
            std::fill(row + M.right, row + W, kMaskPixel);
        }
    if (o.guides) {
        std::uint32_t value = guidePixel(o.guideColor, o.guideOpacity);
        // Right and bottom are exclusive in a Rect; minus 1 gives the guides the last pixel inside
        // the frame.
        for (const GuideLine& line : guideLines(static_cast<float>(F.left), static_cast<float>(F.top),
                                                static_cast<float>(F.right - 1), static_cast<float>(F.bottom - 1), o.guides))
            drawGuideLine(px.data(), W, H, line, value, s);
    }
    if (o.region) {
        wl::Rect R = *o.region;
        clampInto(R, W, H);
        // During a drag the dimming and the label are left out and the border is dashed.
        if (!o.regionDragging)
            for (int y = M.top; y < M.bottom; ++y)
                for (int x = M.left; x < M.right; ++x) {
                    std::uint32_t& p = px[static_cast<std::size_t>(y) * W + x];
                    // The p == 0 test dims only untouched pixels, so guides drawn earlier keep
                    // their colour.
                    if ((x < R.left || x >= R.right || y < R.top || y >= R.bottom) && p == 0) p = kDimPixel;
                }
        // At scale 1 the border is 2 pixels thick, with dashes of 6 and gaps of 4. The lower
        // bounds keep the period above zero at tiny scales, so the remainders below never divide
        // by zero.
        int n = std::max(1, nearest(2 * s)), dash = std::max(2, nearest(6 * s)), gap = std::max(1, nearest(4 * s));
        for (int x = R.left; x < R.right; ++x) {
            if (o.regionDragging && (x - R.left) % (dash + gap) >= dash) continue;
            for (int j = 0; j < n; ++j) put(px, W, H, x, R.top + j, kBorderPixel), put(px, W, H, x, R.bottom - 1 - j, kBorderPixel);
        }
        for (int y = R.top; y < R.bottom; ++y) {
            if (o.regionDragging && (y - R.top) % (dash + gap) >= dash) continue;
            for (int k = 0; k < n; ++k) put(px, W, H, R.left + k, y, kBorderPixel), put(px, W, H, R.right - 1 - k, y, kBorderPixel);
        }
        // The label needs room: at scale 1 the region must be wider than 60 and higher than 24
        // pixels.
        if (!o.regionDragging && R.width() > nearest(60 * s) && R.height() > nearest(24 * s))
            drawLabel(px, W, H, R.left + n, R.top + n, "Region", s, 10, 4);
    }
    if (o.visible) {
        int n = std::max(1, nearest(2 * s)), dash = std::max(2, nearest(9 * s)), gap = std::max(1, nearest(5 * s));
        for (int x = M.left; x < M.right; ++x) {
            // Dashes are counted from F, not from the clipped M, so the pattern stays tied to the
            // frame when its left edge lies outside the viewport.
            if ((x - F.left) % (dash + gap) >= dash) continue;
            for (int j = 0; j < n; ++j) put(px, W, H, x, F.top + j, kBorderPixel), put(px, W, H, x, F.bottom - 1 - j, kBorderPixel);
        }
        for (int y = M.top; y < M.bottom; ++y) {
            if ((y - F.top) % (dash + gap) >= dash) continue;
            for (int k = 0; k < n; ++k) put(px, W, H, F.left + k, y, kBorderPixel), put(px, W, H, F.right - 1 - k, y, kBorderPixel);
        }
        std::string size = std::to_string(o.outputWidth) + " \xC3\x97 " + std::to_string(o.outputHeight);
        // Placed from M, so the size stays in view even when the frame's own corner is outside.
        drawLabel(px, W, H, M.left + n + nearest(4 * s), M.top + n + nearest(4 * s), size, s, 12, 4);
    }
    return px;
}

namespace {

// dst x keep / 255, rounded, for red and blue at once and then green, plus the overlay's
// premultiplied colour; two pixels share one 64-bit word (the lanes never carry into each
// other: a channel times keep plus the rounding stays below 2^16).
std::uint32_t blendPixel(std::uint32_t p, std::uint32_t keep, std::uint32_t colour) {
    // Adding 128, then the value's own high byte, and shifting by 8 divides by 255 with rounding.
    // Channel 200 with keep 135: 27000 + 128 = 27128, plus 105 is 27233, shifted gives 106 (27000
    // / 255 = 105.9).
    std::uint32_t rb = (p & 0xFF00FF) * keep + 0x800080;
    rb = ((rb + ((rb >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
    std::uint32_t g = (p & 0x00FF00) * keep + 0x008000;
    g = ((g + ((g >> 8) & 0x00FF00)) >> 8) & 0x00FF00;
    // The plain sum can't overflow a channel while colour is premultiplied: its channels are then
    // at most 255 - keep, and the scaled ones at most keep.
    return colour + rb + g;
}

// The same arithmetic as blendPixel on two pixels per step. The two must change together, because
// the last pixel of an odd run goes through blendPixel.
void blendRun(std::uint32_t* out, std::size_t count, std::uint32_t keep, std::uint32_t colour) {
    constexpr std::uint64_t kRb = 0x00FF00FF00FF00FFull, kG = 0x0000FF000000FF00ull;
    const std::uint64_t colour2 = colour | (std::uint64_t(colour) << 32);
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        std::uint64_t q;
        // memcpy, because out + k is only sure to be aligned for 4 bytes and may not be read
        // through a 64-bit pointer.
        std::memcpy(&q, out + k, 8);
        std::uint64_t rb = (q & kRb) * keep + 0x0080008000800080ull;
        rb = ((rb + ((rb >> 8) & kRb)) >> 8) & kRb;
        std::uint64_t g = (q & kG) * keep + 0x0000800000008000ull;
        g = ((g + ((g >> 8) & kG)) >> 8) & kG;
        q = colour2 + rb + g;
        std::memcpy(out + k, &q, 8);
    }
    if (k < count) out[k] = blendPixel(out[k], keep, colour);
}

}  // namespace

void compositeOverlay(std::vector<std::uint32_t>& picture, const std::vector<std::uint32_t>& overlay) {
    // An empty overlay or one of another size leaves the picture as it is. Only pixel counts are
    // compared, so the caller must see to it that the widths agree.
    if (overlay.size() != picture.size()) return;
    std::uint32_t* out = picture.data();
    const std::uint32_t* in = overlay.data();
    const std::size_t n = picture.size();
    // The overlay is long runs of one value (mask strips, transparent inside): each run is
    // blended with one weight.
    for (std::size_t i = 0; i < n;) {
        const std::uint32_t o = in[i], a = o >> 24;
        std::size_t end = i + 1;
        while (end < n && in[end] == o) ++end;
        // Opaque runs replace the picture and transparent ones are skipped; just the values
        // between need the blend.
        if (a == 255) {
            std::fill(out + i, out + end, o & 0xFFFFFF);
        } else if (a != 0) {
            blendRun(out + i, end - i, 255 - a, o & 0xFFFFFF);
        }
        i = end;
    }
}

bool renderFrameShown() { return state().shown; }

// Reads the setting again even if state() has already loaded it, and clears the drawn record so
// that the next update with something to show paints afresh.
void loadRenderFrameSwitch() {
    FrameState& f = state();
    f.shown = storage::renderFrameSetting();
    f.drawn = DrawnState{};
    StudioShellState& s = shellState();
    if (s.chrome && s.chrome->menuBar) wl::checkMenuItem(s.chrome->menuBar, 933, f.shown);
}

// Changes the running state only; a caller that wants the choice kept writes the setting itself,
// as the Preferences dialog does.
void setRenderFrameShown(bool on) {
    forgetRenderFrameState();
    state().shown = on;
    // Must be cleared here: after the reset above drawn.shown is false, so an update with nothing
    // to show returns early and would leave the old pixels.
    state().overlay.clear();
    updateRenderFrameWindow();
    if (shellState().viewport) wl::postMessage(shellState().viewport, kMsgStopOrbit, 0, 0);
}

double renderFrameZoom() { return state().zoom; }

void setRenderFrameZoom(double z) {
    // Zero, negative, infinite and NaN values all become 0, the fit mode. Others are held to 0.01
    // to 8, so 20 becomes 8.
    state().zoom = (z > 0 && std::isfinite(z)) ? std::clamp(z, 0.01, 8.0) : 0.0;
    forgetRenderFrameState();
    updateRenderFrameWindow();
    if (shellState().viewport) wl::postMessage(shellState().viewport, kMsgStopOrbit, 0, 0);
}


float viewportAspect() {
    wl::Rect r = viewportClient();
    // A viewport without area counts as 16:9, so callers can divide by the result.
    if (r.width() <= 0 || r.height() <= 0) return 1.7777778f;
    return static_cast<float>(r.width()) / static_cast<float>(r.height());
}

double renderFrameDisplayRatio(const wl::Rect& rect) {
    const FrameState& f = state();
    if (!displayRatioEditEnabled() || f.zoom <= 0 || !f.shown || shellState().hqPage || panoramaPreviewMode() != 0 ||
        isPanoramicCamera(shellState().lighting))
        return 1.0;
    std::uint32_t ow = 0, oh = 0;
    outputSize(ow, oh);
    double fit = (rect.width() <= 0 || rect.height() <= 0) ? 0.0
                                                            : std::min(static_cast<double>(rect.height()) / oh, static_cast<double>(rect.width()) / ow);
    // An empty rect has fit 0 and must stop here, before the division.
    if (!(fit > 0) || !std::isfinite(fit) || !(f.zoom > 0)) return 1.0;
    double ratio = std::clamp(f.zoom / fit, 0.05, 8.0);
    // Near misses become exactly 1.0 because other code compares the ratio with 1.0 to mean no
    // scaling.
    return std::fabs(ratio - 1.0) < 0.0001 ? 1.0 : ratio;
}

wl::Rect renderFrameRect() {
    wl::Rect client = viewportClient();
    if (client.width() < 8 || client.height() < 8) return client;
    std::uint32_t ow = 0, oh = 0;
    outputSize(ow, oh);
    // With the frame hidden or the hq page open, a narrower output isn't fitted to the sides and
    // spans the full width.
    wl::Rect fitted = fitOutputRect(client.width(), client.height(), static_cast<double>(ow) / oh, state().shown && !shellState().hqPage);
    return scaleRectAboutCenter(fitted, client.width(), client.height(), renderFrameDisplayRatio(fitted));
}

// Returns a ratio, not a rect: the factor renderFrameRect applies, worked out from the same fitted
// rect so that both agree.
double outputRectInViewport() {
    wl::Rect client = viewportClient();
    if (client.width() < 8 || client.height() < 8) return 1.0;
    std::uint32_t ow = 0, oh = 0;
    outputSize(ow, oh);
    return renderFrameDisplayRatio(
        fitOutputRect(client.width(), client.height(), static_cast<double>(ow) / oh, state().shown && !shellState().hqPage));
}

// Makes the next update that has something to show repaint even with equal inputs. The overlay
// pixels themselves stay.
void forgetRenderFrameState() { state().drawn = DrawnState{}; }

void updateRenderFrameWindow() {
    FrameState& f = state();
    StudioShellState& s = shellState();
    if (!s.main || !s.viewport || !wl::isWindow(s.viewport)) return;
    DrawnState next;
    outputSize(next.outputWidth, next.outputHeight);
    next.scale = s.uiScale;
    next.zoom = outputRectInViewport();
    next.guideColor = guideSettings().colorIndex;
    next.guideOpacity = guideSettings().opacityIndex;
    bool usable = wl::isWindowVisible(s.viewport) && wl::isWindowVisible(s.main) && !minimised(s.main) && !s.hqPage &&
                  !isEmptyStudio();
    // When the viewport can't be drawn on, visible, guides and hasRegion keep their empty
    // defaults, which leads to the branch that clears the overlay.
    if (usable) {
        double outputAspect = static_cast<double>(next.outputWidth) / next.outputHeight;
        double viewAspect = viewportAspect();
        // With matching aspects and no zoom the frame fills the viewport, so there is nothing to
        // mask and it isn't drawn.
        next.visible = f.shown && (std::fabs(outputAspect - viewAspect) / viewAspect > 0.005 || next.zoom != 1.0);
        next.guides = guidesShown() ? guideSettings().kinds : 0;
        next.hasRegion = render_region::regionOverlayRect(renderFrameRect(), next.region, next.regionDragging);
    }
    next.shown = next.visible || next.guides != 0 || next.hasRegion;
    if (next.shown) wl::getWindowRect(s.viewport, next.viewport);
    // While nothing is shown before or after, differences in the other fields don't matter.
    if (next.shown == f.drawn.shown && (!next.shown || next == f.drawn)) return;
    // Has to be worked out before f.drawn is overwritten. Changes to guides or region alone don't
    // count, so they repaint without posting kMsgStopOrbit.
    bool layoutChanged = next.outputWidth != f.drawn.outputWidth || next.outputHeight != f.drawn.outputHeight ||
                         next.visible != f.drawn.visible || next.zoom != f.drawn.zoom;
    f.drawn = next;
    if (next.shown) {
        RenderFrameOverlay o;
        o.width = next.viewport.width();
        o.height = next.viewport.height();
        o.outputWidth = next.outputWidth;
        o.outputHeight = next.outputHeight;
        o.visible = next.visible;
        o.guides = next.guides;
        o.guideColor = next.guideColor;
        o.guideOpacity = next.guideOpacity;
        o.scale = next.scale;
        if (next.hasRegion) o.region = next.region;
        o.regionDragging = next.regionDragging;
        o.displayRatio = renderFrameDisplayRatio(fitOutputRect(o.width, o.height, static_cast<double>(o.outputWidth) / o.outputHeight, o.visible));
        std::vector<std::uint32_t> pixels = paintRenderFrameOverlay(o);
        if (!pixels.empty()) {
            f.overlay = std::move(pixels);
            f.overlayWidth = o.width;
            f.overlayHeight = o.height;
        }
    } else {
        f.overlay.clear();
        f.overlayWidth = f.overlayHeight = 0;
    }
    wl::invalidateRect(s.viewport, nullptr, false);
    if (layoutChanged) wl::postMessage(s.viewport, kMsgStopOrbit, 0, 0);
    char zoom[32];
    std::snprintf(zoom, sizeof zoom, "%g", next.zoom);
    log_stream::writeLine(std::string("RENDER FRAME visible=") + (next.visible ? "1" : "0") + " output=" +
                          std::to_string(next.outputWidth) + "x" + std::to_string(next.outputHeight) +
                          " guides=" + std::to_string(next.guides) + " zoom=" + zoom);
}

// The reference is to the live buffer, which a later update can replace or clear; copy it to keep
// it longer.
const std::vector<std::uint32_t>& renderFrameOverlayPixels(int& width, int& height) {
    const FrameState& f = state();
    width = f.overlayWidth;
    height = f.overlayHeight;
    return f.overlay;
}

void frameLightingSettings(LightingSettings& d, int panoramaMode, double outputAspect, double viewAspect, double zoom) {
    // Reads d[103] anew on each call, because the block below may change it.
    auto panoramic = [&] { return std::clamp(static_cast<int>(std::lround(d[103])), 0, 5); };
    // A camera that is already panoramic keeps its own projection; the preview only replaces an
    // ordinary one.
    if (panoramaMode != 0 && panoramic() == 0) {
        d[103] = panoramaMode == 1 ? 1.0f : 5.0f;
        d[104] = 0.0f;
    }
    if (panoramic() != 0 || !(outputAspect > 0) || !(viewAspect > 0)) return;
    double k = zoom > 0 ? 1.0 / zoom : 1.0;
    // In a viewport wider than the output the frame fills just part of the width, so the view is
    // widened by the ratio: aspect 2 against 1 gives 2. A display ratio of 2 draws the frame twice
    // as large, so k = 0.5 narrows the view to match.
    double widen = (viewAspect > outputAspect && std::fabs(outputAspect - viewAspect) / viewAspect > 0.005) ? viewAspect / outputAspect : 1.0;
    if (widen == 1.0 && k == 1.0) return;
    double factor = k * widen;
    if (d[56] >= 0.5f) {
        d[57] = static_cast<float>(d[57] * factor);
    } else {
        constexpr double kPi = 3.14159265358979323846;
        // Visible width grows with the tangent of half the angle, not with the angle: 90 degrees
        // at factor 2 gives about 126.9, not 180. The cap of 170 below keeps the angle short of
        // 180, where the tangent has no limit.
        double fov = 2.0 * std::atan(std::tan(d[10] * kPi / 180.0 / 2.0) * factor) * 180.0 / kPi;
        d[10] = static_cast<float>(std::min(fov, 170.0));
    }
}

void viewportLightingSettings(LightingSettings& d, const LightingSettings& live) {
    d = blendedLightingSettings(live);
    if (!state().shown || shellState().hqPage) {
        // Zero aspects make frameLightingSettings return after the panorama step, so the field of
        // view stays the camera's own.
        frameLightingSettings(d, panoramaPreviewMode(), 0, 0, 1);
        return;
    }
    std::uint32_t ow = 0, oh = 0;
    outputSize(ow, oh);
    frameLightingSettings(d, panoramaPreviewMode(), static_cast<double>(ow) / oh, viewportAspect(), outputRectInViewport());
}

}  // namespace studio
