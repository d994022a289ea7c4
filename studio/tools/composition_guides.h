#pragma once
// Composition guides over the render frame: rule of thirds, golden ratio, safe frames, a
// centre cross and diagonals, in one of five colours at one of four opacities. The settings
// live in viewer.ini; the lines are drawn into the render frame overlay.

#include "platform/wl/menu.h"

#include <cstdint>
#include <vector>

namespace studio {

struct GuideLine {
    float x0, y0, x1, y1;
    bool dashed;
};

struct GuideSettings {
    bool on = false;
    int kinds = 1;        // 1 thirds, 2 golden ratio, 4 safe frames, 8 centre cross, 16 diagonals
    int colorIndex = 0;   // White, Orange, Yellow, Cyan, Black
    int opacityIndex = 2; // 25, 50, 75, 100 %
};

// Loaded from viewer.ini at first use.
const GuideSettings& guideSettings();
bool guidesShown();
void saveGuideSettings();
int guideOpacityPercent(int opacityIndex);
// 0x00RRGGBB of a colour index.
std::uint32_t guideColourRgb(int colorIndex);
// The overlay pixel (premultiplied 0xAARRGGBB) of a colour at an opacity.
std::uint32_t guidePixel(int colorIndex, int opacityIndex);

// The lines for a frame whose right and bottom are already reduced by 1.
std::vector<GuideLine> guideLines(float left, float top, float right, float bottom, int kinds);
// Rasterises one line into a width × height image at UI scale `scale`.
void drawGuideLine(std::uint32_t* pixels, int width, int height, const GuideLine& line, std::uint32_t value, float scale);

void buildGuidesMenu(wl::MenuHandle menu);
// 1640-1645, 1650-1658; false for any other id. The overlay follows at the shell's label
// refresh that every handled command ends with.
bool handleGuidesCommand(int id);
// Forgets the loaded settings (tests start over).
void forgetGuideSettings();

}  // namespace studio
