// Acceleration structures on Embree 3.
//
// Prebuild sizes follow a fixed model, so that callers can size buffers before a
// build and accounting holds afterwards:
//   bottom level, T triangles and V vertices:
//     result  = align256(1024 + 128 T + 16 V), scratch = align256(4096 + 64 T),
//     update scratch = align256(4096 + 16 T)
//   top level, N instances:
//     result  = align256(1024 + 192 N), scratch = align256(4096 + 64 N),
//     update scratch = align256(4096 + 16 N)
// The compacted size is what Embree really holds for the structure (measured
// through its memory monitor, rounded up to 256 bytes), never above the result size.

#include "platform/sgpu/accel.h"

#include <embree3/rtcore.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/sgpu/device.h"
#include "platform/sgpu/resource.h"

namespace sgpu {

namespace {

struct RayDevice {
    RTCDevice device = nullptr;
    std::atomic<std::int64_t> bytes{0};
    std::mutex buildMutex; // builds measure Embree's memory one at a time
};

bool monitor(void* user, ssize_t bytes, bool) {
    static_cast<RayDevice*>(user)->bytes.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

std::uint64_t align256(std::uint64_t v) { return (v + 255) & ~255ull; }

std::uint64_t triangleCount(const GeometryDesc& g) {
    return g.triangles.indexFormat == Format::UNKNOWN ? g.triangles.vertexCount / 3 : g.triangles.indexCount / 3;
}

const GeometryDesc& geometryAt(const BuildRaytracingAccelerationStructureInputs& in, std::uint32_t i) {
    return in.descsLayout == ElementsLayout::Array ? in.geometryDescs[i] : *in.geometryDescPointers[i];
}

} // namespace

struct AccelScene {
    RayDevice* owner = nullptr;
    RTCScene scene = nullptr;
    AccelerationStructureType type = AccelerationStructureType::BottomLevel;
    bool allowUpdate = false;
    std::uint64_t embreeBytes = 0;
    std::uint32_t primitives = 0;
    // Bottom level: geometries and their sizes, for refits.
    std::vector<RTCGeometry> geometries;
    std::vector<std::uint32_t> vertexCounts, triangleCounts;
    // Top level: what each instance record said.
    std::vector<std::uint32_t> instanceIds;
    std::vector<std::uint8_t> instanceFlags;
    std::vector<float> inverseLinear; // 9 per instance: object-from-world, for front-face tests
    std::vector<std::shared_ptr<AccelScene>> children;

