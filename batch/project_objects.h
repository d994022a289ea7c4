#pragma once
// The project's object state on the loaded scene before the renderer is built: the scene
// owners of the project's scene, hidden objects, clipper bits and the "CLIPPER" line.

#include <cstdint>
#include <vector>

#include "app/records/studio_project.h"
#include "scene/scene_objects.h"

class Asset;

namespace batch {

// The mesh index (low 24 bits of the instance word) of every instance of the scene.
std::vector<std::uint32_t> instanceMeshes(const Asset& asset);

// The material key of every mesh for the per-mesh model's labels: the material layer of the
// mesh's first face (0, no material, for a mesh without faces).
std::vector<std::uint32_t> meshMaterialKeys(const Asset& asset);

// The owners model of the project's scene for the asset's instances.
SceneObjects loadProjectOwners(const StudioProject& project, const Asset& asset);

// The instances that the project's object transform overrides known to the owners move.
std::uint64_t movedInstanceCount(const StudioProject& project, const SceneObjects& owners);

struct HiddenObjectsResult {
    std::uint64_t items = 0;      // hidden keys the owners know
    std::uint64_t instances = 0;  // instances hidden
    std::uint64_t missing = 0;    // hidden keys the owners do not know
};

// Clears the visibility byte of every instance of every hidden object the owners know
// (runs past the instance table are cut there) and prints "OBJECTS HIDDEN items= instances=
// missing=".
HiddenObjectsResult hideProjectObjects(const StudioProject& project, const SceneObjects& owners, Asset& asset);

// With clippers, marks the instances each clipper restricts and prints "CLIPPER affected=<n>
// of <instances>"; returns the number of marks.
std::uint64_t markProjectClippers(const StudioProject& project, Asset& asset);

}  // namespace batch
