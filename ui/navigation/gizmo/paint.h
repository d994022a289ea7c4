#pragma once
// The painting context of the gizmo overlay and its drawing primitives: antialiased lines,
// polygons, rings, circles, arrow heads and text labels in screen pixels, each widening the
// dirty rectangle (the part of the overlay that is pushed to the screen) by its own margin.
// Geometry far outside the viewport (4,000 pixels) is skipped so degenerate projections
// never become huge paths.

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/wl/dc.h"
#include "ui/navigation/gizmo/view.h"

struct DirtyRect {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    bool empty() const { return right <= left || bottom <= top; }
    // Widens to the box (floor of the minimum, ceiling of the maximum).
    void include(double x0, double y0, double x1, double y1);
};

struct GizmoPaint {
    wl::Dc* dc = nullptr;
    wl::Graphics* graphics = nullptr;
    GizmoView view;
    DirtyRect dirty;
    float uiScale = 1;
};

// n x the UI scale, rounded half away from zero.
double scaledPixels(const GizmoPaint& paint, double n);
// Valid and within 4,000 pixels outside the viewport on every side.
bool drawablePoint(const GizmoPaint& paint, const ScreenPoint& p);

// The leading run of drawable points as a polygon (at least three); filled and outlined when
// the colours have alpha.
void fillPolygon(GizmoPaint& paint, const std::vector<ScreenPoint>& points, std::uint32_t fill, std::uint32_t outline,
                 float width);
// The projected circle centre + radius (cos t u + sin t v) in `segments` pieces.
void drawRing(GizmoPaint& paint, Vec3d centre, Vec3d u, Vec3d v, double radius, std::uint32_t argb, float width,
              int segments);
// Text in a dark box with its top-left at (x, y).
void drawReadoutLabel(GizmoPaint& paint, double x, double y, const std::string& text);
// Text in "Segoe UI" with its layout origin at (x, y).
void drawText(GizmoPaint& paint, double x, double y, const std::string& text, double pixelSize, bool bold,
              std::uint32_t argb);
void drawLine(GizmoPaint& paint, const ScreenPoint& a, const ScreenPoint& b, std::uint32_t argb, float width);
void drawCircle(GizmoPaint& paint, double x, double y, double radius, std::uint32_t outline, float width,
                std::optional<std::uint32_t> fill = std::nullopt);
// A filled triangle at the `to` end.
void drawArrowHead(GizmoPaint& paint, const ScreenPoint& from, const ScreenPoint& to, std::uint32_t argb);
// A line from the world position along the direction, `length` pixels long, with its head.
void drawDirectionArrow(GizmoPaint& paint, Vec3d position, Vec3d direction, double length, std::uint32_t argb,
                        float width);