    ~AccelScene() {
        for (RTCGeometry g : geometries) rtcReleaseGeometry(g);
        if (scene) rtcReleaseScene(scene);
    }
};

void* createRayDevice() {
    auto* d = new RayDevice();
    d->device = rtcNewDevice(nullptr);
    if (d->device) rtcSetDeviceMemoryMonitorFunction(d->device, monitor, d);
    return d;
}

void releaseRayDevice(void* device) {
    auto* d = static_cast<RayDevice*>(device);
    if (!d) return;
    if (d->device) rtcReleaseDevice(d->device);
    delete d;
}

RaytracingAccelerationStructurePrebuildInfo accelPrebuildInfo(const BuildRaytracingAccelerationStructureInputs& in) {
    RaytracingAccelerationStructurePrebuildInfo info;
    if (in.type == AccelerationStructureType::TopLevel) {
        std::uint64_t n = in.numDescs;
        info.resultDataMaxSizeInBytes = align256(1024 + 192 * n);
        info.scratchDataSizeInBytes = align256(4096 + 64 * n);
        info.updateScratchDataSizeInBytes = align256(4096 + 16 * n);
        return info;
    }
    std::uint64_t t = 0, v = 0;
    for (std::uint32_t i = 0; i < in.numDescs; ++i) {
        const GeometryDesc& g = geometryAt(in, i);
        t += triangleCount(g);
        v += g.triangles.vertexCount;
    }
    info.resultDataMaxSizeInBytes = align256(1024 + 128 * t + 16 * v);
    info.scratchDataSizeInBytes = align256(4096 + 64 * t);
    info.updateScratchDataSizeInBytes = align256(4096 + 16 * t);
    return info;
}

std::uint64_t AccelerationStructure::compactedSize() const {
    return std::min(resultSize_, align256(std::max<std::uint64_t>(256, scene_ ? scene_->embreeBytes : 0)));
}
std::uint64_t AccelerationStructure::embreeBytes() const { return scene_ ? scene_->embreeBytes : 0; }
std::uint32_t AccelerationStructure::primitiveCount() const { return scene_ ? scene_->primitives : 0; }

namespace {

// Copies one triangle geometry's vertices (transformed when asked) and indices into Embree buffers.
bool fillTriangles(Device& device, const GeometryDesc& g, RTCGeometry geom, bool newBuffers, std::string* reason) {
    const TrianglesGeometryDesc& t = g.triangles;
    if (t.vertexFormat != Format::R32G32B32_FLOAT) {
        *reason = "vertices must be R32G32B32_FLOAT";
        return false;
    }
    std::uint64_t stride = t.vertexBuffer.strideInBytes;
    if (stride < 12 || t.vertexCount == 0) {
        *reason = "a geometry needs vertices with a stride of at least 12 bytes";
        return false;
    }
    const std::uint8_t* verts = device.hostRange(t.vertexBuffer.startAddress, (t.vertexCount - 1) * stride + 12);
    if (!verts) {
        *reason = "the vertex range is not inside one buffer";
        return false;
    }
    float xf[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    if (t.transform3x4) {
        const std::uint8_t* p = device.hostRange(t.transform3x4, 48);
        if (!p) {
            *reason = "the transform is not inside a buffer";
            return false;
        }
        std::memcpy(xf, p, 48);
    }
    auto* vb = static_cast<float*>(
        newBuffers ? rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, t.vertexCount)
                   : rtcGetGeometryBufferData(geom, RTC_BUFFER_TYPE_VERTEX, 0));
    if (!vb) {
        *reason = "Embree could not allocate the vertex buffer";
        return false;
    }
    for (std::uint32_t i = 0; i < t.vertexCount; ++i) {
        float v[3];
        std::memcpy(v, verts + i * stride, 12);
        for (int r = 0; r < 3; ++r)
            vb[3 * i + r] = t.transform3x4 ? xf[4 * r] * v[0] + xf[4 * r + 1] * v[1] + xf[4 * r + 2] * v[2] + xf[4 * r + 3]
                                           : v[r];
    }
    if (!newBuffers) {
        rtcUpdateGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0);
        return true;
    }
    std::uint32_t tris = static_cast<std::uint32_t>(triangleCount(g));
    auto* ib = static_cast<std::uint32_t*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, tris));
    if (!ib && tris) {
        *reason = "Embree could not allocate the index buffer";
        return false;
    }
    if (t.indexFormat == Format::UNKNOWN) {
        for (std::uint32_t i = 0; i < tris * 3; ++i) ib[i] = i;
        return true;
    }
    std::uint32_t isize = t.indexFormat == Format::R16_UINT ? 2 : 4;
    if (t.indexFormat != Format::R16_UINT && t.indexFormat != Format::R32_UINT) {
        *reason = "indices must be R16_UINT or R32_UINT";
        return false;
    }
    const std::uint8_t* idx = device.hostRange(t.indexBuffer, static_cast<std::uint64_t>(tris) * 3 * isize);
    if (!idx) {
        *reason = "the index range is not inside one buffer";
        return false;
    }
    for (std::uint32_t i = 0; i < tris * 3; ++i) {
        std::uint32_t v = 0;
        if (isize == 2) {
            std::uint16_t s;
            std::memcpy(&s, idx + 2 * i, 2);
            v = s;
        } else {
            std::memcpy(&v, idx + 4 * i, 4);
        }
        if (v >= t.vertexCount) {
            *reason = "index " + std::to_string(v) + " is past the " + std::to_string(t.vertexCount) + " vertices";
            return false;
        }
        ib[i] = v;
    }
    return true;
}

bool invert3x3(const float m[12], float out[9]) {
    // m is row-major 3x4; invert the linear 3x3 part.
    float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (det == 0.0f || !std::isfinite(det)) return false;
    float s = 1.0f / det;
    float r[9] = {(e * i - f * h) * s, (c * h - b * i) * s, (b * f - c * e) * s,
                  (f * g - d * i) * s, (a * i - c * g) * s, (c * d - a * f) * s,
                  (d * h - e * g) * s, (b * g - a * h) * s, (a * e - b * d) * s};
    std::memcpy(out, r, sizeof r);
    return true;
}

