#pragma once
// The camera view the gizmo is drawn and picked in: projecting world points into the viewport,
// rays back through pixels, and finding the handle under the cursor (screen-space tests only).

#include <array>
#include <cstdint>

#include "ui/navigation/gizmo/maths.h"

struct GizmoView {
    Vec3d position, forward, right, up;
    double focal = 1, aspect = 1;
    bool orthographic = false;
    double orthoSize = 1;
    double centreX = 0, centreY = 0;
    std::int32_t width = 0, height = 0;
    bool valid = false;
};

// Sizes in pixels (the plane squares span fractions of the arm; the screen ring is a multiple
// of the arm).
struct GizmoMetrics {
    double size = 90, pickTolerance = 7, planeInner = 0.22, planeOuter = 0.42, centreBox = 9, screenRing = 1.18;
};

struct ScreenPoint {
    double x = 0, y = 0, depth = 0;
    bool valid = false;
};
struct ScreenRay {
    Vec3d origin, direction;
};
struct RingPoint {
    ScreenPoint screen;
    bool front = false;
};

// The view of the bound camera and viewport; not valid without them or below 8 x 8 pixels.
GizmoView currentGizmoView();

ScreenPoint projectToScreen(const GizmoView& view, Vec3d point);
ScreenRay screenRay(const GizmoView& view, double x, double y);
Vec3d directionToCamera(const GizmoView& view, Vec3d point);
double worldPerPixel(const GizmoView& view, Vec3d point);
// The normal of the plane that holds the axis and faces the camera most directly.
Vec3d axisDragPlaneNormal(const GizmoView& view, Vec3d point, Vec3d axis);
// 73 projected points of the ring about axis `index`.
std::array<RingPoint, 73> ringScreenPoints(const GizmoView& view, const GizmoAxes& axes, int index, double radius);
// The handle under the cursor for kind 0 move, 1 rotate, 2 scale; 0 when none.
std::uint8_t pickGizmoHandle(std::uint8_t kind, const GizmoView& view, const GizmoAxes& axes, double x, double y,
                             const GizmoMetrics& metrics = {});
