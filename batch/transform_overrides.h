#pragma once
// The project's transform overrides on a built renderer, and the small rules around them:
// the display name that matches material rows by name, and the chunks in which instance
// transforms reach the renderer.

#include <cstddef>
#include <string>
#include <vector>

#include "app/records/studio_project.h"
#include "renderer/instance_transform.h"

class Renderer;

namespace batch {

// "Mtl_Brick_12_brdf" -> "Brick"; any other form unchanged.
std::string materialDisplayName(const std::string& name);

// Consecutive chunks of at most `limit` transforms, in order.
std::vector<std::vector<InstanceTransform>> chunkInstanceTransforms(const std::vector<InstanceTransform>& transforms,
                                                                    std::size_t limit = 4096);

// Moves the project's lights by their overrides (the last override of an id wins) and prints
// "TRANSFORM OVERRIDES objects= instances= missing= lights=". Object overrides need the scene
// owners, which this build does not read: the batch driver refuses them before the scene loads.
void applyBatchTransformOverrides(const StudioProject& project, Renderer& renderer);

}  // namespace batch
