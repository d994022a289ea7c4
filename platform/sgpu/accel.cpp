// Acceleration structures on Embree 3: builds, updates, copies and sizes (the
// ray queries are in accel_query.cpp).
//
// Prebuild sizes follow a fixed model, so that callers can size buffers before a
// build and accounting holds afterwards:
//   bottom level, T triangles and V vertices:
//     result  = align256(1024 + 128 T + 16 V), scratch = align256(4096 + 64 T),
//     update scratch = align256(4096 + 16 T)
//   top level, N instances:
//     result  = align256(1024 + 192 N), scratch = align256(4096 + 64 N),
//     update scratch = align256(4096 + 16 N)
// each multiplied by the device's size-model scale before the rounding (1 unless a
// test asks for more, so that small meshes reach the limits of large ones).
// The compacted size is what Embree really holds for the structure (measured
// through its memory monitor, rounded up to 256 bytes), never above the result size.

#include "platform/sgpu/accel.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/sgpu/accel_scene.h"
#include "platform/sgpu/device.h"
#include "platform/sgpu/resource.h"

namespace sgpu {

namespace {

// Embree memory a build on this thread allocated, while such a build runs.
thread_local std::int64_t* tlsBuildBytes = nullptr;

// Only deltas of the device total are read, by builds that hold every other build off; a
// build measured on its own thread counts on that thread alone, so that thousands of such
// builds side by side do not all update one shared counter.
bool monitor(void* user, ssize_t bytes, bool) {
    if (tlsBuildBytes) *tlsBuildBytes += bytes;
    else static_cast<RayDevice*>(user)->bytes.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

std::uint64_t align256(std::uint64_t v) { return (v + 255) & ~255ull; }

std::uint64_t scaled(std::uint64_t v, double scale) {
    if (scale == 1.0) return align256(v);
    double s = std::ceil(static_cast<double>(v) * scale);
    if (!(s < 9.0e18)) s = 9.0e18; // NaN and overflow stay representable
    if (s < 0) s = 0;
    return align256(static_cast<std::uint64_t>(s));
}

std::uint64_t triangleCount(const GeometryDesc& g) {
    return g.triangles.indexFormat == Format::UNKNOWN ? g.triangles.vertexCount / 3 : g.triangles.indexCount / 3;
}

const GeometryDesc& geometryAt(const BuildRaytracingAccelerationStructureInputs& in, std::uint32_t i) {
    return in.descsLayout == ElementsLayout::Array ? in.geometryDescs[i] : *in.geometryDescPointers[i];
}

} // namespace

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

RaytracingAccelerationStructurePrebuildInfo accelPrebuildInfo(const BuildRaytracingAccelerationStructureInputs& in,
                                                              double sizeScale) {
    RaytracingAccelerationStructurePrebuildInfo info;
    if (in.type == AccelerationStructureType::TopLevel) {
        std::uint64_t n = in.numDescs;
        info.resultDataMaxSizeInBytes = scaled(1024 + 192 * n, sizeScale);
        info.scratchDataSizeInBytes = scaled(4096 + 64 * n, sizeScale);
        info.updateScratchDataSizeInBytes = scaled(4096 + 16 * n, sizeScale);
        return info;
    }
    std::uint64_t t = 0, v = 0;
    for (std::uint32_t i = 0; i < in.numDescs; ++i) {
        const GeometryDesc& g = geometryAt(in, i);
        t += triangleCount(g);
        v += g.triangles.vertexCount;
    }
    info.resultDataMaxSizeInBytes = scaled(1024 + 128 * t + 16 * v, sizeScale);
    info.scratchDataSizeInBytes = scaled(4096 + 64 * t, sizeScale);
    info.updateScratchDataSizeInBytes = scaled(4096 + 16 * t, sizeScale);
    return info;
}

std::uint64_t AccelerationStructure::compactedSize() const {
    return std::min(resultSize_, align256(std::max<std::uint64_t>(256, scene_ ? scene_->embreeBytes : 0)));
}
std::uint64_t AccelerationStructure::embreeBytes() const { return scene_ ? scene_->embreeBytes : 0; }
std::uint32_t AccelerationStructure::primitiveCount() const { return scene_ ? scene_->primitives : 0; }

AccelScene::~AccelScene() {
    // The Embree scene goes first, so that each instance's own reference below is its
    // last one and the bottom level it names is freed on the thread that lets it go.
    if (scene) rtcReleaseScene(scene);
    for (RTCGeometry g : geometries) rtcReleaseGeometry(g);
    // A top level of many instances often holds the last references to as many bottom
    // levels (the scene it served is gone): their release is shared out over the threads.
    auto releaseInstance = [](Instance& i) {
        if (i.geometry) rtcReleaseGeometry(i.geometry);
        i.child.reset();
    };
    constexpr std::size_t kReleaseGrain = 256;
    if (instances.size() > kReleaseGrain)
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, instances.size(), kReleaseGrain),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t k = r.begin(); k < r.end(); ++k) releaseInstance(instances[k]);
                          });
    else
        for (Instance& i : instances) releaseInstance(i);
}

