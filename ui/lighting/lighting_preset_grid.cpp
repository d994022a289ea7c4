/*
 * Paints the built-in presets as two columns of tiles and turns mouse input on them into shell
 * commands. Painting and hit testing take their rectangles from one function, so a click lands on
 * the tile that is seen there. The window procedure keeps the hovered tile in a file-wide
 * variable, and at paint time it compares the live lighting with the shown preset to choose the
 * outline. A click applies nothing here: it goes to the shell window as a command number. The
 * class has to be registered before a grid window is created.
 */
#include "ui/lighting/lighting_preset_grid.h"

#include "platform/wl/input.h"
#include "renderer/sky/presets.h"
#include "ui/lighting/lighting_presets.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lighting_presets {
namespace {

// The hovered tile, or -1; shared by the whole window class, so it describes one grid at a time.
int g_hovered = -1;

// Red goes into the lowest byte and blue into the third: (232, 125, 13) becomes 0x0D7DE8. Card
// colours are the other way round, with red at bit 16, which is why they pass through channel()
// first.
constexpr wl::Colour rgb(int r, int g, int b) {
    return static_cast<wl::Colour>(r) | (static_cast<wl::Colour>(g) << 8) | (static_cast<wl::Colour>(b) << 16);
}
int channel(std::uint32_t hex, int shift) { return static_cast<int>((hex >> shift) & 0xFF); }

// The ground takes the lowest fifth, rounded down: a tile from 0 to 44 has 8 rows of ground and
// its horizon at 36.
int horizonOf(const wl::Rect& tile) { return tile.bottom - tile.height() / 5; }

// Paints back to front: sky, ground, sun, clouds, name. The order matters, since clouds may cover
// the sun and the name has to stay on top.
void paintTile(wl::Dc& dc, const sky::BuiltinLightingPreset& p, const wl::Rect& tile) {
    const int horizon = horizonOf(tile);
    const std::uint32_t top = p.cardColors[0], low = p.cardColors[1], sun = p.cardColors[2];
    // Sky: a squared gradient from the top colour to the horizon colour, one row at a time.
    const int span = std::max(horizon - tile.top - 1, 1);
    // The span is the distance to the last sky row, so that row has t = 1 and gets the horizon
    // colour exactly. Squaring holds the top colour longer: halfway down, a quarter of the change
    // has happened. The minimum of 1 avoids a division by zero in a very low tile.
    for (int y = tile.top; y < horizon; ++y) {
        const double t = double(y - tile.top) / span, s = t * t;
        auto mix = [&](int shift) {
            const int a = channel(top, shift), b = channel(low, shift);
            return static_cast<int>(a + (b - a) * s);
        };
        dc.fillRect({tile.left, y, tile.right, y + 1}, rgb(mix(16), mix(8), mix(0)));
    }
    // Ground: the horizon colour at a third.
    dc.fillRect({tile.left, horizon, tile.right, tile.bottom}, rgb(channel(low, 16) / 3, channel(low, 8) / 3, channel(low, 0) / 3));
    const int u = gridPixels(1);
    // A sun colour of 0 means that the card has no sun.
    if (sun != 0) {
        const wl::Colour colour = rgb(channel(sun, 16), channel(sun, 8), channel(sun, 0));
        const int x = tile.right - gridPixels(22);
        // Elevation 0 sits on the horizon and 75 or more at the highest place. With the tile top
        // at 0, the horizon at 36 and u = 1, an elevation of 37.5 gives 36 - 30 * 0.5 = 21.
        const int base = horizon - static_cast<int>((horizon - tile.top - 6 * u) * std::min(p.elevation / 75.0f, 1.0f));
        const wl::Pen pen{colour, 1};
        dc.ellipse({x - 4 * u, base - 7 * u, x + 4 * u, base + u}, &pen, &colour);
    }
    if (p.clouds) {
        // A low sun is tested first, so a full cloud cover below 10 degrees is tinted warm as
        // well, not grey.
        const wl::Colour colour = p.elevation < 10 ? rgb(250, 206, 170) : p.coverage >= 0.99f ? rgb(196, 198, 202) : rgb(236, 236, 238);
        const wl::Pen pen{colour, 1};
        if (p.coverage < 0.99f) {
            const int w = tile.width();
            // The loop includes its end, so a coverage of 0.5 gives three puffs and a coverage
            // near 0 still gives one.
            const int puffs = static_cast<int>(5 * p.coverage);
            for (int i = 0; i <= puffs; ++i) {
                // The remainders scatter the puffs by index alone, with no random source, so each
                // repaint gives the same picture. Puff 1 lies at 42 percent of the width and 65
                // percent of the sky's height.
                const int cx = tile.left + ((29 * i % 83) + 13) * w / 100;
                const int cy = tile.top + ((37 * i % 45) + 28) * (horizon - tile.top) / 100;
                const int rx = (3 * (i % 3) + 7) * u, ry = ((i % 2) + 3) * u;
                dc.ellipse({cx - rx, cy - ry, cx + rx, cy + ry}, &pen, &colour);
                // A narrower ellipse, set higher, gives the puff its raised top.
                dc.ellipse({cx - rx / 2, cy - 2 * u - ry, cx + rx / 2, cy + ry / 2}, &pen, &colour);
            }
        } else {
            // From a coverage of 0.99 the clouds are one flat band over the upper two thirds of
            // the sky.
            dc.fillRect({tile.left, tile.top, tile.right, tile.top + (horizon - tile.top) * 2 / 3}, colour);
        }
    }
    const std::string name(p.name);
    dc.setBkMode(wl::TRANSPARENT);
    // DT_BOTTOM works with DT_SINGLELINE, and DT_NOPREFIX keeps an '&' in a name from turning into
    // an underline.
    const std::uint32_t format = wl::DT_SINGLELINE | wl::DT_BOTTOM | wl::DT_NOPREFIX;
    // The black copy lies one pixel right and down and is drawn first, so the white name stays
    // readable on a bright sky.
    wl::Rect shadow{tile.left + gridPixels(6) + 1, horizon - gridPixels(18) + 1, tile.right + 1, tile.bottom + 1};
    dc.setTextColor(rgb(0, 0, 0));
    dc.drawText(name, shadow, format);
    wl::Rect text{tile.left + gridPixels(6), horizon - gridPixels(18), tile.right, tile.bottom};
    dc.setTextColor(rgb(255, 255, 255));
    dc.drawText(name, text, format);
}

void outlineTile(wl::Dc& dc, const wl::Rect& tile, wl::Colour colour) {
    const wl::Pen pen{colour, gridPixels(2)};
    dc.polygon({{tile.left + 1, tile.top + 1}, {tile.right, tile.top + 1}, {tile.right, tile.bottom}, {tile.left + 1, tile.bottom}},
               &pen, nullptr);
}

}  // namespace

