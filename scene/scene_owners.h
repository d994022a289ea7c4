#pragma once
// The scene owners file (scene.owners.json next to an exported scene): which host node owns
// which run of scene instances. The loader never fails: a missing or faulty file gives the
// per-mesh model and a note that says why.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scene_objects.h"

// The model of the owners file next to `scenePath`, or the per-mesh model (the note then says why).
SceneObjects loadSceneOwners(const std::filesystem::path& scenePath, const std::vector<std::uint32_t>& instanceMeshes,
                             std::uint32_t meshCount, std::string* note = nullptr,
                             const std::vector<std::uint32_t>* meshMaterialKeys = nullptr);

// The owners file's model for a scene of `instanceCount` instances; throws one sentence (or
// the JSON reader's error for a member of the wrong type).
SceneObjects parseSceneOwners(std::string_view json, std::uint32_t instanceCount);

// One object per mesh that the instances use, ordered by mesh number.
SceneObjects buildObjectsByMesh(const std::vector<std::uint32_t>& instanceMeshes, std::uint32_t meshCount,
                                const std::vector<std::uint32_t>* meshMaterialKeys = nullptr);