AccelerationStructure::~AccelerationStructure() {
    if (scene_) scene_->holders.fetch_sub(1, std::memory_order_acq_rel);
}

void AccelerationStructure::adopt(std::shared_ptr<AccelScene> scene) {
    if (scene_) scene_->holders.fetch_sub(1, std::memory_order_acq_rel);
    scene_ = std::move(scene);
    if (scene_) scene_->holders.fetch_add(1, std::memory_order_acq_rel);
}

bool AccelerationStructure::sharesScene() const {
    return scene_ && scene_->holders.load(std::memory_order_acquire) > 1;
}

bool AccelerationStructure::preferFastTrace() const {
    return scene_ && scene_->quality == RTC_BUILD_QUALITY_HIGH;
}

GeometryHostRanges findHostRanges(Device& device, const GeometryDesc& g) {
    const TrianglesGeometryDesc& t = g.triangles;
    GeometryHostRanges h;
    const std::uint64_t stride = t.vertexBuffer.strideInBytes;
    if (stride >= 12 && t.vertexCount > 0)
        h.vertices = device.hostRange(t.vertexBuffer.startAddress, (t.vertexCount - 1) * stride + 12);
    if (t.transform3x4) h.transform = device.hostRange(t.transform3x4, 48);
    if (t.indexFormat == Format::R16_UINT || t.indexFormat == Format::R32_UINT)
        h.indices = device.hostRange(t.indexBuffer, triangleCount(g) * 3 * (t.indexFormat == Format::R16_UINT ? 2 : 4));
    return h;
}