RTCBuildQuality quality(AccelerationStructureBuildFlags f) {
    if (any(f & AccelerationStructureBuildFlags::PreferFastBuild)) return RTC_BUILD_QUALITY_LOW;
    if (any(f & AccelerationStructureBuildFlags::PreferFastTrace)) return RTC_BUILD_QUALITY_HIGH;
    return RTC_BUILD_QUALITY_MEDIUM;
}

} // namespace

// Reads the instance records of a top-level build (array, or array of addresses).
static bool readInstances(Device& device, const BuildRaytracingAccelerationStructureInputs& in,
                          std::vector<InstanceDesc>* out, std::string* reason) {
    out->resize(in.numDescs);
    if (in.numDescs == 0) return true;
    if (in.descsLayout == ElementsLayout::Array) {
        if (in.instanceDescs % kRaytracingInstanceDescsByteAlignment) {
            *reason = "instance records must be 16-byte aligned";
            return false;
        }
        const std::uint8_t* p = device.hostRange(in.instanceDescs, 64ull * in.numDescs);
        if (!p) {
            *reason = "the instance records are not inside one buffer";
            return false;
        }
        std::memcpy(out->data(), p, 64ull * in.numDescs);
        return true;
    }
    const std::uint8_t* p = device.hostRange(in.instanceDescs, 8ull * in.numDescs);
    if (!p) {
        *reason = "the instance addresses are not inside one buffer";
        return false;
    }
    for (std::uint32_t i = 0; i < in.numDescs; ++i) {
        GpuVirtualAddress va;
        std::memcpy(&va, p + 8ull * i, 8);
        const std::uint8_t* rec = device.hostRange(va, 64);
        if (!rec) {
            *reason = "instance record " + std::to_string(i) + " is not inside a buffer";
            return false;
        }
        std::memcpy(&(*out)[i], rec, 64);
    }
    return true;
}

std::shared_ptr<AccelerationStructure> resolveAccel(Device& device, GpuVirtualAddress va);

