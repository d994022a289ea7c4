#pragma once
// The one process-wide gizmo state: what is being transformed (the target), where the gizmo
// sits and which way its axes point (the frame), and the open gesture with its start copies.
// UI thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/transform_overrides.h"
#include "app/records/viewer_light.h"
#include "scene/scene_objects.h"
#include "ui/navigation/gizmo/maths.h"

enum GizmoTargetKind : std::uint32_t { kTargetNone = 0, kTargetObjects = 1, kTargetSceneLight = 2, kTargetViewerLight = 3 };

struct GizmoTarget {
    std::uint32_t kind = kTargetNone;
    std::vector<std::uint32_t> items;
    std::vector<InstanceRange> instanceRanges;
    std::uint64_t instanceCount = 0;
    std::uint32_t lightId = 0;
    std::uint64_t viewerLightIndex = 0;
    std::string name;
};

struct GizmoFrame {
    bool valid = false;
    Vec3d pivot;
    GizmoAxes local;  // the target's own frame (origin and axes)
    Vec3d basePoint;
    Vec3d upAxis{0, 0, 1};
    Vec3d aim{0, 0, -1};
};

// Where the mouse grabbed a handle, and the running values of the drag.
struct GizmoDragStart {
    std::uint8_t tool = kToolMove, handle = kHandleNone;
    GizmoAxes axes;
    bool worldSpace = true;
    Vec3d grab;
    double axisParam = 0;
    double mouseX = 0, mouseY = 0;
    double radiusPx = 4, angle = 0;
    bool valid = false;
    Vec3d translation;
    double angleDeg = 0;
    Vec3d rotationAxis{0, 0, 1};
    Vec3d scale{1, 1, 1};
};

struct GizmoState {
    bool active = false;
    bool placing = false;
    bool committed = false;
    std::uint8_t tool = kToolMove;
    GizmoDragStart drag;
    GizmoTarget target;
    GizmoFrame frame;
    GizmoAxes axes;
    std::vector<ObjectTransformOverride> startObjects;
    Transform3x4 startLight = kIdentityTransform;
    ViewerLight startViewerLight;
    Transform3x4d delta = kIdentity3x4d;
    std::chrono::steady_clock::time_point startTime;
    std::uint32_t steps = 0;
    double applyMsTotal = 0, applyMsMax = 0, probeMsTotal = 0;
    Vec3d surfacePoint;
    bool surfacePointValid = false;
    bool mouseCaptured = false;
};

GizmoState& gizmoState();

// Viewport tools: 0 navigate, 3 Move, 4 Rotate, 5 Scale, 6 Place.
inline constexpr int kToolNavigate = 0, kToolMoveTool = 3, kToolRotateTool = 4, kToolScaleTool = 5, kToolPlace = 6;
// The handle under the cursor while no drag runs (drawn highlighted).
std::uint8_t& hoverHandle();

// Selection bookkeeping kept beside the state.
struct GizmoSelectionMemory {
    std::vector<std::uint32_t> lastObjectSelection;
    bool lightPickedLast = false;
    int lastLightRow = -2;
};
GizmoSelectionMemory& gizmoSelectionMemory();

GizmoTarget resolveGizmoTarget();
GizmoFrame computeGizmoFrame(const GizmoTarget& target);
// The object keys of the target's items, in item order.
std::vector<std::string> targetObjectKeys(const GizmoTarget& target);
// The frame's pivot with its world axes, or its local axes.
GizmoAxes gestureAxes(const GizmoFrame& frame, bool worldSpace);
