// Scene build speed: Renderer::buildScene of an in-memory scene against building the same
// bottom and top levels directly with Embree in the same run (data copied in, the build
// qualities the software GPU uses, meshes in parallel on oneTBB), for two shapes of about
// 8 million triangles: a few large meshes, and some 20,000 small meshes partly instanced.
//   SCENEBUILD shape=… meshes=… triangles=… ours_ms=… embree_ms=… ratio=…
//              ours_release_ms=… embree_release_ms=… release_ratio=…
// (the release of a trial's structures, timed apart on both sides: ours as the untimed
// build of a tiny scene that lets the big one go, Embree's as its scene releases).
// With --scene <folder>/scene.pgr --rays <file> it builds that scene as --render does and
// answers each line "ox oy oz dx dy dz" of the file with
//   RAY n=… hit=… t=… instance=… primitive=…
// (the closer hit of the static and the dynamic top level, as a kernel's query sees it).
// --shape large|small runs one shape only.

#include <embree3/rtcore.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "gpu/adapter_memory.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"
#include "bench_timing.h"
#include "embree_meshes.h"
#include "wavy_grid.h"

namespace {

using bench_timing::Clock;
using bench_timing::ms;
using bench_timing::two;

const std::filesystem::path kKernel = std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil";

struct Shape {
    std::string name;
    std::unique_ptr<Asset> scene;
};

// Four meshes of about 2 million triangles each.
Shape largeMeshes() {
    tiny_scene::Builder s;
    for (int m = 0; m < 4; ++m) s.place(wavyGrid(s, 1024, 10, float(m)), tiny_scene::translation(float(m) * 11, 0, 0));
    return {"large", s.take()};
}

// 20,000 meshes of 400 triangles; every fourth one placed twice more.
Shape smallMeshes() {
    tiny_scene::Builder s;
    for (int m = 0; m < 20000; ++m) {
        const std::uint32_t mesh = wavyGrid(s, 14, 1, float(m) * 0.01f);
        const float x = float(m % 200) * 1.2f, y = float(m / 200) * 1.2f;
        s.place(mesh, tiny_scene::translation(x, y, 0));
        if (m % 4 == 0) {
            s.place(mesh, tiny_scene::translation(x, y, 3));
            s.place(mesh, tiny_scene::translation(x, y, 6));
        }
    }
    return {"small", s.take()};
}

// The same structures built with Embree directly; their release is timed apart.
double embreeBuild(RTCDevice device, const Asset& scene, double& releaseMs) {
    const auto start = Clock::now();
    std::vector<RTCScene> meshes = embreeMeshes(device, scene);
    // The static level of every instance but the moving one, and the dynamic level of that one.
    RTCScene still = rtcNewScene(device), moving = rtcNewScene(device);
    rtcSetSceneBuildQuality(still, RTC_BUILD_QUALITY_HIGH);
    rtcSetSceneFlags(moving, RTC_SCENE_FLAG_DYNAMIC);
    rtcSetSceneBuildQuality(moving, RTC_BUILD_QUALITY_LOW);
    for (std::size_t k = 0; k < scene.instances.size(); ++k) {
        const RaytracingInstanceDesc& d = scene.instances[k];
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(g, meshes[d.instanceId()]);
        rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &d.transform[0][0]);
        rtcSetGeometryMask(g, d.instanceMask());
        rtcCommitGeometry(g);
        rtcAttachGeometry(k == scene.movingInstance ? moving : still, g);
        rtcReleaseGeometry(g);
    }
    rtcCommitScene(still);
    rtcCommitScene(moving);
    const auto built = Clock::now();
    rtcReleaseScene(still);
    rtcReleaseScene(moving);
    for (RTCScene m : meshes) rtcReleaseScene(m);
    releaseMs = ms(built, Clock::now());
    return ms(start, built);
}

void compare(const Shape& shape) {
    const Asset& scene = *shape.scene;
    std::uint64_t triangles = 0;
    for (const RaytracingInstanceDesc& d : scene.instances) triangles += scene.meshes[d.instanceId()].triangleCount;
    // The renderer opens its device and kernels on a tiny scene; the trials time the build alone.
    tiny_scene::Builder tiny;
    tiny.place(tiny.quad(1));
    Renderer r(0, tiny.asset(), kKernel, 64, 64);
    RTCDevice device = rtcNewDevice(nullptr);
    double ours = 1e300, embree = 1e300, oursRelease = 1e300, embreeRelease = 1e300;
    for (int trial = 0; trial < 3; ++trial) {
        // Neither side's time holds the release of the previous trial's structures (Embree's
        // are released after its clock stops): ours go with an untimed build of the tiny scene.
        if (trial > 0) {
            r.resetCommandList();
            const auto released = Clock::now();
            r.buildScene(tiny.asset());
            oursRelease = std::min(oursRelease, ms(released, Clock::now()));
        }
        r.resetCommandList();
        const auto start = Clock::now();
        r.buildScene(scene);
        ours = std::min(ours, ms(start, Clock::now()));
        double release = 0;
        embree = std::min(embree, embreeBuild(device, scene, release));
        embreeRelease = std::min(embreeRelease, release);
    }
    rtcReleaseDevice(device);
    std::cout << "SCENEBUILD shape=" << shape.name << " meshes=" << scene.meshes.size() << " triangles=" << triangles
              << " ours_ms=" << two(ours) << " embree_ms=" << two(embree) << " ratio=" << two(ours / embree)
              << " ours_release_ms=" << two(oursRelease) << " embree_release_ms=" << two(embreeRelease)
              << " release_ratio=" << two(oursRelease / embreeRelease) << std::endl;
}

int answerRays(const std::string& scenePath, const std::string& raysPath) {
    gpu::provideAdapterMemoryToSceneLoads();
    const Asset scene{std::filesystem::path(scenePath)};
    Renderer r(0, scene, kKernel, 64, 64);
    std::ifstream in(raysPath);
    if (!in) {
        std::cerr << "cannot read " << raysPath << "\n";
        return 1;
    }
    std::string line;
    for (std::uint64_t n = 0; std::getline(in, line);) {
        std::istringstream fields(line);
        float o[3], d[3];
        if (!(fields >> o[0] >> o[1] >> o[2] >> d[0] >> d[1] >> d[2])) continue;
        const scene_rays::Hit h = scene_rays::closer(r.staticTlas(), r.dynamicTlas(), o, d);
        std::cout << "RAY n=" << n++ << " hit=" << (h.hit ? 1 : 0) << " t=" << (h.hit ? h.t : -1.0f)
                  << " instance=" << (h.hit ? std::to_string(h.instance) : "-1")
                  << " primitive=" << (h.hit ? std::to_string(h.primitive) : "-1") << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    log_stream::useStandardError(true);  // the renderer's own lines stay out of the figures
    std::string scenePath, raysPath, only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--scene") scenePath = argv[i + 1];
        else if (key == "--rays") raysPath = argv[i + 1];
        else if (key == "--shape") only = argv[i + 1];
    }
    if (!scenePath.empty() || !raysPath.empty()) {
        if (scenePath.empty() || raysPath.empty()) {
            std::cerr << "usage: scene_build_bench [--scene <folder>/scene.pgr --rays <file>]\n";
            return 2;
        }
        return answerRays(scenePath, raysPath);
    }
    if (only.empty() || only == "large") compare(largeMeshes());
    if (only.empty() || only == "small") compare(smallMeshes());
    return 0;
}
