/*
 * Builds lookup tables from a loaded asset and writes a project's object settings into its
 * instance words. The scene owners, built from the instances' mesh indices, are shared: moved
 * counts and hiding both resolve object keys through them. Hiding and clipper marking change the
 * asset in place, and each logs its result.
 */
#include "batch/project_objects.h"

#include <algorithm>
#include <string>

#include "app/process/log_stream.h"
#include "live/clipper_masks.h"
#include "scene/asset.h"
#include "scene/scene_owners.h"

namespace batch {

std::vector<std::uint32_t> instanceMeshes(const Asset& asset) {
    std::vector<std::uint32_t> meshes;
    meshes.reserve(asset.instances.size());
    for (const RaytracingInstanceDesc& d : asset.instances) meshes.push_back(d.instanceId());
    return meshes;
}

std::vector<std::uint32_t> meshMaterialKeys(const Asset& asset) {
    // Face records are four words each; word 3 carries the material layer in bits 0-15.
    std::vector<std::uint32_t> keys(asset.meshes.size(), 0);
    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
        const AssetMesh& mesh = asset.meshes[m];
        // The cast comes first so the product is computed in size_t. A first triangle of 10 reads
        // word 43.
        const std::size_t word = std::size_t(mesh.firstTriangle) * 4 + 3;
        if (mesh.triangleCount > 0 && word < asset.faceRecords.size()) keys[m] = asset.faceRecords[word] & 0xFFFFu;
    }
    return keys;
}

SceneObjects loadProjectOwners(const StudioProject& project, const Asset& asset) {
    return loadSceneOwners(project.scenePath, instanceMeshes(asset), static_cast<std::uint32_t>(asset.meshes.size()));
}

std::uint64_t movedInstanceCount(const StudioProject& project, const SceneObjects& owners) {
    std::uint64_t count = 0;
    for (const ObjectTransformOverride& o : project.transforms.objects) {
        // An unknown key gives a negative item and adds nothing; two overrides on one item count
        // its instances twice.
        const int item = owners.findItem(o.key);
        if (item >= 0) count += owners.items[static_cast<std::size_t>(item)].instanceCount;
    }
    return count;
}

HiddenObjectsResult hideProjectObjects(const StudioProject& project, const SceneObjects& owners, Asset& asset) {
    HiddenObjectsResult result;
    const std::uint64_t n = asset.instances.size();
    for (const std::string& key : project.hiddenObjects) {
        const int item = owners.findItem(key);
        if (item < 0) {
            ++result.missing;
            continue;
        }
        ++result.items;
        for (const InstanceRange& range : owners.items[static_cast<std::size_t>(item)].ranges) {
            // The 64-bit sum cannot wrap. With 10 instances, a range of first 8 and count 5 ends
            // at 10 and hides 8 and 9.
            const std::uint64_t end = std::min<std::uint64_t>(n, std::uint64_t{range.first} + range.count);
            for (std::uint64_t i = range.first; i < end; ++i) {
                // The low 24 bits hold the mesh index and must survive: 0xFF000012 becomes
                // 0x00000012.
                asset.instances[i].idAndMask &= 0x00FFFFFFu;
                ++result.instances;
            }
        }
    }
    log_stream::Line("OBJECTS HIDDEN")
        .field("items", result.items)
        .field("instances", result.instances)
        .field("missing", result.missing)
        .write();
    return result;
}

std::uint64_t markProjectClippers(const StudioProject& project, Asset& asset) {
    // Without clippers no line is logged.
    if (project.clippers.empty()) return 0;
    const std::uint64_t count = assignClipperMasks(project.clippers, asset.instances);
    log_stream::writeLine("CLIPPER affected=" + std::to_string(count) + " of " + std::to_string(asset.instances.size()));
    return count;
}

}  // namespace batch
