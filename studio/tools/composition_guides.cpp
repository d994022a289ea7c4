/*
 * Keeps one set of guide settings, read from storage on first access and written back after each
 * handled command, and turns it into geometry, pixel values and menu checks. guideLines gives the
 * lines in frame coordinates, guidePixel the colour value, and drawGuideLine stamps one line with
 * such a value into the caller's image. The menu builder, the menu bar checks and the command
 * handler use the same literal ids, so an id block has to change in all three.
 */
#include "studio/tools/composition_guides.h"

#include "app/process/log_stream.h"
#include "storage/viewer_setting_keys.h"
#include "storage/viewer_settings.h"
#include "studio/shell/shell_state.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace studio {
namespace {

constexpr const char* kKindLabels[5] = {"Rule of thirds", "Golden ratio", "Safe frames (action 93 %, title 90 %)",
                                        "Center cross", "Diagonals"};
constexpr const char* kColourLabels[5] = {"White", "Orange", "Yellow", "Cyan", "Black"};
constexpr std::uint32_t kColours[5] = {0xFFFFFF, 0xFF8C1E, 0xFFE600, 0x00E6FF, 0x000000};
constexpr int kOpacities[4] = {25, 50, 75, 100};

struct GuideState {
    bool loaded = false;
    GuideSettings settings;
};

// Loading hangs on the flag alone, so replacing the whole state with a fresh one makes the next
// call read storage again.
GuideState& state() {
    static GuideState s;
    if (!s.loaded) {
        s.settings.on = storage::guidesSetting();
        s.settings.kinds = storage::guideKindsSetting();
        s.settings.colorIndex = storage::guideColorSetting();
        s.settings.opacityIndex = storage::guideOpacitySetting();
        s.loaded = true;
    }
    return s;
}

int nearest(double v) { return static_cast<int>(std::lround(v)); }

void checkMenuBar(const GuideSettings& g) {
    StudioShellState& s = shellState();
    if (!s.chrome || !s.chrome->menuBar) return;
    wl::MenuHandle bar = s.chrome->menuBar;
    wl::checkMenuItem(bar, 1640, g.on);
    // Kinds are independent bits and can be ticked together; colour and opacity below are single
    // indexes, so one item of each is ticked.
    for (int i = 0; i < 5; ++i) wl::checkMenuItem(bar, static_cast<std::uint32_t>(1641 + i), (g.kinds & (1 << i)) != 0);
    for (int i = 0; i < 5; ++i) wl::checkMenuItem(bar, static_cast<std::uint32_t>(1650 + i), g.colorIndex == i);
    for (int i = 0; i < 4; ++i) wl::checkMenuItem(bar, static_cast<std::uint32_t>(1655 + i), g.opacityIndex == i);
}

}  // namespace

const GuideSettings& guideSettings() { return state().settings; }
bool guidesShown() { return state().settings.on; }

void saveGuideSettings() {
    const GuideSettings& g = state().settings;
    storage::writeViewerSetting("guides", g.on ? "1" : "0");
    storage::writeViewerSetting("guideKinds", std::to_string(g.kinds));
    storage::writeViewerSetting("guideColor", std::to_string(g.colorIndex));
    storage::writeViewerSetting("guideOpacity", std::to_string(g.opacityIndex));
}

// The clamp keeps an index outside the table usable: 7 becomes 3 and gives 100 %.
int guideOpacityPercent(int opacityIndex) { return kOpacities[std::clamp(opacityIndex, 0, 3)]; }
std::uint32_t guideColourRgb(int colorIndex) { return kColours[std::clamp(colorIndex, 0, 4)]; }

// Orange at 50 %: alpha is 50 * 255 / 100 = 127, red 127 * 255 / 255 = 127, green 127 * 140 / 255
// = 69, blue 127 * 30 / 255 = 14, so the pixel is 0x7F7F450E. The divisions round down, which
// keeps every channel at or below alpha, as premultiplied colour requires.
std::uint32_t guidePixel(int colorIndex, int opacityIndex) {
    std::uint32_t c = guideColourRgb(colorIndex);
    std::uint32_t o = static_cast<std::uint32_t>(std::clamp(guideOpacityPercent(opacityIndex), 0, 100));
    std::uint32_t a = o * 255 / 100;
    std::uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return a << 24 | (a * r / 255) << 16 | (a * g / 255) << 8 | (a * b / 255);
}

std::vector<GuideLine> guideLines(float left, float top, float right, float bottom, int kinds) {
    std::vector<GuideLine> out;
    float w = right - left, h = bottom - top;
    // An empty or inverted frame has no guides.
    if (w <= 0 || h <= 0) return out;
    if (kinds & 1) {
        for (float f : {0.33333334f, 0.6666667f}) out.push_back({left + w * f, top, left + w * f, bottom, false});
        for (float f : {0.33333334f, 0.6666667f}) out.push_back({left, top + h * f, right, top + h * f, false});
    }
    if (kinds & 2) {
        for (float f : {0.38196602f, 0.618034f}) out.push_back({left + w * f, top, left + w * f, bottom, true});
        for (float f : {0.38196602f, 0.618034f}) out.push_back({left, top + h * f, right, top + h * f, true});
    }
    if (kinds & 4) {
        // The margin is split between both sides: in a frame 1000 wide, 0.93 insets by 35 on the
        // left and right, 0.9 by 50. The inner frame is the dashed one.
        for (float m : {0.93f, 0.9f}) {
            bool dashed = m < 0.92f;
            float dx = (1 - m) * w * 0.5f, dy = (1 - m) * h * 0.5f;
            float l = left + dx, t = top + dy, r = right - dx, b = bottom - dy;
            out.push_back({l, t, r, t, dashed});
            out.push_back({r, t, r, b, dashed});
            out.push_back({r, b, l, b, dashed});
            out.push_back({l, b, l, t, dashed});
        }
    }
    if (kinds & 8) {
        // The arms are 4 % of the shorter side in both directions, so the cross stays symmetric:
        // 43.2 each way in a 1920 x 1080 frame.
        float cx = left + w / 2, cy = top + h / 2, c = 0.04f * std::min(w, h);
        out.push_back({cx - c, cy, cx + c, cy, false});
        out.push_back({cx, cy - c, cx, cy + c, false});
    }
    if (kinds & 16) {
        out.push_back({left, top, right, bottom, true});
        out.push_back({right, top, left, bottom, true});
    }
    return out;
}

