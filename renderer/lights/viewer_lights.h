#pragma once
// Viewer lights (placed in the studio) as light records: colour temperature, packing, and
// the checked record list with the data table of their IES profiles.

#include <vector>

#include "app/records/vector3.h"
#include "app/records/viewer_light.h"
#include "scene/scene_light.h"

// Linear RGB of a black body (Planckian locus fit, clamped to 1667..25000 K), scaled to
// luminance 1.
Vec3d kelvinToRgb(double kelvin);

SceneLight packViewerLight(const ViewerLight& light);

struct ViewerLightSet {
    std::vector<SceneLight> records;
    std::vector<LightTableRow> table;  // the IES tables the records refer to
};

// Packs and checks the whole list. Throws "Too many viewer lights", "Invalid viewer light"
// or the message of validateSceneLight. A light whose IES file fails is kept with radiance
// 0 after the line "VIEWER LIGHT IES skipped reason=<message>"; each distinct path is read
// once.
ViewerLightSet buildViewerLightSet(const std::vector<ViewerLight>& lights);
