#pragma once
// What the gizmo overlay shows: the gizmo of the active tool (move arrows and plane squares,
// scale boxes and bands, rotation rings, the Place marker, the drag readout) and one icon per
// visible light, whose centres are kept for clicks. Shapes and sizes agree with the handle
// picking (GizmoMetrics).

#include <cstdint>
#include <vector>

#include "scene/scene_light.h"
#include "ui/navigation/gizmo/paint.h"

// Axis colours (ARGB) and the highlight of the handle under the cursor or being dragged.
inline constexpr std::uint32_t kGizmoAxisColour[3] = {0xFFE84040, 0xFF60D250, 0xFF4880F0};
inline constexpr std::uint32_t kGizmoHighlight = 0xFFFFE028;

struct GizmoIconHit {
    int row = 0;
    double x = 0, y = 0;
};
// The light icons drawn by the last repaint, at their centres in viewport pixels.
std::vector<GizmoIconHit>& gizmoIconHits();

// Tool 3 move, 4 rotate, 5 scale, 6 place: the gizmo of the current target or of the running
// gesture.
void drawGizmo(GizmoPaint& paint, int tool);
void drawLightIcon(GizmoPaint& paint, const SceneLight& light, bool selected, int row);