namespace {

// Runs body(begin, end) over [0, count): large counts in blocks over the threads of the
// calling context (a build measured on its own thread has one), small ones at once.
template <typename Body>
void inBlocks(std::size_t count, const Body& body) {
    constexpr std::size_t kBlock = std::size_t(1) << 18;
    if (count <= kBlock) {
        body(std::size_t(0), count);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kBlock),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// Copies one triangle geometry's vertices (transformed when asked) and indices into Embree buffers.
// `known`: the ranges found when the build was recorded; any range found missing then is
// looked for again.
bool fillTriangles(Device& device, const GeometryDesc& g, RTCGeometry geom, bool newBuffers, std::string* reason,
                   const GeometryHostRanges* known = nullptr) {
    const TrianglesGeometryDesc& t = g.triangles;
    const bool indexed = t.indexFormat == Format::R16_UINT || t.indexFormat == Format::R32_UINT;
    const GeometryHostRanges ranges =
        known && known->vertices && (!t.transform3x4 || known->transform) && (!indexed || known->indices)
            ? *known
            : findHostRanges(device, g);
    if (t.vertexFormat != Format::R32G32B32_FLOAT) {
        *reason = "vertices must be R32G32B32_FLOAT";
        return false;
    }
    std::uint64_t stride = t.vertexBuffer.strideInBytes;
    if (stride < 12 || t.vertexCount == 0) {
        *reason = "a geometry needs vertices with a stride of at least 12 bytes";
        return false;
    }
    const std::uint8_t* verts = ranges.vertices;
    if (!verts) {
        *reason = "the vertex range is not inside one buffer";
        return false;
    }
    float xf[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    if (t.transform3x4) {
        const std::uint8_t* p = ranges.transform;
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
    if (!t.transform3x4 && stride == 12) {
        inBlocks(t.vertexCount, [&](std::size_t begin, std::size_t end) {
            std::memcpy(vb + 3 * begin, verts + 12 * begin, 12 * (end - begin));
        });
    } else {
        for (std::uint32_t i = 0; i < t.vertexCount; ++i) {
            float v[3];
            std::memcpy(v, verts + i * stride, 12);
            for (int r = 0; r < 3; ++r)
                vb[3 * i + r] = t.transform3x4 ? xf[4 * r] * v[0] + xf[4 * r + 1] * v[1] + xf[4 * r + 2] * v[2] + xf[4 * r + 3]
                                               : v[r];
        }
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
    if (!indexed) {
        *reason = "indices must be R16_UINT or R32_UINT";
        return false;
    }
    const std::uint8_t* idx = ranges.indices;
    if (!idx) {
        *reason = "the index range is not inside one buffer";
        return false;
    }
    if (tris == 0) return true;
    // Copied with the largest index found on the way (loops without exits); the first index
    // past the end is looked for only when there is one.
    std::atomic<std::uint32_t> largestSeen{0};
    inBlocks(std::size_t(tris) * 3, [&](std::size_t begin, std::size_t end) {
        std::uint32_t largest = 0;
        if (isize == 4) {
            std::memcpy(ib + begin, idx + 4 * begin, 4 * (end - begin));
            for (std::size_t i = begin; i < end; ++i) largest = std::max(largest, ib[i]);
        } else {
            for (std::size_t i = begin; i < end; ++i) {
                std::uint16_t s;
                std::memcpy(&s, idx + 2 * i, 2);
                ib[i] = s;
                largest = std::max<std::uint32_t>(largest, s);
            }
        }
        std::uint32_t seen = largestSeen.load(std::memory_order_relaxed);
        while (largest > seen && !largestSeen.compare_exchange_weak(seen, largest, std::memory_order_relaxed)) {
        }
    });
    if (largestSeen.load() >= t.vertexCount) {
        for (std::uint32_t i = 0; i < tris * 3; ++i)
            if (ib[i] >= t.vertexCount) {
                *reason = "index " + std::to_string(ib[i]) + " is past the " + std::to_string(t.vertexCount) + " vertices";
                return false;
            }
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

// Whether Embree can trace through an instance with this row-major 3x4 transform. Rays enter
// an instance through the inverse of its linear part, and Embree refuses (asserts on) rays whose
// instance-space values leave its range. A transform that is not finite, whose linear part
// cannot be inverted, or whose forward or inverse values pass 1e15 (a vanishing scale axis,
// a far too large one) shows nothing a ray could hit: such an instance is kept inactive, as a
// device keeps an instance whose transform no ray can enter out of every trace.
bool traceableTransform(const float m[12]) {
    constexpr double kRange = 1e15;
    for (int k = 0; k < 12; ++k)
        if (!std::isfinite(m[k]) || std::fabs(m[k]) > kRange) return false;
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (det == 0.0 || !std::isfinite(det)) return false;
    const double inverse[9] = {e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
                               c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
    for (double v : inverse)
        if (!(std::fabs(v / det) <= kRange)) return false;
    return true;
}

// Speed of tracing against speed of building, as the flags ask. An updatable
// structure without a preference is built fast (its updates rebuild it); one that
// also prefers fast tracing keeps that preference.
RTCBuildQuality quality(AccelerationStructureBuildFlags f) {
    if (any(f & AccelerationStructureBuildFlags::PreferFastBuild)) return RTC_BUILD_QUALITY_LOW;
    if (any(f & AccelerationStructureBuildFlags::PreferFastTrace)) return RTC_BUILD_QUALITY_HIGH;
    if (any(f & AccelerationStructureBuildFlags::AllowUpdate)) return RTC_BUILD_QUALITY_LOW;
    return RTC_BUILD_QUALITY_MEDIUM;
}

// Non-opaque geometry carries the candidate filter; opaque geometry none.
void setOpacity(RTCGeometry geom, bool opaque) {
    rtcSetGeometryIntersectFilterFunction(geom, opaque ? nullptr : nonOpaqueFilterFunction);
    rtcSetGeometryOccludedFilterFunction(geom, opaque ? nullptr : nonOpaqueFilterFunction);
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

namespace {

// Instance records of a top level with the bottom level each names (null for address 0).
struct ResolvedInstances {
    std::vector<InstanceDesc> records;
    std::vector<std::shared_ptr<AccelerationStructure>> blas;
};

// Instances handled by one task of the parallel loops over a top level's records.
constexpr std::size_t kInstanceGrain = 256;

bool resolveInstances(Device& device, const BuildRaytracingAccelerationStructureInputs& in, ResolvedInstances* out,
                      std::string* reason) {
    if (!readInstances(device, in, &out->records, reason)) return false;
    const std::size_t count = out->records.size();
    out->blas.assign(count, nullptr);
    // The lookups only read the address map: tens of thousands of them share the threads,
    // each task looking up a block of addresses under one hold of the map's lock.
    // The lowest failing instance is the one named, as a loop in order would.
    std::atomic<std::size_t> firstBad{count};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kInstanceGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        GpuVirtualAddress addresses[kInstanceGrain];
        Ref<Resource> holders[kInstanceGrain];
        for (std::size_t block = r.begin(); block < r.end(); block += kInstanceGrain) {
            const std::size_t n = std::min(kInstanceGrain, r.end() - block);
            for (std::size_t k = 0; k < n; ++k) addresses[k] = out->records[block + k].accelerationStructure;
            device.resourcesAt(addresses, n, holders);
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t i = block + k;
                if (addresses[k] == 0) continue; // an inactive instance
                if (holders[k]) out->blas[i] = holders[k]->accelAtAddress(addresses[k]);
                holders[k].reset();
                if (!out->blas[i] || out->blas[i]->type() != AccelerationStructureType::BottomLevel) {
                    std::size_t seen = firstBad.load();
                    while (i < seen && !firstBad.compare_exchange_weak(seen, i)) {
                    }
                    return;
                }
            }
        }
    });
    if (firstBad.load() < count) {
        *reason = "instance " + std::to_string(firstBad.load()) + " names no bottom-level structure";
        return false;
    }
    return true;
}

// Writes instance i of a top level from its record: the Embree instance is made, pointed
// at another bottom level, or removed when the record names none or its transform cannot be
// traced (traceableTransform). Returns true for an
// instance made here, which the caller attaches to the scene under id i.
bool setInstance(RayDevice& rd, AccelScene& scene, std::uint32_t i, const InstanceDesc& record,
                 const std::shared_ptr<AccelerationStructure>& blas) {
    AccelScene::Instance& in = scene.instances[i];
    in.id = record.instanceId;
    in.contribution = record.instanceContributionToHitGroupIndex & 0xFFFFFFu;
    in.mask = static_cast<std::uint8_t>(record.instanceMask);
    in.flags = static_cast<std::uint8_t>(record.flags);
    std::memcpy(in.transform, &record.transform[0][0], sizeof in.transform);
    if (!invert3x3(in.transform, in.inverseLinear)) std::memset(in.inverseLinear, 0, sizeof in.inverseLinear);
    if (!blas || !traceableTransform(in.transform)) {
        if (in.geometry) {
            rtcDetachGeometry(scene.scene, i);
            rtcReleaseGeometry(in.geometry);
            in.geometry = nullptr;
        }
        in.child.reset();
        return false;
    }
    bool fresh = !in.geometry;
    if (fresh) in.geometry = rtcNewGeometry(rd.device, RTC_GEOMETRY_TYPE_INSTANCE);
    if (fresh || in.child != blas->scene()) rtcSetGeometryInstancedScene(in.geometry, blas->scene()->scene);
    in.child = blas->scene();
    rtcSetGeometryTransform(in.geometry, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, in.transform);
    rtcSetGeometryMask(in.geometry, in.mask);
    rtcCommitGeometry(in.geometry);
    return fresh;
}

void summariseInstances(AccelScene& scene) {
    scene.anyForceNonOpaque = false;
    scene.primitives = 0;
    for (const AccelScene::Instance& in : scene.instances) {
        if (in.flags & static_cast<std::uint8_t>(InstanceFlags::ForceNonOpaque)) scene.anyForceNonOpaque = true;
        if (in.geometry) ++scene.primitives;
    }
}

// Writes every instance of a top level from its records. Each instance has its own Embree
// geometry, and Embree lets threads make and commit geometries at once, so the instances
// are shared out over the threads of the calling context (one thread inside a build
// measured on its own thread). Errors are kept per thread: each task reads its own.
// New instances are attached afterwards on this thread in ascending id order: Embree keeps
// a scene's ids in one locked pool, where an id above the next free one first files every
// id below it as free, so attaching out of order from several threads costs far more than
// making the instances.
bool setInstances(RayDevice& rd, AccelScene& scene, const ResolvedInstances& instances) {
    std::atomic<bool> failed{false};
    std::vector<std::uint8_t> made(instances.records.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, instances.records.size(), kInstanceGrain),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          (void)rtcGetDeviceError(rd.device); // whatever an earlier task on this thread left
                          for (std::size_t i = r.begin(); i < r.end(); ++i)
                              made[i] = setInstance(rd, scene, static_cast<std::uint32_t>(i), instances.records[i],
                                                    instances.blas[i]);
                          if (rtcGetDeviceError(rd.device) != RTC_ERROR_NONE) failed = true;
                      });
    (void)rtcGetDeviceError(rd.device);
    for (std::size_t i = 0; i < made.size(); ++i)
        if (made[i]) rtcAttachGeometryByID(scene.scene, scene.instances[i].geometry, static_cast<std::uint32_t>(i));
    if (rtcGetDeviceError(rd.device) != RTC_ERROR_NONE) failed = true;
    summariseInstances(scene);
    return !failed.load();
}

} // namespace

std::shared_ptr<AccelerationStructure> AccelerationStructure::build(Device& device,
                                                                    const BuildRaytracingAccelerationStructureDesc& desc,
                                                                    std::uint64_t resultSize, std::string* reason,
                                                                    BuildMeasure measure, const GeometryHostRanges* known) {
    auto* rd = static_cast<RayDevice*>(device.rayDevice());
    if (!rd || !rd->device) {
        *reason = "Embree is not available";
        return nullptr;
    }
    const auto& in = desc.inputs;
    ResolvedInstances instances;
    if (in.type == AccelerationStructureType::TopLevel && !resolveInstances(device, in, &instances, reason)) return nullptr;

    auto scene = std::make_shared<AccelScene>();
    scene->owner = rd;
    scene->type = in.type;
    scene->flags = in.flags;
    scene->allowUpdate = any(in.flags & AccelerationStructureBuildFlags::AllowUpdate);
    scene->quality = quality(in.flags);
    auto body = [&]() -> bool {
        scene->scene = rtcNewScene(rd->device);
        // Every scene lets a query add its own filter (culling, first-hit identity).
        rtcSetSceneFlags(scene->scene, static_cast<RTCSceneFlags>(RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION |
                                                                  (scene->allowUpdate ? RTC_SCENE_FLAG_DYNAMIC : 0)));
        rtcSetSceneBuildQuality(scene->scene, scene->quality);
        if (in.type == AccelerationStructureType::BottomLevel) {
            for (std::uint32_t i = 0; i < in.numDescs; ++i) {
                const GeometryDesc& g = geometryAt(in, i);
                if (g.type != GeometryType::Triangles) {
                    *reason = "only triangle geometry exists here";
                    return false;
                }
                RTCGeometry geom = rtcNewGeometry(rd->device, RTC_GEOMETRY_TYPE_TRIANGLE);
                scene->geometries.push_back(geom);
                if (!fillTriangles(device, g, geom, true, reason, known ? known + i : nullptr)) return false;
                const bool opaque = (static_cast<std::uint32_t>(g.flags) & static_cast<std::uint32_t>(GeometryFlags::Opaque)) != 0;
                setOpacity(geom, opaque);
                rtcSetGeometryBuildQuality(geom, scene->allowUpdate ? RTC_BUILD_QUALITY_REFIT : scene->quality);
                rtcCommitGeometry(geom);
                rtcAttachGeometryByID(scene->scene, geom, i);
                scene->geometryOpaque.push_back(opaque ? 1 : 0);
                scene->vertexCounts.push_back(g.triangles.vertexCount);
                scene->triangleCounts.push_back(static_cast<std::uint32_t>(triangleCount(g)));
                scene->primitives += scene->triangleCounts.back();
            }
        } else {
            scene->instances.resize(instances.records.size());
            if (!setInstances(*rd, *scene, instances)) {
                *reason = "Embree failed to build the structure";
                return false;
            }
        }
        rtcCommitScene(scene->scene);
        if (rtcGetDeviceError(rd->device) != RTC_ERROR_NONE) {
            *reason = "Embree failed to build the structure";
            return false;
        }
        return true;
    };
    std::int64_t bytes = 0;
    if (measure == BuildMeasure::ThisThread) {
        // Alone in an arena of one thread, everything Embree allocates for this build is
        // allocated on this thread, while other builds run beside it.
        std::shared_lock<std::shared_mutex> lock(rd->buildMutex);
        tlsBuildBytes = &bytes;
        bool ok = false;
        // One such arena per thread, made once: small builds come by the thousand.
        static thread_local tbb::task_arena* solo = new tbb::task_arena(1, 1);
        solo->execute([&] { ok = body(); });
        tlsBuildBytes = nullptr;
        if (!ok) return nullptr;
    } else {
        std::unique_lock<std::shared_mutex> lock(rd->buildMutex);
        std::int64_t before = rd->bytes.load();
        if (!body()) return nullptr;
        bytes = rd->bytes.load() - before;
    }
    scene->embreeBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, bytes));
    auto as = std::make_shared<AccelerationStructure>();
    as->type_ = in.type;
    as->resultSize_ = resultSize;
    as->adopt(std::move(scene));
    return as;
}

bool AccelerationStructure::updatable(const AccelerationStructure& source, const BuildRaytracingAccelerationStructureDesc& desc,
                                      std::string* reason) {
    const AccelScene& s = *source.scene_;
    const auto& in = desc.inputs;
    if (!s.allowUpdate) {
        *reason = "the source structure was not built to allow updates";
        return false;
    }
    if (in.type != s.type) {
        *reason = "an update must keep the structure's level";
        return false;
    }
    if (in.type == AccelerationStructureType::BottomLevel) {
        if (in.numDescs != s.geometries.size()) {
            *reason = "an update must keep the geometry count";
            return false;
        }
        for (std::uint32_t i = 0; i < in.numDescs; ++i) {
            const GeometryDesc& g = geometryAt(in, i);
            if (g.triangles.vertexCount != s.vertexCounts[i] || triangleCount(g) != s.triangleCounts[i]) {
                *reason = "an update must keep vertex and triangle counts";
                return false;
            }
        }
    } else if (in.numDescs != s.instances.size()) {
        *reason = "an update must keep the instance count";
        return false;
    }
    return true;
}

std::shared_ptr<AccelerationStructure> AccelerationStructure::refit(Device& device,
                                                                    const std::shared_ptr<AccelerationStructure>& source,
                                                                    const BuildRaytracingAccelerationStructureDesc& desc,
                                                                    std::string* reason) {
    if (!updatable(*source, desc, reason)) return nullptr;
    AccelScene& s = *source->scene_;
    const auto& in = desc.inputs;
    if (in.type == AccelerationStructureType::BottomLevel) {
        std::unique_lock<std::shared_mutex> lock(s.owner->buildMutex);
        for (std::uint32_t i = 0; i < in.numDescs; ++i) {
            const GeometryDesc& g = geometryAt(in, i);
            if (!fillTriangles(device, g, s.geometries[i], false, reason)) return nullptr;
            const bool opaque = (static_cast<std::uint32_t>(g.flags) & static_cast<std::uint32_t>(GeometryFlags::Opaque)) != 0;
            if (opaque != (s.geometryOpaque[i] != 0)) setOpacity(s.geometries[i], opaque);
            s.geometryOpaque[i] = opaque ? 1 : 0;
            rtcCommitGeometry(s.geometries[i]);
        }
        rtcCommitScene(s.scene);
        return source;
    }
    // Every field of the new records counts, bottom levels included; nothing changes
    // until all of them resolve.
    ResolvedInstances instances;
    if (!resolveInstances(device, in, &instances, reason)) return nullptr;
    std::unique_lock<std::shared_mutex> lock(s.owner->buildMutex);
    setInstances(*s.owner, s, instances);
    rtcCommitScene(s.scene);
    return source;
}

std::shared_ptr<AccelerationStructure> AccelerationStructure::copy(AccelerationStructureCopyMode mode) const {
    auto as = std::make_shared<AccelerationStructure>();
    as->type_ = type_;
    as->adopt(scene_);
    as->resultSize_ = mode == AccelerationStructureCopyMode::Compact ? compactedSize() : resultSize_;
    return as;
}

} // namespace sgpu
