/*
 * Walks a scene's instances once to gather triangle counts and world-space bounds, from which the
 * diagonal and the default depth range follow.
 */
#include "renderer/scene_figures.h"

#include <algorithm>
#include <cmath>

#include "renderer/scene_geometry.h"

float SceneFigures::diagonal() const {
    if (!boundsValid) return 0;
    const double dx = boundsMax[0] - boundsMin[0], dy = boundsMax[1] - boundsMin[1], dz = boundsMax[2] - boundsMin[2];
    return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

SceneFigures sceneFiguresOf(const SceneGeometryView& scene) {
    SceneFigures f;
    f.meshes = scene.meshes.size();
    f.instances = scene.instances.size();
    f.vertices = scene.positions.size() / 3;
    f.materialLayers = scene.materialRows;
    for (const SceneMesh& mesh : scene.meshes) f.trianglesUnique += mesh.triangleCount;
    for (const SceneInstance& instance : scene.instances) {
        // An instance with no such mesh still counts in f.instances but adds no triangles and no
        // bounds.
        if (instance.mesh >= scene.meshes.size()) continue;
        const SceneMesh& mesh = scene.meshes[instance.mesh];
        f.trianglesInstanced += mesh.triangleCount;
        for (std::uint32_t v = 0; v < mesh.vertexCount; ++v) {
            const std::size_t at = (static_cast<std::size_t>(mesh.firstVertex) + v) * 3;
            // Stops at the end of the position array if the mesh claims more vertices than it
            // holds.
            if (at + 2 >= scene.positions.size()) break;
            const float* p = &scene.positions[at];
            for (int r = 0; r < 3; ++r) {
                const float w = instance.transform[r][0] * p[0] + instance.transform[r][1] * p[1] +
                                instance.transform[r][2] * p[2] + instance.transform[r][3];
                if (!std::isfinite(w)) continue;
                f.boundsMin[r] = f.boundsValid ? std::min(f.boundsMin[r], w) : w;
                f.boundsMax[r] = f.boundsValid ? std::max(f.boundsMax[r], w) : w;
            }
            // Raised after the axis loop so that the first vertex's y and z also start the bounds
            // instead of being compared with the zero defaults: finite points from x = 5 to 7 give
            // a minimum of 5, not 0.
            f.boundsValid = true;
        }
    }
    return f;
}

float zDepthDefaultRangeOf(const SceneFigures& figures) {
    // Without valid bounds the diagonal is 0, so the fallback covers that case too.
    const float d = figures.diagonal();
    return d > 0.01f ? d : 100.0f;
}
