#pragma once
// The delta maths of gizmo gestures: where a press grabbed a handle, the delta of each later
// cursor position (with grid, angle and scale snapping and the tenfold finer Ctrl mode), and
// the placement transforms of objects and lights on a surface.

#include <cstdint>

#include "app/records/viewer_light.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/navigation/gizmo/state.h"
#include "ui/navigation/gizmo/view.h"

GizmoDragStart makeDragStart(std::uint8_t tool, std::uint8_t handle, const GizmoView& view, const GizmoAxes& axes,
                             double x, double y, bool worldSpace);
// The delta of the cursor at (x, y), relative to the start; updates the running values.
Transform3x4d dragDelta(GizmoDragStart& drag, const GizmoView& view, double x, double y, const GizmoSettings& settings,
                        bool fine);
Vec3d snapMoveToGrid(const GizmoDragStart& drag, Vec3d v, const GizmoSettings& settings);
// (x - 1) x fine + 1, snapped to the scale step when asked, within [0.001, 1000].
double snapScaleFactor(double raw, double fine, const GizmoSettings& settings);

// A light moved onto a surface point (at a distance along the normal) and aimed by mode 0..5.
Transform3x4d lightPlacementTransform(Vec3d position, Vec3d aim, Vec3d hit, Vec3d normal, double distance,
                                      std::int32_t mode, Vec3d viewDirection, Vec3d toCamera);
// T(to) x (the up axis turned onto the normal when aligning) x T(-from).
Transform3x4d placeObjectsTransform(Vec3d from, Vec3d up, Vec3d normal, Vec3d to, bool align);
// The viewer light moved, turned and sized by M.
ViewerLight transformViewerLight(const ViewerLight& light, const std::array<float, 12>& m);
