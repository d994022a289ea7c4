#pragma once
// The 28-word material rows: optics, emission, shadows and reflection side tables, and
// the delta-mirror check over all faces.

#include "scene/asset.h"
#include "scene/scene_load_state.h"

void readMaterialRows(Asset& asset, SceneLoadState& state);
