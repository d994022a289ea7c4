#pragma once
// Small collision scenes for the walk tests: boxes, slabs and ramps written as scenes of the
// test-tree writer, flattened into the build input the studio's job would hand over.

#include <array>
#include <memory>
#include <vector>

#include "support/scene_writer.h"
#include "ui/navigation/walk/world.h"

namespace walk_scenes {

// An axis-aligned box mesh (12 triangles, outward winding).
scene_writer::Mesh boxMesh(float x0, float y0, float z0, float x1, float y1, float z1);
// A ramp rising along +x from (x0, z0) at `degrees`, `length` long on the ground, y0..y1 wide.
scene_writer::Mesh rampMesh(float x0, float z0, float length, float degrees, float y0, float y1);
std::array<float, 12> translation(float x, float y, float z);

// Owns the flat arrays of a scene and builds worlds from them.
struct FlatScene {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint8_t> excluded;
    std::vector<walk::MeshRow> meshes;
    std::vector<walk::InstanceRow> instances;

    walk::BuildInput input() const;
    std::shared_ptr<walk::CollisionWorld> build(walk::BuildOptions options = {}) const;
};

FlatScene flatten(const scene_writer::Scene& scene);
// A scene of the given meshes, each placed once where it was modelled.
FlatScene placedOnce(const std::vector<scene_writer::Mesh>& meshes);

}  // namespace walk_scenes
