#pragma once
// The studio's 54 vector icons on a 20 × 20 grid, drawn antialiased at any size and
// colour, and the PNG bitmaps some bar buttons may show instead.

#include "platform/wl/dc.h"

#include <memory>
#include <string>
#include <string_view>

struct IconCanvas;
using IconPainter = void (*)(IconCanvas&);

IconPainter findIconPainter(std::string_view name);
int iconCount();
const char* iconName(int index);

// How a drawing call sets up its canvas (exposed for tests).
struct IconCanvasSetup {
    float originX, originY, scale, width, penWidth, offset;
};
IconCanvasSetup iconCanvasSetup(float x, float y, float size, float stroke);

bool drawIconToGraphics(wl::Graphics& graphics, std::string_view name, float x, float y, float size, float stroke,
                        wl::Colour colour);
bool drawIconToDc(wl::Dc& dc, std::string_view name, float x, float y, float size, wl::Colour colour, float stroke);

// Bar button bitmaps by control id.
void loadIconPng(int id, const std::string& fileName);
void loadBarIconPngs(bool viewportPaused = false);
void clearIconBitmaps();
const std::string* iconFileNameFor(int id);
wl::Bitmap* iconBitmapFor(int id);
// The size folder ("16", "24", "48") a bar icon of this id uses at the global UI scale.
std::string iconSizeFolder(int id);
