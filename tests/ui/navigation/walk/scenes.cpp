/*
 * Makes box and ramp meshes and turns a scene of them into the flat arrays that the collision
 * world build reads. Flattening joins the meshes end to end and records each one's range in a row,
 * while instances refer to those rows by index. The build input only points into these arrays, so
 * the FlatScene must outlive it and its vectors must not change meanwhile.
 */
#include "scenes.h"

#include <cmath>

namespace walk_scenes {

scene_writer::Mesh boxMesh(float x0, float y0, float z0, float x1, float y1, float z1) {
    scene_writer::Mesh m;
    // The bits of i pick the corner: i = 5 (binary 101) gives x1, y0, z1.
    for (int i = 0; i < 8; ++i) {
        m.positions.push_back(i & 1 ? x1 : x0);
        m.positions.push_back(i & 2 ? y1 : y0);
        m.positions.push_back(i & 4 ? z1 : z0);
    }
    m.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    m.colours.assign(12, 0);
    return m;
}

scene_writer::Mesh rampMesh(float x0, float z0, float length, float degrees, float y0, float y1) {
    const float top = z0 + length * std::tan(degrees * 3.14159265f / 180.0f);
    scene_writer::Mesh m;
    // With y0 < y1 this winding makes the normal point up.
    m.positions = {x0, y0, z0, x0 + length, y0, top, x0 + length, y1, top, x0, y1, z0};
    m.indices = {0, 1, 2, 0, 2, 3};
    m.colours.assign(2, 0);
    return m;
}

// Row-major 3x4 matrix: the offsets sit at elements 3, 7 and 11.
std::array<float, 12> translation(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }

walk::BuildInput FlatScene::input() const {
    walk::BuildInput in;
    in.vertices = positions.data();
    in.vertexCount = positions.size() / 3;
    in.indices = indices.data();
    in.indexCount = indices.size();
    in.excluded = excluded.empty() ? nullptr : excluded.data();
    in.excludedCount = excluded.size();
    in.meshes = meshes.data();
    in.meshCount = meshes.size();
    in.instances = instances.data();
    in.instanceCount = instances.size();
    return in;
}

std::shared_ptr<walk::CollisionWorld> FlatScene::build(walk::BuildOptions options) const {
    // Zero threads becomes 2 here; any other count is kept.
    if (options.threads == 0) options.threads = 2;
    return walk::buildCollisionWorld(input(), options);
}

FlatScene flatten(const scene_writer::Scene& scene) {
    FlatScene f;
    for (const auto& mesh : scene.meshes) {
        walk::MeshRow row;
        // Taken before the inserts below: after one box, the next mesh starts at vertex 8,
        // triangle 12.
        row.firstVertex = static_cast<std::uint32_t>(f.positions.size() / 3);
        row.firstTriangle = static_cast<std::uint32_t>(f.indices.size() / 3);
        row.vertexCount = static_cast<std::uint32_t>(mesh.positions.size() / 3);
        row.triangleCount = static_cast<std::uint32_t>(mesh.indices.size() / 3);
        f.positions.insert(f.positions.end(), mesh.positions.begin(), mesh.positions.end());
        // Indices stay relative to their own mesh, not shifted by firstVertex.
        f.indices.insert(f.indices.end(), mesh.indices.begin(), mesh.indices.end());
        f.meshes.push_back(row);
    }
    for (const auto& inst : scene.instances) {
        walk::InstanceRow row;
        std::copy(inst.transform.begin(), inst.transform.end(), row.transform);
        // Not range-checked, so a scene can pass on an instance of a nonexistent mesh.
        row.mesh = inst.mesh;
        f.instances.push_back(row);
    }
    return f;
}

FlatScene placedOnce(const std::vector<scene_writer::Mesh>& meshes) {
    scene_writer::Scene scene;
    scene.meshes = meshes;
    for (std::uint32_t m = 0; m < meshes.size(); ++m) scene.instances.push_back({m, translation(0, 0, 0)});
    return flatten(scene);
}

}  // namespace walk_scenes