std::shared_ptr<AccelerationStructure> AccelerationStructure::build(Device& device,
                                                                    const BuildRaytracingAccelerationStructureDesc& desc,
                                                                    std::uint64_t resultCapacity, std::string* reason) {
    auto* rd = static_cast<RayDevice*>(device.rayDevice());
    if (!rd || !rd->device) {
        *reason = "Embree is not available";
        return nullptr;
    }
    const auto& in = desc.inputs;
    std::lock_guard<std::mutex> lock(rd->buildMutex);
    std::int64_t before = rd->bytes.load();
    auto scene = std::make_shared<AccelScene>();
    scene->owner = rd;
    scene->type = in.type;
    scene->allowUpdate = any(in.flags & AccelerationStructureBuildFlags::AllowUpdate);
    scene->scene = rtcNewScene(rd->device);
    rtcSetSceneFlags(scene->scene, scene->allowUpdate ? RTC_SCENE_FLAG_DYNAMIC : RTC_SCENE_FLAG_NONE);
    rtcSetSceneBuildQuality(scene->scene, scene->allowUpdate ? RTC_BUILD_QUALITY_LOW : quality(in.flags));
    if (in.type == AccelerationStructureType::BottomLevel) {
        for (std::uint32_t i = 0; i < in.numDescs; ++i) {
            const GeometryDesc& g = geometryAt(in, i);
            if (g.type != GeometryType::Triangles) {
                *reason = "only triangle geometry exists here";
                return nullptr;
            }
            RTCGeometry geom = rtcNewGeometry(rd->device, RTC_GEOMETRY_TYPE_TRIANGLE);
            scene->geometries.push_back(geom);
            if (!fillTriangles(device, g, geom, true, reason)) return nullptr;
            rtcSetGeometryBuildQuality(geom, scene->allowUpdate ? RTC_BUILD_QUALITY_REFIT : quality(in.flags));
            rtcCommitGeometry(geom);
            rtcAttachGeometryByID(scene->scene, geom, i);
            scene->vertexCounts.push_back(g.triangles.vertexCount);
            scene->triangleCounts.push_back(static_cast<std::uint32_t>(triangleCount(g)));
            scene->primitives += scene->triangleCounts.back();
        }
    } else {
        std::vector<InstanceDesc> instances;
        if (!readInstances(device, in, &instances, reason)) return nullptr;
        scene->instanceIds.resize(instances.size());
        scene->instanceFlags.resize(instances.size());
        scene->inverseLinear.assign(instances.size() * 9, 0.0f);
        for (std::uint32_t i = 0; i < instances.size(); ++i) {
            const InstanceDesc& inst = instances[i];
            scene->instanceIds[i] = inst.instanceId;
            scene->instanceFlags[i] = static_cast<std::uint8_t>(inst.flags);
            if (inst.accelerationStructure == 0) continue; // an inactive instance
            std::shared_ptr<AccelerationStructure> blas = resolveAccel(device, inst.accelerationStructure);
            if (!blas || blas->type() != AccelerationStructureType::BottomLevel) {
                *reason = "instance " + std::to_string(i) + " names no bottom-level structure";
                return nullptr;
            }
            RTCGeometry geom = rtcNewGeometry(rd->device, RTC_GEOMETRY_TYPE_INSTANCE);
            scene->geometries.push_back(geom);
            rtcSetGeometryInstancedScene(geom, blas->scene()->scene);
            rtcSetGeometryTransform(geom, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &inst.transform[0][0]);
            rtcSetGeometryMask(geom, inst.instanceMask);
            invert3x3(&inst.transform[0][0], &scene->inverseLinear[9 * i]);
            rtcCommitGeometry(geom);
            rtcAttachGeometryByID(scene->scene, geom, i);
            scene->children.push_back(blas->scene());
            ++scene->primitives;
        }
    }
    rtcCommitScene(scene->scene);
    if (rtcGetDeviceError(rd->device) != RTC_ERROR_NONE) {
        *reason = "Embree failed to build the structure";
        return nullptr;
    }
    scene->embreeBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, rd->bytes.load() - before));
    auto as = std::make_shared<AccelerationStructure>();
    as->type_ = in.type;
    as->resultSize_ = resultCapacity;
    as->scene_ = std::move(scene);
    return as;
}

