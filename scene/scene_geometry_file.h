#pragma once
// The packed scene file scene.pgr: head, mesh blocks and instance rows.

#include "scene/asset.h"

#include <chrono>
#include <filesystem>

// Whether the geometry is read with parallel positioned reads (HALCYTE_PARALLEL_SCENE_READ).
bool parallelSceneReadEnabled();

// Reads scene.pgr into meshes, positions, indices, faceColours, instances and
// movingInstance, running the capacity check between the two passes.
void readSceneGeometry(const std::filesystem::path& sceneFile, Asset& asset,
                       std::chrono::steady_clock::time_point& timingMark);
