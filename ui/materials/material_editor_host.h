#pragma once
// What the material editor needs from the studio around it, as one record of callables the
// shell fills (and tests fake). An empty member stands for a part of the studio that is not
// there: the editor then goes without it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/records/material_override.h"
#include "app/records/studio_project.h"
#include "renderer/renderer.h"
#include "scene/scene_objects.h"

namespace materials {

struct MaterialEditorHost {
    std::function<void(const std::string&)> setStatus;
    // The one-shot request slots the session loop takes on its next iteration; a new
    // request replaces one not yet taken.
    std::function<void(std::vector<MaterialOverride>)> postOverrides;
    std::function<void(std::uint32_t)> postLayerQuery;
    std::function<void(WaterHints)> postWaterHints;
    std::function<void(std::chrono::steady_clock::time_point)> postEditTime;
    // The objects model of the open scene (owners file or one object per mesh); null when
    // there is none.
    std::function<const SceneObjects*()> sceneObjects;
};

MaterialEditorHost& materialEditorHost();

}  // namespace materials
