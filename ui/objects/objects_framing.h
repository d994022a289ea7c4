#pragma once
// Framing the Objects selection, a picked scatter instance or the whole scene, and the robust
// scene box that leaves far-away context out (navigation sizes itself by it too).

#include <string>
#include <vector>

#include "app/records/vector3.h"
#include "ui/objects/frame_box.h"

// Frames the live camera on the box; false when nothing was done (no camera, an invalid box,
// or a render holds the viewport). With a valid `keepInside` box that holds both the eye
// before the framing and the framed target, the framed eye stays inside it too.
bool frameCameraOnBox(const frame_bounds::Box& box, const std::string& label,
                      const frame_bounds::Box& keepInside = frame_bounds::Box{});
// False without a model, a bounds callback or a selection; true otherwise, also when the
// selection had no bounds.
bool frameSelection();
// False only without a bounds callback.
bool frameWholeScene();
// The robust box of the scene and whether it leaves far context out; false when there is none.
bool robustSceneBox(frame_bounds::Box& box, bool& far);
// The centre of the box of the selected objects' visible instances.
bool selectedObjectsCenter(Vec3f& point);

// The union of the valid boxes; from 20 boxes on, each axis from the box minima and maxima
// ranked 1/20 in from either end (an axis whose trimmed range is empty keeps the union's).
frame_bounds::Box trimmedBoundsOfBoxes(const std::vector<frame_bounds::Box>& boxes);
// "%.1f".
std::string formatOneDecimal(double x);
