// Streamed scene speed: a generated scene of about 8 million triangles streamed into a
// renderer in batches of 64 meshes with a commit every 8 batches (and one at the end),
// against building the same bottom levels and static top level directly with Embree in the
// same run (data copied in, meshes in parallel on oneTBB). Reserved and copy buffers:
//   STREAM mode=reserved|copy meshes=… faces=… ms=… embree_ms=… ratio=…
// and what copy mode's growth costs:
//   STREAM GROW mode=copy peak_mb=… used_mb=…

#include <embree3/rtcore.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "support/tiny_scene.h"
#include "bench_timing.h"
#include "embree_meshes.h"
#include "wavy_grid.h"

namespace {

using bench_timing::Clock;
using bench_timing::ms;
using bench_timing::two;

const std::filesystem::path kKernel = std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil";

// 4,096 meshes of 2,048 triangles, one instance each: 8.4 million triangles.
std::unique_ptr<Asset> generated() {
    tiny_scene::Builder s;
    for (int m = 0; m < 4096; ++m)
        s.place(wavyGrid(s, 32, 1, float(m) * 0.01f), tiny_scene::translation(float(m % 64) * 1.2f, float(m / 64) * 1.2f, 0));
    return s.take();
}

double streamed(const Asset& scene, StreamSceneStats& stats) {
    tiny_scene::Builder empty;
    Renderer r(0, empty.asset(), kKernel, 64, 64);
    const auto start = Clock::now();
    r.beginStream(StreamHints{});
    std::vector<StreamMesh> batch;
    std::vector<StreamInstance> instances;
    std::size_t batches = 0;
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
        const AssetMesh& mesh = scene.meshes[m];
        StreamMesh s;
        s.model = static_cast<std::uint32_t>(m);
        s.vertexCount = mesh.vertexCount;
        s.faceCount = mesh.triangleCount;
        s.positions = &scene.positions[3 * std::size_t(mesh.firstVertex)];
        s.indices = &scene.indices[3 * std::size_t(mesh.firstTriangle)];
        s.colours = &scene.faceColours[mesh.firstTriangle];
        batch.push_back(s);
        StreamInstance i;
        i.model = s.model;
        std::memcpy(i.transform, scene.instances[m].transform, 48);
        instances.push_back(i);
        if (batch.size() == 64 || m + 1 == scene.meshes.size()) {
            r.appendStreamMeshes(batch);
            r.appendStreamInstances(static_cast<std::uint32_t>(m + 1 - batch.size()), instances);
            batch.clear();
            instances.clear();
            if (++batches % 8 == 0) r.commitStreamBatch();
        }
    }
    r.commitStreamBatch();
    const double total = ms(start, Clock::now());
    stats = r.streamSceneStats();
    return total;
}

double embreeBuild(RTCDevice device, const Asset& scene) {
    const auto start = Clock::now();
    std::vector<RTCScene> meshes = embreeMeshes(device, scene);
    RTCScene top = rtcNewScene(device);
    rtcSetSceneBuildQuality(top, RTC_BUILD_QUALITY_HIGH);
    for (const RaytracingInstanceDesc& d : scene.instances) {
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(g, meshes[d.instanceId()]);
        rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &d.transform[0][0]);
        rtcCommitGeometry(g);
        rtcAttachGeometry(top, g);
        rtcReleaseGeometry(g);
    }
    rtcCommitScene(top);
    const double total = ms(start, Clock::now());
    rtcReleaseScene(top);
    for (RTCScene m : meshes) rtcReleaseScene(m);
    return total;
}

}  // namespace

int main() {
    log_stream::useStandardError(true);  // the renderer's own lines stay out of the figures
    const std::unique_ptr<Asset> generatedScene = generated();
    const Asset& scene = *generatedScene;
    RTCDevice device = rtcNewDevice(nullptr);
    for (const char* mode : {"reserved", "copy"}) {
        if (std::string(mode) == "copy") setenv("HALCYTE_STREAM_BUFFERS", "copy", 1);
        double ours = 1e300, embree = 1e300;
        StreamSceneStats stats;
        for (int trial = 0; trial < 3; ++trial) {
            ours = std::min(ours, streamed(scene, stats));
            embree = std::min(embree, embreeBuild(device, scene));
        }
        std::cout << "STREAM mode=" << mode << " meshes=" << scene.meshes.size() << " faces=" << scene.faceColours.size()
                  << " ms=" << two(ours) << " embree_ms=" << two(embree) << " ratio=" << two(ours / embree) << std::endl;
        if (std::string(mode) == "copy")
            std::cout << "STREAM GROW mode=copy peak_mb=" << (stats.growPeakBytes >> 20)
                      << " used_mb=" << (stats.geometryUsedBytes >> 20) << std::endl;
    }
    rtcReleaseDevice(device);
    return 0;
}
