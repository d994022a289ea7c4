/*
 * Builds the common view the renderer reads from either a synthetic scene or a loaded asset. Large
 * arrays are borrowed as spans, while meshes and instances are copied into the view's own vectors.
 * The source must therefore outlive the view and must not resize the borrowed arrays.
 */
#include "renderer/scene_geometry.h"

#include "scene/asset.h"

// The light spans stay empty and materialRows stays 0, as a synthetic scene has neither.
SceneGeometryView viewOf(const SceneGeometry& scene) {
    SceneGeometryView view;
    view.positions = scene.positions;
    view.indices = scene.indices;
    view.meshes = scene.meshes;
    view.instances = scene.instances;
    view.movingInstance = scene.movingInstance;
    view.materialVersion = scene.materialVersion;
    view.hasMaterialRecords = scene.hasMaterialRecords;
    return view;
}

SceneGeometryView viewOf(const Asset& asset) {
    SceneGeometryView view;
    view.positions = asset.positions;
    view.indices = asset.indices;
    view.meshes.reserve(asset.meshes.size());
    for (const AssetMesh& m : asset.meshes)
        view.meshes.push_back(SceneMesh{m.firstVertex, m.firstTriangle, m.vertexCount, m.triangleCount});
    view.instances.reserve(asset.instances.size());
    for (const RaytracingInstanceDesc& d : asset.instances) {
        SceneInstance i;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) i.transform[r][k] = d.transform[r][k];
        i.idAndMask = d.idAndMask;
        i.contributionAndFlags = d.contributionAndFlags;
        // The mesh index comes from the instance id, which has 24 bits in the record.
        i.mesh = d.instanceId();
        view.instances.push_back(i);
    }
    view.movingInstance = asset.movingInstance;
    view.materialVersion = asset.materialVersion;
    view.hasMaterialRecords = static_cast<bool>(asset.materialRecords);
    view.lights = asset.lights;
    view.lightTable = asset.lightProfiles;
    view.lightLinks = asset.lightLinks;
    // Whole rows only: the division drops an incomplete last row.
    view.materialRows = static_cast<std::uint32_t>(asset.materialRows.size() / kMaterialRowWords);
    return view;
}