int gridPixels(int length) { return scaled(length, globalUiScale()); }

// At scale 1 and a width of 300, a tile is (300 - 4) / 2 = 148 wide, and tile 3 starts at left
// 152, top 48. An odd leftover pixel stays free at the right edge.
wl::Rect lightingPresetTileRect(int index, int clientWidth) {
    const int g = gridPixels(4), h = gridPixels(44), w = (clientWidth - g) / 2;
    const int left = (index % 2) * (w + g), top = (index / 2) * (h + g);
    return {left, top, left + w, top + h};
}

int lightingPresetTileAt(wl::Point point, int clientWidth) {
    for (int i = 0; i < static_cast<int>(sky::kBuiltinLightingPresets.size()); ++i) {
        const wl::Rect r = lightingPresetTileRect(i, clientWidth);
        // Right and bottom edges are exclusive, as in painting, so a point in a gap belongs to no
        // tile.
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) return i;
    }
    return -1;
}

void paintLightingPresetGrid(wl::Dc& dc, int width, int height, int shownIndex, int hoveredIndex) {
    dc.fillRect({0, 0, width, height}, rgb(39, 39, 39));
    if (wl::Font font = shellUiFont()) dc.selectFont(font);
    const int count = static_cast<int>(sky::kBuiltinLightingPresets.size());
    for (int i = 0; i < count; ++i) {
        const wl::Rect tile = lightingPresetTileRect(i, width);
        paintTile(dc, sky::kBuiltinLightingPresets[static_cast<std::size_t>(i)], tile);
        // The shown preset wins over the hover, so its outline keeps the accent colour under the
        // pointer.
        if (i == shownIndex) outlineTile(dc, tile, rgb(232, 125, 13));
        else if (i == hoveredIndex) outlineTile(dc, tile, rgb(171, 171, 171));
    }
}

