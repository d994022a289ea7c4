#pragma once
// The second UV set, reflection bitmaps and reflection maps, and the row references
// they leave in the material rows.

#include "scene/asset.h"
#include "scene/scene_load_state.h"

void readSecondUvSet(Asset& asset, const SceneLoadState& state);
void readReflectionBitmaps(Asset& asset, SceneLoadState& state);
void readReflectionMaps(Asset& asset, SceneLoadState& state);
// Row words 25 and 26 from the bitmaps and maps, halving what has no map.
void applyReflectionReferences(Asset& asset, SceneLoadState& state);
// After the composites: appends the bitmap records to materialExtension and points rows at them.
void appendReflectionBitmapRecords(Asset& asset, SceneLoadState& state);
// The notices for references without a loaded slice and unreferenced maps.
void noteUnusedReflectionMaps(Asset& asset, const SceneLoadState& state);