std::shared_ptr<AccelerationStructure> AccelerationStructure::refit(Device& device,
                                                                    const std::shared_ptr<AccelerationStructure>& source,
                                                                    const BuildRaytracingAccelerationStructureDesc& desc,
                                                                    std::string* reason) {
    AccelScene& s = *source->scene_;
    const auto& in = desc.inputs;
    if (!s.allowUpdate) {
        *reason = "the source structure was not built to allow updates";
        return nullptr;
    }
    if (in.type != s.type) {
        *reason = "an update must keep the structure's level";
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(s.owner->buildMutex);
    if (in.type == AccelerationStructureType::BottomLevel) {
        if (in.numDescs != s.geometries.size()) {
            *reason = "an update must keep the geometry count";
            return nullptr;
        }
        for (std::uint32_t i = 0; i < in.numDescs; ++i) {
            const GeometryDesc& g = geometryAt(in, i);
            if (g.triangles.vertexCount != s.vertexCounts[i] || triangleCount(g) != s.triangleCounts[i]) {
                *reason = "an update must keep vertex and triangle counts";
                return nullptr;
            }
            if (!fillTriangles(device, g, s.geometries[i], false, reason)) return nullptr;
            rtcCommitGeometry(s.geometries[i]);
        }
    } else {
        std::vector<InstanceDesc> instances;
        if (!readInstances(device, in, &instances, reason)) return nullptr;
        if (instances.size() != s.instanceIds.size()) {
            *reason = "an update must keep the instance count";
            return nullptr;
        }
        // Instances keep their structures; transforms, masks, ids and flags may change.
        std::size_t g = 0;
        for (std::uint32_t i = 0; i < instances.size(); ++i) {
            const InstanceDesc& inst = instances[i];
            s.instanceIds[i] = inst.instanceId;
            s.instanceFlags[i] = static_cast<std::uint8_t>(inst.flags);
            RTCGeometry geom = rtcGetGeometry(s.scene, i);
            if (!geom) continue;
            rtcSetGeometryTransform(geom, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &inst.transform[0][0]);
            rtcSetGeometryMask(geom, inst.instanceMask);
            invert3x3(&inst.transform[0][0], &s.inverseLinear[9 * i]);
            rtcCommitGeometry(geom);
            ++g;
        }
    }
    rtcCommitScene(s.scene);
    return source;
}

std::shared_ptr<AccelerationStructure> AccelerationStructure::copy(AccelerationStructureCopyMode mode) const {
    auto as = std::make_shared<AccelerationStructure>();
    as->type_ = type_;
    as->scene_ = scene_;
    as->resultSize_ = mode == AccelerationStructureCopyMode::Compact ? compactedSize() : resultSize_;
    return as;
}

int AccelerationStructure::trace(const SgpuRay& ray, SgpuHit* hit) const {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRayHit rh;
    rh.ray.org_x = ray.origin[0];
    rh.ray.org_y = ray.origin[1];
    rh.ray.org_z = ray.origin[2];
    rh.ray.tnear = ray.tMin;
    rh.ray.dir_x = ray.direction[0];
    rh.ray.dir_y = ray.direction[1];
    rh.ray.dir_z = ray.direction[2];
    rh.ray.time = 0.0f;
    rh.ray.tfar = ray.tMax;
    rh.ray.mask = ray.instanceMask;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    if (ray.flags & SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH) {
        // The first hit ends the search: report the ray as blocked at its end.
        RTCRay r = rh.ray;
        rtcOccluded1(scene_->scene, &ctx, &r);
        if (r.tfar >= 0.0f) return 0;
        if (hit) *hit = SgpuHit{};
        return 1;
    }
    rtcIntersect1(scene_->scene, &ctx, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return 0;
    if (!hit) return 1;
    hit->t = rh.ray.tfar;
    hit->u = rh.hit.u;
    hit->v = rh.hit.v;
    hit->geometryIndex = rh.hit.geomID;
    hit->primitiveIndex = rh.hit.primID;
    hit->normal[0] = rh.hit.Ng_x;
    hit->normal[1] = rh.hit.Ng_y;
    hit->normal[2] = rh.hit.Ng_z;
    float d[3] = {ray.direction[0], ray.direction[1], ray.direction[2]};
    bool ccw = false;
    std::uint32_t inst = rh.hit.instID[0];
    if (inst != RTC_INVALID_GEOMETRY_ID && inst < scene_->instanceIds.size()) {
        hit->instanceIndex = inst;
        hit->instanceId = scene_->instanceIds[inst];
        ccw = scene_->instanceFlags[inst] & static_cast<std::uint8_t>(InstanceFlags::TriangleFrontCounterclockwise);
        const float* m = &scene_->inverseLinear[9 * inst];
        float o[3] = {m[0] * d[0] + m[1] * d[1] + m[2] * d[2], m[3] * d[0] + m[4] * d[1] + m[5] * d[2],
                      m[6] * d[0] + m[7] * d[1] + m[8] * d[2]};
        std::memcpy(d, o, sizeof o);
    } else {
        hit->instanceIndex = ~0u;
        hit->instanceId = ~0u;
    }
    // Front faces are those whose vertices appear clockwise from the ray's origin.
    bool clockwise = hit->normal[0] * d[0] + hit->normal[1] * d[1] + hit->normal[2] * d[2] > 0.0f;
    hit->frontFace = clockwise != ccw ? 1u : 0u;
    return 1;
}

int AccelerationStructure::occluded(const SgpuRay& ray) const {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRay r;
    r.org_x = ray.origin[0];
    r.org_y = ray.origin[1];
    r.org_z = ray.origin[2];
    r.tnear = ray.tMin;
    r.dir_x = ray.direction[0];
    r.dir_y = ray.direction[1];
    r.dir_z = ray.direction[2];
    r.time = 0.0f;
    r.tfar = ray.tMax;
    r.mask = ray.instanceMask;
    r.id = 0;
    r.flags = 0;
    rtcOccluded1(scene_->scene, &ctx, &r);
    return r.tfar < 0.0f ? 1 : 0;
}

} // namespace sgpu
