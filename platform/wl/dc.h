#pragma once
// The device-context facade over Cairo. GDI calls draw aliased on the pixel grid (one
// pixel lines end one pixel short, as GDI's do); the Graphics object draws antialiased
// in floating point like GDI+ (PixelOffsetModeHalf is Cairo's own grid, the default
// mode puts pixel centres on whole numbers). Text goes through Pango with the layer's
// fonts (fonts.h); DrawText keeps the DT_ flags' meaning.

#include "platform/wl/wl_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace wl {

struct TextCoverage;

// An image of 32-bit pixels 0x00RRGGBB (Cairo's RGB24/ARGB32 layout).
struct Bitmap {
    cairo_surface_t* surface = nullptr;
    int width = 0, height = 0;
    Bitmap() = default;
    Bitmap(int width, int height);
    // With `alpha`, the pixels are premultiplied 0xAARRGGBB (Cairo's ARGB32): drawing keeps
    // coverage, so the image can be laid over another (overlays).
    Bitmap(int width, int height, bool alpha);
    // Over memory made elsewhere (rows of strideWords pixels, at least height of them),
    // held until the bitmap goes.
    Bitmap(int width, int height, int strideWords, std::shared_ptr<std::uint32_t> memory);
    ~Bitmap();
    // Takes a new size, keeping the pixel memory when it is large enough (a window image
    // that is resized back and forth allocates nothing); the pixels that stay in view
    // keep their places. Returns false, changing nothing, when the memory is too small.
    bool reuseFor(int width, int height);
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    std::uint32_t* pixels();
    int stride() const;  // in pixels
    void markDirty();
    std::uint32_t pixel(int x, int y);  // 0x00RRGGBB, 0 outside
    bool savePng(const std::string& path);
    // A PNG file as an image; null when it cannot be read.
    static std::unique_ptr<Bitmap> loadPng(const std::string& path);
    bool hasAlpha() const { return alpha_; }

private:
    int format() const;
    std::shared_ptr<std::uint32_t> memory_;
    int capacityWidth_ = 0, capacityHeight_ = 0;
    bool alpha_ = false;
};

inline constexpr std::uint32_t DT_TOP = 0, DT_LEFT = 0, DT_CENTER = 1, DT_RIGHT = 2, DT_VCENTER = 4,
    DT_BOTTOM = 8, DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800, DT_END_ELLIPSIS = 0x8000, DT_HIDEPREFIX = 0x100000;
inline constexpr int TRANSPARENT = 1, OPAQUE = 2;

struct TextMetrics {
    int height = 0, ascent = 0, descent = 0, aveCharWidth = 0;
};

struct XForm {
    float eM11 = 1, eM12 = 0, eM21 = 0, eM22 = 1, eDx = 0, eDy = 0;
};
inline constexpr int GM_COMPATIBLE = 1, GM_ADVANCED = 2;

struct Pen {
    Colour colour = 0;
    int width = 1;
};

// One drawing context: a target image with an origin, a clip, the selected font and the
// text state. Cheap to make; every drawing call is immediate.
class Dc {
public:
    // Draws into `target` with (0, 0) at `origin` and everything outside `clip` (in
    // this DC's coordinates) left alone.
    Dc(Bitmap& target, Point origin, Rect clip);
    ~Dc();
    Dc(const Dc&) = delete;
    Dc& operator=(const Dc&) = delete;

    Bitmap& target() { return *target_; }
    Point origin() const { return origin_; }
    cairo_t* cairo() { return cr_; }

    Font selectFont(Font font);
    Font font() const { return font_; }
    Colour setTextColor(Colour c);
    Colour textColor() const { return textColour_; }
    Colour setBkColor(Colour c);
    int setBkMode(int mode);
    Colour setDcBrushColor(Colour c);
    Colour dcBrushColor() const { return dcBrush_; }

    // Clip (this DC's coordinates): intersect, exclude, reset to the constructor's.
    void intersectClip(const Rect& r);
    void excludeClip(const Rect& r);
    void resetClip();
    Rect clipBox() const { return clip_; }

    // World transform (GM_ADVANCED only changes what the transform may hold).
    int setGraphicsMode(int mode);
    int graphicsMode() const { return graphicsMode_; }
    XForm worldTransform() const { return xform_; }
    void setWorldTransform(const XForm& x);

