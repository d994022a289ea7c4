#pragma once
// The default camera of a project that names none: the scene's instance boxes in world
// space, framed from the fixed three-quarter direction, and the log line that says how.

#include <string>
#include <vector>

#include "app/records/default_framing.h"
#include "app/records/studio_project.h"

class Asset;

// One world box per instance whose mesh index is valid, in instance order.
std::vector<Aabb> instanceWorldBounds(const Asset& asset);

// What the default camera frames: the robust bounds of the scene's instance boxes, and
// whether giant boxes were left out of them.
struct SceneFramingBounds {
    Aabb bounds;
    bool giantsSkipped = false;
};
SceneFramingBounds sceneFramingBounds(const Asset& asset);

// Frames the project's camera when the project names none (and clears that flag); answers
// the "DEFAULT CAMERA framed=…" line, empty when nothing was framed.
std::string frameDefaultCamera(StudioProject& project, const SceneFramingBounds& scene, float aspect);
std::string frameDefaultCamera(StudioProject& project, const Asset& asset, float aspect);
