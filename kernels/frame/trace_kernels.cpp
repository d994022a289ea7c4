// The trace kernels on the frame contract. Their shading is the least one: a depth view
// of the first hit (nearer is brighter), halved where the sun is blocked in the shadow
// variant, black for misses. What they keep of the contract is all of it: rays from the
// camera-ray functions, the pixel range and the stopped tiles honoured, the running mean
// v += (s - v) / n, and samples drawn from (pixel, frameIndex, sampleCount) alone.

#include <cmath>
#include <cstring>

#include "kernels/frame/camera_rays.h"
#include "kernels/frame/frame_contract.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

using namespace frame_contract;
using camera_rays::V3;
using sgpu_kernel::binding;
using sgpu_kernel::Thread;

KERNEL uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

namespace {

// Bindings of ray.dxil and ray-shadow.dxil, in manifest order.
enum : std::uint32_t { kConstants, kEnvironment, kScene, kLinear, kHits, kTiles, kDynamicScene };

// The closer hit of the static and the dynamic top level (the instances that move).
bool closestHit(const SgpuDispatch* d, const SgpuView* still, const SgpuView* moving, const SgpuRay* ray, SgpuHit* hit) {
    SgpuHit other{};
    const bool a = d->host->traceRay(still, ray, nullptr, hit) != 0;
    if (d->host->traceRay(moving, ray, nullptr, &other) && (!a || other.t < hit->t)) {
        *hit = other;
        return true;
    }
    return a;
}

struct Environment {
    float words[kFrameEnvironmentBytes / 4];
    std::uint32_t word(std::uint32_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, &words[offset / 4], 4);
        return v;
    }
};

void storeBytes(const SgpuView* v, std::uint64_t offset, const void* bytes, std::uint64_t size) {
    if (v && v->data && offset + size <= v->size) std::memcpy(v->data + offset, bytes, size);
}

struct PixelRay {
    SgpuRay ray{};
    float gLength = 1;  // length of the pinhole direction g the distance is measured along
};

// The primary ray through a point of the trace image (pixel units, y down).
PixelRay primaryRay(const FrameConstants& c, const camera_rays::LensWords& lens, float px, float py) {
    const CameraBlock& cam = c.camera;
    const V3 eye = camera_rays::v3(cam.eye), f = camera_rays::v3(cam.forward), r = camera_rays::v3(cam.right),
             u = camera_rays::v3(cam.up);
    const float w = static_cast<float>(cam.width), h = static_cast<float>(cam.height);
    PixelRay out;
    V3 origin, direction;
    if (camera_rays::panoramaMode(lens) != 0) {
        const camera_rays::PanoramaRay p = camera_rays::panoramaRay(lens, eye, f, r, u, px / w, py / h);
        origin = p.origin;
        direction = p.direction;
    } else {
        const float x = px / w * 2 - 1, y = py / h * 2 - 1;
        const camera_rays::CameraRay ray = camera_rays::cameraRay(lens, eye, f, r, u, cam.lensScale, cam.aspect, x, y);
        origin = ray.origin;
        direction = ray.direction;
        out.gLength = camera_rays::length(camera_rays::pinholeDirection(f, r, u, cam.lensScale, cam.aspect, x, y));
    }
    direction = camera_rays::normalize(direction);
    out.ray.origin[0] = origin.x, out.ray.origin[1] = origin.y, out.ray.origin[2] = origin.z;
    out.ray.direction[0] = direction.x, out.ray.direction[1] = direction.y, out.ray.direction[2] = direction.z;
    out.ray.tMin = 0;
    out.ray.tMax = 1e30f;
    out.ray.instanceMask = 0xFF;
    return out;
}

