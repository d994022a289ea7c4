/*
 * Turns a loaded scene into a camera for a project that has none. Vertices give a box per mesh,
 * each usable instance carries its mesh's box into world space, and robustSceneBounds reduces
 * those boxes to the bounds that computeDefaultFraming works from. The project's frameSceneOnOpen
 * flag guards the path and is cleared once the camera is set, so a second call changes nothing and
 * returns an empty string.
 */
#include "scene/default_camera.h"

#include <algorithm>
#include <cstdio>

#include "scene/asset.h"
#include "scene/instance_transform_rule.h"

namespace {

constexpr std::size_t kLineBuffer = 320;
constexpr float kDegrees = 57.29578f;

}  // namespace

std::vector<Aabb> instanceWorldBounds(const Asset& asset) {
    std::vector<Aabb> meshBoxes(asset.meshes.size());
    const std::size_t positions = asset.positions.size() / 3;
    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
        const AssetMesh& mesh = asset.meshes[m];
        // Clamps the mesh's range to the positions present: first vertex 90 with 20 vertices in an
        // array of 100 stops at 100. The sum is formed in size_t, so on a 64-bit build two large
        // 32-bit values don't wrap.
        const std::size_t end = std::min<std::size_t>(positions, std::size_t(mesh.firstVertex) + mesh.vertexCount);
        for (std::size_t v = mesh.firstVertex; v < end; ++v)
            for (int i = 0; i < 3; ++i) {
                const float p = asset.positions[v * 3 + static_cast<std::size_t>(i)];
                meshBoxes[m].min[i] = std::min(meshBoxes[m].min[i], p);
                meshBoxes[m].max[i] = std::max(meshBoxes[m].max[i], p);
            }
    }
    // Skipped instances leave no gap, so a position in this list is not an instance index.
    std::vector<Aabb> boxes;
    for (const RaytracingInstanceDesc& instance : asset.instances) {
        const std::uint32_t mesh = instance.instanceId();
        // An instance a render skips for its transform has no place to frame.
        if (mesh >= meshBoxes.size() || instanceTransformFault(&instance.transform[0][0])) continue;
        boxes.push_back(transformAabb(&instance.transform[0][0], meshBoxes[mesh]));
    }
    return boxes;
}

SceneFramingBounds sceneFramingBounds(const Asset& asset) {
    SceneFramingBounds scene;
    scene.bounds = robustSceneBounds(instanceWorldBounds(asset), &scene.giantsSkipped);
    return scene;
}

std::string frameDefaultCamera(StudioProject& project, const Asset& asset, float aspect) {
    // Tested here as well as in the overload below, so that a project with its own camera doesn't
    // pay for a walk over the vertices.
    if (!project.frameSceneOnOpen) return {};
    return frameDefaultCamera(project, sceneFramingBounds(asset), aspect);
}

std::string frameDefaultCamera(StudioProject& project, const SceneFramingBounds& scene, float aspect) {
    if (!project.frameSceneOnOpen) return {};
    const bool giants = scene.giantsSkipped;
    const DefaultFraming f =
        computeDefaultFraming(scene.bounds, project.lighting[lighting::word::fieldOfView], aspect);
    CameraState& camera = project.camera;
    camera.azimuth = f.azimuth;
    camera.elevation = f.elevation;
    camera.distance = f.distance;
    camera.focus = {f.target[0], f.target[1], f.target[2]};
    camera.roll = 0;
    camera.explicitView = false;
    project.frameSceneOnOpen = false;
    char line[kLineBuffer];
    // snprintf stops at 319 characters plus the terminator, so huge coordinates shorten the line
    // and can't overrun the buffer.
    std::snprintf(line, sizeof line,
                  "DEFAULT CAMERA framed=%d giants_skipped=%d bounds=[%.2f %.2f %.2f]..[%.2f %.2f %.2f] "
                  "eye=[%.2f %.2f %.2f] focus=[%.2f %.2f %.2f] distance=%.2f elevation_deg=%.1f azimuth_deg=%.1f"
                  " (the project names no camera)",
                  f.framed ? 1 : 0, giants ? 1 : 0, f.bounds.min[0], f.bounds.min[1], f.bounds.min[2], f.bounds.max[0],
                  f.bounds.max[1], f.bounds.max[2], f.eye[0], f.eye[1], f.eye[2], f.target[0], f.target[1],
                  f.target[2], f.distance, f.elevation * kDegrees, f.azimuth * kDegrees);
    return line;
}
