#pragma once
// lights.bin with its light-link section, environment.bin with its importance table,
// and material-caustics.txt.

#include "scene/asset.h"
#include "scene/scene_load_state.h"

void readSceneLights(Asset& asset, const SceneLoadState& state);
void readEnvironment(Asset& asset, const SceneLoadState& state);
void readCausticsModes(Asset& asset, const SceneLoadState& state);
