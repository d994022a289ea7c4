#pragma once
// The chosen adapter's memory as the scene capacity check reads it, and the hand-over
// that lets the scene loader (a layer below) ask for it at every load.

#include <optional>

#include "scene/scene_capacity.h"

namespace gpu {

// Dedicated and shared memory from the selected adapter's description; the shared figure
// becomes what is left of the non-local budget when the adapter reports one. Nothing
// when no adapter was selected or its description cannot be read.
std::optional<AdapterMemory> measureSelectedAdapterMemory();

// Makes every later scene load measure the selected adapter (selecting it on first use).
void provideAdapterMemoryToSceneLoads();

}  // namespace gpu