int hoveredLightingPresetTile() { return g_hovered; }

std::intptr_t lightingPresetGridProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    auto point = [lp] {
        // The coordinates are signed 16-bit halves; without the casts, -1 would arrive as 65535.
        return wl::Point{static_cast<std::int16_t>(lp & 0xFFFF), static_cast<std::int16_t>((lp >> 16) & 0xFFFF)};
    };
    auto clientWidth = [w] {
        wl::Rect r{};
        wl::getClientRect(w, r);
        return r.width();
    };
    switch (m) {
        case wl::WM_SETCURSOR:
            // Returning 1 ends the handling, so the default procedure does not put another pointer
            // back.
            wl::setCursor(wl::PointerShape::hand);
            return 1;
        case wl::WM_ERASEBKGND:
            // Claims the erase as done: painting fills the whole client area anyway, and a
            // separate erase would flicker.
            return 1;
        case wl::WM_PAINT: {
            BufferedPaint paint(w);
            const wl::Rect client = paint.clientRect();
            // The stored index outlives later edits of the lighting, so it counts only while the
            // live values still match.
            const int shown = lightingEqualsShownPreset() ? shownBuiltinPresetIndex() : -1;
            paintLightingPresetGrid(paint.dc(), std::max(client.width(), 1), std::max(client.height(), 1), shown, g_hovered);
            return 0;
        }
        case wl::WM_MOUSEMOVE: {
            const int tile = lightingPresetTileAt(point(), clientWidth());
            // Moves within one tile cause no repaint. Leave tracking is requested on each change,
            // since WM_MOUSELEAVE is what clears the hover outside the window.
            if (tile != g_hovered) {
                g_hovered = tile;
                wl::invalidateRect(w, nullptr, false);
                wl::trackMouseLeave(w);
            }
            return 0;
        }
        case wl::WM_MOUSELEAVE:
            g_hovered = -1;
            wl::invalidateRect(w, nullptr, false);
            return 0;
        case wl::WM_LBUTTONUP: {
            const int tile = lightingPresetTileAt(point(), clientWidth());
            if (tile >= 0)
                wl::sendMessage(studioShellWindow(), wl::WM_COMMAND, static_cast<std::uintptr_t>(kFirstTileCommand + tile),
                                static_cast<std::intptr_t>(w));
            return 0;
        }
        case wl::WM_NCDESTROY:
            // The stored handle is cleared only if it is this window's, so a grid registered in
            // the meantime keeps its place.
            if (lightingPresetGridWindow() == w) setLightingPresetGridWindow(0);
            g_hovered = -1;
            return wl::defWindowProc(w, m, wp, lp);
        default:
            return wl::defWindowProc(w, m, wp, lp);
    }
}

bool registerLightingPresetGridClass() {
    // Runs once and keeps its result, a failure included. A class that is already registered under
    // the name counts as success.
    static const bool registered = [] {
        wl::WindowClass c;
        c.name = kGridClassName;
        c.procedure = lightingPresetGridProc;
        return wl::registerClass(c) || wl::isClassRegistered(kGridClassName);
    }();
    return registered;
}

}  // namespace lighting_presets
