#pragma once
// The grid of the ten built-in lighting moods: two columns of painted tiles (a sky
// gradient, the ground, the sun, clouds and the name), the shown mood outlined in the
// accent colour and the hovered one in grey; a click sends the tile's command 1900 + i to
// the shell window.

#include "platform/wl/dc.h"
#include "platform/wl/window.h"

#include <cstdint>

namespace lighting_presets {

inline constexpr const char* kGridClassName = "K4LightingPresetGrid";
inline constexpr int kFirstTileCommand = 1900;

// A length in pixels at the studio's UI scale.
int gridPixels(int length);

// Tile i's rectangle in a grid of this client width.
wl::Rect lightingPresetTileRect(int index, int clientWidth);
// The tile under a client point, -1 in the gaps and outside.
int lightingPresetTileAt(wl::Point point, int clientWidth);

// Paints the whole grid into `dc` (client size): the background, the ten tiles, and the
// outline of `shownIndex` (accent) and `hoveredIndex` (grey).
void paintLightingPresetGrid(wl::Dc& dc, int width, int height, int shownIndex, int hoveredIndex);

// The window procedure of the grid class (registered once with the hand pointer).
std::intptr_t lightingPresetGridProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam);
bool registerLightingPresetGridClass();
// The hovered tile of the grid (-1 none).
int hoveredLightingPresetTile();

}  // namespace lighting_presets
