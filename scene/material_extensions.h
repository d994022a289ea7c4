#pragma once
// Side tables that extend the material rows: BSDF v2 records, composites, surface maps
// and the texture graph.

#include "scene/asset.h"
#include "scene/scene_load_state.h"

void readBsdfRecords(Asset& asset, SceneLoadState& state);
void readComposites(Asset& asset, SceneLoadState& state);
void readSurfaceMaps(Asset& asset, SceneLoadState& state);
void readTextureGraph(Asset& asset, SceneLoadState& state);
