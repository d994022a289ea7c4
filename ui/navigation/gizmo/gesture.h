#pragma once
// Gizmo gestures: opening a drag (or the Place tool), the drag update on every cursor move,
// applying a delta to the target's start copies, closing with or without keeping the result,
// and one-step transforms from the type-in and the commands. UI thread, one gesture at a time.

#include <cstdint>
#include <string>

#include "ui/navigation/gizmo/state.h"
#include "ui/navigation/gizmo/view.h"

// Empty when the target may be transformed, else the message to show.
std::string transformRefusal(const GizmoTarget& target);

bool beginGizmoDrag(std::uint8_t tool, std::uint8_t handle, double x, double y, bool place);
// The drag update: handle maths, surface snapping or placing, then application.
void dragGizmoTo(double x, double y, bool fine);
void endGizmoDrag(bool commit);
// Applies delta x start copies to the target; false with the reason when the scene refuses.
bool applyGizmoDelta(const Transform3x4d& delta, std::string& reason);
bool applyTransformToTarget(const Transform3x4d& delta, const std::string& label);

struct SurfaceProbe {
    Vec3d position, normal;
    bool hit = false;
};
SurfaceProbe probeSurface(const GizmoView& view, double x, double y, const GizmoTarget& target);

// "move", "rotate", "scale" or "place"; "Move" ... "Place" for the status line.
std::string gestureWord(const GizmoState& state, bool capital);
// The running drag's values as the status line and the overlay show them.
std::string gizmoReadoutText();