V3 sunDirection(const Environment& env) {
    const float a = env.words[4] * 0.017453292f, e = env.words[5] * 0.017453292f;
    return {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
}

void trace(const SgpuDispatch* d, const SgpuGroupRange* g, bool shadows) {
    const auto c = sgpu_kernel::constants<FrameConstants>(binding(d, kConstants));
    const auto env = sgpu_kernel::constants<Environment>(binding(d, kEnvironment));
    const SgpuView* scene = binding(d, kScene);
    const SgpuView* movingScene = binding(d, kDynamicScene);
    const SgpuView* linear = binding(d, kLinear);
    const SgpuView* hits = binding(d, kHits);
    const SgpuView* tiles = binding(d, kTiles);
    const std::uint32_t width = c.camera.width, height = c.camera.height;
    const std::uint32_t flags = env.word(environment_offset::kKernelWord1);
    const std::uint32_t from = env.word(environment_offset::kKernelWord2), to = env.word(environment_offset::kKernelWord3);
    const camera_rays::LensWords lens = camera_rays::lensWordsFromEnvironment(env.words);
    const V3 sun = sunDirection(env);
    const float n = static_cast<float>(c.sampleCount > 0 ? c.sampleCount : 1);
    // Groups wholly outside the pixel range have nothing to trace.
    SgpuGroupRange range = *g;
    if (flags & kPixelRange) {
        const std::uint32_t gx = d->groupSize[0], gy = d->groupSize[1];
        range.begin[0] = range.begin[0] > cornerX(from) / gx ? range.begin[0] : cornerX(from) / gx;
        range.begin[1] = range.begin[1] > cornerY(from) / gy ? range.begin[1] : cornerY(from) / gy;
        range.end[0] = range.end[0] < (cornerX(to) + gx - 1) / gx ? range.end[0] : (cornerX(to) + gx - 1) / gx;
        range.end[1] = range.end[1] < (cornerY(to) + gy - 1) / gy ? range.end[1] : (cornerY(to) + gy - 1) / gy;
        if (range.begin[0] >= range.end[0] || range.begin[1] >= range.end[1]) return;
    }
    sgpu_kernel::forEachThread(d, &range, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= width || y >= height) return;
        if ((flags & kPixelRange) &&
            (x < cornerX(from) || y < cornerY(from) || x >= cornerX(to) || y >= cornerY(to)))
            return;
        if ((flags & kSkipStoppedTiles) &&
            sgpu_kernel::load<std::uint32_t>(tiles, (y / kTileSize) * tileGridWidth(width) + x / kTileSize) != 0)
            return;
        const std::uint64_t index = static_cast<std::uint64_t>(y) * width + x;

        // The cursor pixel also reports what lies under its centre.
        if (c.cursorPixel == packPixelCorner(x, y)) {
            const PixelRay centre = primaryRay(c, lens, x + 0.5f, y + 0.5f);
            SgpuHit hit{};
            CursorRecord record{0xFFFFFFFFu, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, -1.0f, {0, 0, 0}};
            if (closestHit(d, scene, movingScene, &centre.ray, &hit)) {
                record = {hit.instanceId, {hit.primitiveIndex, hit.geometryIndex, hit.instanceIndex}, hit.t / centre.gLength,
                          {0, 0, 0}};
            }
            storeBytes(hits, cursorRecordOffset(width, height), &record, sizeof record);
        }

        // One sample, placed inside the pixel by the frame's jitter.
        const PixelRay sample = primaryRay(c, lens, x + 0.5f + c.jitterX, y + 0.5f + c.jitterY);
        SgpuHit hit{};
        HitRecord record{-1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
        float s = 0;
        if (closestHit(d, scene, movingScene, &sample.ray, &hit)) {
            record = {hit.t / sample.gLength, hit.instanceId, hit.primitiveIndex, 0};
            s = 1.0f / (1.0f + hit.t);
            if (shadows) {
                SgpuRay toSun{};
                for (int k = 0; k < 3; ++k) toSun.origin[k] = sample.ray.origin[k] + sample.ray.direction[k] * hit.t;
                toSun.direction[0] = sun.x, toSun.direction[1] = sun.y, toSun.direction[2] = sun.z;
                toSun.tMin = 1e-3f * (hit.t > 1 ? hit.t : 1.0f);
                toSun.tMax = 1e30f;
                toSun.instanceMask = 0xFF;
                toSun.flags = SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH;
                if (d->host->occluded(scene, &toSun, nullptr, nullptr) ||
                    d->host->occluded(movingScene, &toSun, nullptr, nullptr)) {
                    record.word = 1;
                    s *= 0.5f;
                }
            }
        }
        sgpu_kernel::store(hits, index, record);
        LinearPixel v = sgpu_kernel::load<LinearPixel>(linear, index);
        for (int k = 0; k < 3; ++k) v.rgba[k] = n == 1 ? s : v.rgba[k] + (s - v.rgba[k]) / n;
        v.rgba[3] = 1.0f;
        sgpu_kernel::store(linear, index, v);
    });
}

}  // namespace

KERNEL void frame_trace(const SgpuDispatch* d, const SgpuGroupRange* g) { trace(d, g, false); }
KERNEL void frame_trace_shadow(const SgpuDispatch* d, const SgpuGroupRange* g) { trace(d, g, true); }