    // GDI drawing.
    void fillRect(const Rect& r, Colour c);
    void frameRect(const Rect& r, Colour c);  // 1 pixel inside r
    void polyline(const std::vector<Point>& points, const Pen& pen);
    void line(Point a, Point b, const Pen& pen) { polyline({a, b}, pen); }
    void polygon(const std::vector<Point>& points, const Pen* outline, const Colour* fill);
    void ellipse(const Rect& r, const Pen* outline, const Colour* fill);
    void setPixel(int x, int y, Colour c);
    // Copies `width` × `height` pixels from src's (sx, sy) to (x, y) here.
    void bitBlt(int x, int y, int width, int height, Dc& src, int sx, int sy);
    void drawBitmap(const Bitmap& bitmap, int x, int y);
    // The bitmap scaled into `dest` with the best (cubic) filter.
    void drawBitmapScaled(const Bitmap& bitmap, const Rect& dest);

    // Text.
    int drawText(std::string_view text, Rect& rect, std::uint32_t format);
    Size textExtent(std::string_view text);
    TextMetrics textMetrics();
    // Draws text at (x, y) with tabs at the given stops (pixels from `tabOrigin`).
    void tabbedTextOut(int x, int y, std::string_view text, const std::vector<int>& stops, int tabOrigin);

private:
    void applyClip();
    void paintCoverage(const TextCoverage& coverage, int x, int y, const Rect& visible);
    // The target's pixels `r` (this DC's coordinates) covers inside the clip; false when
    // areas are excluded, where only Cairo's clip knows what may be drawn.
    bool directArea(const Rect& r, Rect& shown) const;
    Bitmap* target_;
    cairo_t* cr_ = nullptr;
    Point origin_;
    Rect clip_, baseClip_;
    std::vector<Rect> excluded_;
    Font font_ = 0;
    Colour textColour_ = 0, bkColour_ = 0xFFFFFF, dcBrush_ = 0xFFFFFF;
    int bkMode_ = OPAQUE;
    int graphicsMode_ = GM_COMPATIBLE;
    XForm xform_;
};

// Antialiased drawing in the GDI+ manner on a DC. Colours here are ARGB 0xAARRGGBB.
struct GPen {
    std::uint32_t argb = 0xFF000000;
    float width = 1;
    bool roundCaps = false, roundJoins = false;
};
class GraphicsPath {
public:
    void addLine(float x1, float y1, float x2, float y2);
    void addArc(float x, float y, float width, float height, float startDeg, float sweepDeg);
    void addEllipse(float x, float y, float width, float height);
    void addPolygon(const std::vector<std::pair<float, float>>& points);
    void closeFigure();
    struct Op {
        int kind;  // 0 line-to/move, 1 arc, 2 close, 3 new figure
        float a[6];
    };
    std::vector<Op> ops;
};
class Graphics {
public:
    explicit Graphics(Dc& dc);
    ~Graphics();
    void setAntialias(bool on) { antialias_ = on; }
    bool antialias() const { return antialias_; }
    void setPixelOffsetHalf(bool half) { half_ = half; }
    bool pixelOffsetHalf() const { return half_; }
    void drawLine(const GPen& pen, float x1, float y1, float x2, float y2);
    void drawLines(const GPen& pen, const std::vector<std::pair<float, float>>& points, bool closed);
    void fillPolygon(std::uint32_t argb, const std::vector<std::pair<float, float>>& points);
    void drawEllipse(const GPen& pen, float x, float y, float width, float height);
    void fillEllipse(std::uint32_t argb, float x, float y, float width, float height);
    void drawArc(const GPen& pen, float x, float y, float width, float height, float startDeg, float sweepDeg);
    void drawRectangle(const GPen& pen, float x, float y, float width, float height);
    void drawPath(const GPen& pen, const GraphicsPath& path);
    void fillPath(std::uint32_t argb, const GraphicsPath& path);
    // Text centred in a box, in the given family, bold or not, pixel size.
    void drawCenteredText(std::string_view text, std::string_view family, bool bold, float pixelSize, float x,
                          float y, float width, float height, std::uint32_t argb);

private:
    void begin();
    void end();
    void tracePath(const GraphicsPath& path);
    void strokeWith(const GPen& pen);
    Dc& dc_;
    bool antialias_ = false;
    bool half_ = false;
};

inline constexpr std::uint32_t argbOf(Colour c, std::uint32_t alpha = 0xFF) {
    return (alpha << 24) | (static_cast<std::uint32_t>(redOf(c)) << 16) | (static_cast<std::uint32_t>(greenOf(c)) << 8) |
           static_cast<std::uint32_t>(blueOf(c));
}

}  // namespace wl
