#pragma once
// The project's transform overrides on a built renderer, and the small rules around them:
// the display name that matches material rows by name, and the chunks in which instance
// transforms reach the renderer.

#include <cstddef>
#include <string>
#include <vector>

#include "app/records/studio_project.h"
#include "renderer/core/instance_transform.h"

class Asset;
class Renderer;
struct SceneObjects;

namespace batch {

// "Mtl_Brick_12_brdf" -> "Brick"; any other form unchanged.
std::string materialDisplayName(const std::string& name);

// Consecutive chunks of at most `limit` transforms, in order.
std::vector<std::vector<InstanceTransform>> chunkInstanceTransforms(const std::vector<InstanceTransform>& transforms,
                                                                    std::size_t limit = 4096);

// All twelve numbers finite with magnitude at most 10,000,000 and the linear part's
// determinant above 1e-9 and below 1e9.
bool isUsableOverrideTransform(const Transform3x4& delta);

// Moves the instances of every object override the owners know (override after the
// instance's current transform, in chunks of 4,096) and the project's lights by their
// overrides (the last override of an id wins); prints "TRANSFORM OVERRIDES objects=
// instances= missing= lights=". Without owners, object overrides are left alone.
void applyBatchTransformOverrides(const StudioProject& project, const SceneObjects* owners, Renderer& renderer);

// When the object overrides the owners know move more than 65,536 instances, writes the
// usable ones straight into the scene's instance rows, keeps only the others in the project,
// prints "TRANSFORM OVERRIDES baked objects= instances= (over the 65536 dynamic instances)"
// and returns the baked instance count; otherwise changes nothing and returns 0.
std::uint64_t bakeTransformOverrides(StudioProject& project, const SceneObjects& owners, Asset& asset);

}  // namespace batch