// Walks the longer axis in steps of at most one pixel, so the line has no holes. The value
// replaces what is there instead of blending, so crossing guides do not grow denser. The image
// must hold width * height pixels.
void drawGuideLine(std::uint32_t* pixels, int width, int height, const GuideLine& line, std::uint32_t value, float scale) {
    float dx = line.x1 - line.x0, dy = line.y1 - line.y0;
    // At least one step, since the step count is a divisor below; a line of no length becomes a
    // dot.
    int steps = std::max(1, static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy)))));
    // At scale 1.5 the line is 2 thick with 9 steps drawn and 6 skipped. The lower limits keep
    // dashes and gaps visible at small scales.
    int thickness = std::max(1, nearest(scale)), dash = std::max(2, nearest(6.0 * scale)), gap = std::max(2, nearest(4.0 * scale));
    // Thickness grows across the line: to the right for steep lines, downwards for the others,
    // exact diagonals included.
    bool vertical = std::fabs(dy) > std::fabs(dx);
    for (int i = 0; i <= steps; ++i) {
        if (line.dashed && i % (dash + gap) >= dash) continue;
        int x = nearest(line.x0 + static_cast<double>(i) * dx / steps), y = nearest(line.y0 + static_cast<double>(i) * dy / steps);
        for (int j = 0; j < thickness; ++j) {
            int px = vertical ? x + j : x, py = vertical ? y : y + j;
            // Clipping is per pixel, so a line may start or end outside the image.
            if (px < 0 || py < 0 || px >= width || py >= height) continue;
            pixels[static_cast<std::size_t>(py) * width + px] = value;
        }
    }
}

void buildGuidesMenu(wl::MenuHandle menu) {
    const GuideSettings& g = guideSettings();
    wl::appendMenu(menu, wl::MF_STRING | (g.on ? wl::MF_CHECKED : 0), 1640, "Show composition guides");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    for (int i = 0; i < 5; ++i)
        wl::appendMenu(menu, wl::MF_STRING | ((g.kinds & (1 << i)) ? wl::MF_CHECKED : 0), static_cast<std::uintptr_t>(1641 + i), kKindLabels[i]);
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::MenuHandle colours = wl::createPopupMenu();
    for (int i = 0; i < 5; ++i) {
        wl::appendMenu(colours, wl::MF_STRING | (g.colorIndex == i ? wl::MF_CHECKED : 0), static_cast<std::uintptr_t>(1650 + i), kColourLabels[i]);
        // The type is set by position in the submenu, not by command id, so this index must match
        // the order of appending.
        wl::setMenuItemType(colours, i, wl::MFT_RADIOCHECK);
    }
    wl::MenuHandle opacities = wl::createPopupMenu();
    for (int i = 0; i < 4; ++i) {
        std::string label = std::to_string(kOpacities[i]) + " %";
        wl::appendMenu(opacities, wl::MF_STRING | (g.opacityIndex == i ? wl::MF_CHECKED : 0), static_cast<std::uintptr_t>(1655 + i), label);
        wl::setMenuItemType(opacities, i, wl::MFT_RADIOCHECK);
    }
    wl::appendMenu(menu, wl::MF_POPUP, colours, "Colour");
    wl::appendMenu(menu, wl::MF_POPUP, opacities, "Opacity");
}

bool handleGuidesCommand(int id) {
    GuideSettings& g = state().settings;
    if (id == 1640) {
        g.on = !g.on;
    } else if (id >= 1641 && id <= 1645) {
        int bit = 1 << (id - 1641);
        g.kinds ^= bit;
        // Unticking the last kind puts it back, so kinds never becomes 0 here: with kinds 4,
        // command 1643 flips bit 4, gets 0 and restores 4.
        if (g.kinds == 0) g.kinds = bit;
        // Choosing a kind, colour or opacity also shows the guides if they were hidden.
        g.on = true;
    } else if (id >= 1650 && id <= 1654) {
        g.colorIndex = id - 1650;
        g.on = true;
    } else if (id >= 1655 && id <= 1658) {
        g.opacityIndex = id - 1655;
        g.on = true;
    } else {
        return false;
    }
    // g refers to the shared state, so the save already sees the change made above.
    saveGuideSettings();
    StudioShellState& s = shellState();
    if (wl::WindowHandle button = wl::getDlgItem(s.main, 1639)) wl::invalidateRect(button, nullptr, false);
    checkMenuBar(g);
    log_stream::writeLine(std::string("GUIDES on=") + (g.on ? "1" : "0") + " kinds=" + std::to_string(g.kinds) +
                          " color=" + std::to_string(g.colorIndex) + " opacity=" + std::to_string(guideOpacityPercent(g.opacityIndex)));
    return true;
}

// Storage is not touched. A reference from guideSettings stays valid but shows the built-in
// defaults until the next access loads again.
void forgetGuideSettings() { state() = GuideState{}; }

}  // namespace studio
