#pragma once
// The bottom levels of a scene built with Embree directly, as the benches' peer: the data
// copied in, the build quality the software GPU uses, meshes in parallel on oneTBB.

#include <embree3/rtcore.h>
#include <oneapi/tbb/parallel_for.h>

#include <cstring>
#include <vector>

#include "scene/asset.h"

inline std::vector<RTCScene> embreeMeshes(RTCDevice device, const Asset& scene) {
    std::vector<RTCScene> meshes(scene.meshes.size());
    tbb::parallel_for(std::size_t(0), scene.meshes.size(), [&](std::size_t m) {
        const AssetMesh& mesh = scene.meshes[m];
        RTCScene one = rtcNewScene(device);
        rtcSetSceneBuildQuality(one, RTC_BUILD_QUALITY_HIGH);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_HIGH);
        std::memcpy(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, mesh.vertexCount),
                    scene.positions.data() + 3 * std::size_t(mesh.firstVertex), 12 * std::size_t(mesh.vertexCount));
        std::memcpy(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, mesh.triangleCount),
                    scene.indices.data() + 3 * std::size_t(mesh.firstTriangle), 12 * std::size_t(mesh.triangleCount));
        rtcCommitGeometry(g);
        rtcAttachGeometry(one, g);
        rtcReleaseGeometry(g);
        rtcCommitScene(one);
        meshes[m] = one;
    });
    return meshes;
}
