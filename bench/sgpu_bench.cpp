// Software GPU device figures: ray queries through a kernel against direct Embree
// calls on the same scene and rays, by class of rays; dispatch overhead; memory.
//
// Prints:
//   RAYQUERY class=camera|shadow|incoherent|replay sgpu_mrays=… sgpu_single_mrays=… batch_gain=…
//            embree_mrays=… embree_mode=… ratio=… rays=… threads=…
//     sgpu_mrays: the batched queries (coherent hint for camera and shadow rays, incoherent
//     for the rest); sgpu_single_mrays: one query per ray; batch_gain: their ratio;
//     embree_mrays: Embree's best mode for the class at the same thread count, which
//     embree_mode names (embree_single_mrays: its single rays); ratio: sgpu_mrays / embree_mrays.
//   DISPATCH empty_us=… groups=… single_list_us=…
//   MEMORY embree_bvh_bytes_per_triangle=… buffer_bytes=… charged_bytes=…
//   SAMPLE mode=bilinear_coherent ns=… samples=… rounds=…
//   SAMPLE mode=random ns=… plain_ns=… ratio=… samples=… rounds=…
//   SAMPLE mode=random_independent ns=… plain_ns=… ratio=… samples=… rounds=…
// The SAMPLE figures are per sample on one thread: inline bilinear samples of an RGBA8
// texture of 4096x4096 through a kernel, against a plain inline texel read at the same
// scattered coordinates in the same run. "random" chains the samples (each coordinate is
// hashed from the value the previous sample read, as a path's hit points follow each
// other), so it weighs one sample's latency; "random_independent" lets the processor
// overlap many samples, where a bilinear footprint's two rows cost two cache lines. The
// filtered and plain runs of a line alternate for `--repeat N` rounds (default 8) and each
// keeps its fastest round.
//
// Camera rays, sun shadows and the replay run over an interior (walls and boxes with two
// detailed objects); incoherent rays over a ring of eight spheres of a million triangles.
// The replay class traces a ray log: by default one recorded here from a diffuse bounce
// tracer of the interior (camera rays, three bounces, a shadow ray per hit, wavefront
// order); `--ray-log FILE` replays a log file instead ("HRAYLOG1", a u64 count, then per
// ray a u32 kind (0 closest, 1 any hit) and a 40-byte ray record). `--class NAME` measures
// one class only; `--threads N` runs both sides on N threads (default: all); `--repeat N`
// sets the rounds of the SAMPLE lines.

#include <embree3/rtcore.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "kernels/test/sgpu_test_kernels.h"
#include "platform/sgpu/accel.h"
#include "platform/sgpu/commands.h"
#include "platform/sgpu/sgpu.h"

using namespace sgpu;
using sgpu_test_kernels::TraceRecord;

namespace {

using Clock = std::chrono::steady_clock;

// Measures ray queries run by a kernel on the software device against direct Embree calls, then
// texture samples, empty dispatches and memory. main builds each scene from one set of meshes and
// instance records, through Bench for the device and through embreeScene for Embree, and hands the
// ray sets to measureClass, which times both sides in turn. All device work goes through Bench's
// single command list: callers record into it, then submit, which waits for the work and resets
// the list. Device ray sets and parts only point at the scenes and ray vectors, so those must
// outlive the measurement.
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
// Two decimals for the printed figures: 12.3456 becomes 1234.56, rounds to 1235 and returns as
// 12.35.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "sgpu_bench: %s: %s\n", what.c_str(), lastFailure().c_str());
    std::exit(1);
}
// The text in what names the failing step in the message that die prints before it exits with
// status 1.
void check(HRESULT r, const char* what) {
    if (failed(r)) die(what);
}

// --- Geometry --------------------------------------------------------------------------

struct Mesh {
    // Three floats per vertex, tightly packed: both sides read them with a stride of 12 bytes.
    std::vector<float> vertices;
    // Three per triangle, and they count vertices, not floats; a corner's x is at vertices[3 *
    // index].
    std::vector<std::uint32_t> indices;
    std::uint32_t triangles() const { return static_cast<std::uint32_t>(indices.size() / 3); }
};

// A bumpy sphere of about a million triangles.
Mesh sphere(std::uint32_t rings, std::uint32_t segments) {
    Mesh m;
    // Gives rings + 1 rows of segments vertices, the two pole rows included. sphere(500, 1000) has
    // 501,000 vertices and 2 * 500 * 1000 = 1,000,000 triangles; sphere(200, 400) has 160,000.
    for (std::uint32_t r = 0; r <= rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            double th = M_PI * r / rings, ph = 2 * M_PI * s / segments;
            // The radius stays between 0.95 and 1.05. The factor 23 is a whole number, so the
            // bumps meet where the last segment joins the first.
            double rad = 1.0 + 0.05 * std::sin(17 * th) * std::cos(23 * ph);
            m.vertices.push_back(static_cast<float>(rad * std::sin(th) * std::cos(ph)));
            m.vertices.push_back(static_cast<float>(rad * std::cos(th)));
            m.vertices.push_back(static_cast<float>(rad * std::sin(th) * std::sin(ph)));
        }
    for (std::uint32_t r = 0; r < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            // The modulo closes the seam without a duplicate column: with 1000 segments, the
            // neighbour of s = 999 is s = 0 of the same row.
            std::uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
            std::uint32_t c = a + segments, d = b + segments;
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    return m;
}

// Appends four vertices of its own, shared with no other quad, and splits the quad along a-c. The
// corners must go round the outline in order, or the two triangles would not cover it.
void addQuad(Mesh* m, const float a[3], const float b[3], const float c[3], const float d[3]) {
    // Taken before the vertices are appended, so that base is the index of the first new one.
    std::uint32_t base = static_cast<std::uint32_t>(m->vertices.size() / 3);
    for (const float* p : {a, b, c, d}) m->vertices.insert(m->vertices.end(), p, p + 3);
    m->indices.insert(m->indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// A small room open to the sky: floor, three walls and two boxes, 4 units across.
Mesh room() {
    Mesh m;
    auto box = [&](float x0, float y0, float z0, float x1, float y1, float z1) {
        // Corners 0 to 3 lie on the z0 side, and 4 to 7 repeat them at z1; the face table below
        // relies on this numbering.
        const float p[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                               {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
        const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
        for (const auto& f : faces) addQuad(&m, p[f[0]], p[f[1]], p[f[2]], p[f[3]]);
    };
    // The floor runs from -2 to 2 and the walls are 4 high. The side at z = 2 stays open, and the
    // camera at z = 7.5 looks in through it.
    const float s = 2.0f;
    const float floor[4][3] = {{-s, 0, -s}, {s, 0, -s}, {s, 0, s}, {-s, 0, s}};
    const float back[4][3] = {{-s, 0, -s}, {-s, 2 * s, -s}, {s, 2 * s, -s}, {s, 0, -s}};
    const float left[4][3] = {{-s, 0, -s}, {-s, 0, s}, {-s, 2 * s, s}, {-s, 2 * s, -s}};
    const float right[4][3] = {{s, 0, -s}, {s, 2 * s, -s}, {s, 2 * s, s}, {s, 0, s}};
    for (const auto* q : {floor, back, left, right}) addQuad(&m, q[0], q[1], q[2], q[3]);
    box(-1.3f, 0.0f, -1.2f, -0.2f, 2.2f, -0.1f);
    box(0.3f, 0.0f, 0.1f, 1.3f, 1.0f, 1.1f);
    return m;
}

// --- The device side ---------------------------------------------------------------------

struct Bench {
    Ref<Device> device;
    Ref<CommandQueue> queue;
    Ref<CommandAllocator> allocator;
    Ref<CommandList> list;
    Ref<Fence> fence;
    // The last value signalled on the fence. Each submit raises it by one, so its wait cannot be
    // met by an earlier submission.
    std::uint64_t value = 0;
    // Shared by the ray tracing and the empty kernel. A pipeline made by kernel() carries this
    // signature, so the same one is set on the list before a dispatch.
    Ref<RootSignature> rs;

    void init(int threads) {
        DeviceSettings s;
        s.kernelFolder = HALCYTE_KERNEL_BUILD_DIR;
        s.dispatchThreads = threads;
        // Comes before createDevice, so that the settings with the kernel folder and thread count
        // are in place when the device is made.
        setDefaultDeviceSettings(s);
        check(createDevice(nullptr, FeatureLevel::Level12_0, device.put()), "device");
        check(device->createCommandQueue({}, queue.put()), "queue");
        check(device->createCommandAllocator(CommandListType::Direct, allocator.put()), "allocator");
        check(device->createCommandList(0, CommandListType::Direct, allocator.get(), nullptr, list.put()), "list");
        check(device->createFence(0, FenceFlags::None, fence.put()), "fence");
        RootSignatureDesc d;
        RootParameter constants, uav, srv, accel;
        constants.parameterType = RootParameterType::Constants32Bit;
        constants.num32BitValues = 4;
        uav.parameterType = RootParameterType::Uav;
        srv.parameterType = RootParameterType::Srv;
        accel.parameterType = RootParameterType::Srv;
        accel.shaderRegister = 2;
        // The position in this list is the root index that DeviceRays::trace binds by: 0 the
        // constants, 1 the output records, 2 the rays, 3 the top level. Reordering it means
        // changing the trace calls too.
        d.parameters = {constants, uav, srv, accel};
        Ref<Blob> blob;
        check(serializeRootSignature(d, RootSignatureVersion::V1_0, blob.put(), nullptr), "root signature");
        check(device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), rs.put()), "root signature");
    }

    // Set uav for buffers that a kernel or a structure build writes; upload buffers are filled by
    // the processor and go without it.
    Ref<Resource> buffer(std::uint64_t size, HeapType heap, ResourceStates state, bool uav) {
        HeapProperties p;
        p.type = heap;
        Ref<Resource> r;
        check(device->createCommittedResource(p, HeapFlags::None,
                                              ResourceDesc::buffer(size, uav ? ResourceFlags::AllowUnorderedAccess : ResourceFlags::None),
                                              state, nullptr, r.put()),
              "buffer");
        return r;
    }
    Ref<Resource> upload(const void* data, std::uint64_t size) {
        // An empty set still gets a buffer of 4 bytes, so a resource of size zero is not
        // requested; the copy below then moves nothing.
        Ref<Resource> r = buffer(std::max<std::uint64_t>(size, 4), HeapType::Upload, ResourceStates::GenericRead, false);
        std::memcpy(r->data(), data, size);
        return r;
    }
    // Runs what has been recorded and returns once it is finished, so callers may free buffers the
    // commands used and may read a clock right after. The list comes back open but empty:
    // pipeline, root signature and bindings have to be set again for the next dispatch.
    void submit() {
        check(list->close(), "close");
        CommandList* l[] = {list.get()};
        queue->executeCommandLists(1, l);
        check(queue->signal(fence.get(), ++value), "signal");
        // With no event given, the call itself waits for the fence. It has to come before the
        // allocator's reset, which reclaims the memory of the recorded commands.
        check(fence->setEventOnCompletion(value, nullptr), "wait");
        check(allocator->reset(), "allocator reset");
        check(list->reset(allocator.get(), nullptr), "list reset");
    }
    Ref<PipelineState> kernel(const char* file) {
        std::ifstream in(std::string(HALCYTE_KERNEL_BUILD_DIR) + "/" + file, std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ComputePipelineStateDesc d;
        d.rootSignature = rs.get();
        d.cs = {bytes.data(), bytes.size()};
        Ref<PipelineState> p;
        // The file name serves as the step's name, so a failure tells which kernel could not be
        // made.
        check(device->createComputePipelineState(d, p.put()), file);
        return p;
    }
    // Asks for the sizes, allocates result and scratch, and waits for the build. The result goes
    // to dest, and the caller must keep it as long as rays are traced through it.
    void build(const BuildRaytracingAccelerationStructureInputs& in, Ref<Resource>* dest) {
        RaytracingAccelerationStructurePrebuildInfo pre;
        device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
        *dest = buffer(pre.resultDataMaxSizeInBytes, HeapType::Default, ResourceStates::RaytracingAccelerationStructure, true);
        // Only needed during the build; it can go at the end of this method because submit has
        // waited by then.
        Ref<Resource> scratch = buffer(pre.scratchDataSizeInBytes, HeapType::Default, ResourceStates::UnorderedAccess, true);
        BuildRaytracingAccelerationStructureDesc bd;
        bd.inputs = in;
        bd.destAccelerationStructureData = (*dest)->getGPUVirtualAddress();
        bd.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
        list->buildRaytracingAccelerationStructure(&bd, 0, nullptr);
        submit();
    }
};

// One bottom level per mesh (opaque) and a top level of instance records.
struct DeviceScene {
    // Holds the vertex, index and instance buffers, whose addresses went into the builds, for as
    // long as the scene lives.
    std::vector<Ref<Resource>> keep;
    // One per mesh in the order of the meshes, so that meshOfInstance can index it. The instance
    // records name these by address alone, which does not keep them alive.
    std::vector<Ref<Resource>> blas;
    Ref<Resource> tlas;
};

// Builds the bottom levels first, because the instance records need their addresses before the top
// level can be built. meshOfInstance needs one entry per record, each an index into meshes.
DeviceScene deviceScene(Bench& b, const std::vector<const Mesh*>& meshes, const std::vector<InstanceDesc>& records,
                        const std::vector<std::uint32_t>& meshOfInstance) {
    DeviceScene s;
    for (const Mesh* m : meshes) {
        Ref<Resource> vb = b.upload(m->vertices.data(), m->vertices.size() * 4), ib = b.upload(m->indices.data(), m->indices.size() * 4);
        GeometryDesc g;
        g.flags = GeometryFlags::Opaque;
        g.triangles.vertexBuffer = {vb->getGPUVirtualAddress(), 12};
        g.triangles.vertexCount = static_cast<std::uint32_t>(m->vertices.size() / 3);
        g.triangles.indexBuffer = ib->getGPUVirtualAddress();
        g.triangles.indexCount = static_cast<std::uint32_t>(m->indices.size());
        g.triangles.indexFormat = Format::R32_UINT;
        BuildRaytracingAccelerationStructureInputs in;
        in.flags = AccelerationStructureBuildFlags::PreferFastTrace;
        in.numDescs = 1;
        in.geometryDescs = &g;
        // The slot is added first so that build can fill it in place. The pointer is not kept
        // after the call, so later growth of the vector does no harm.
        s.blas.emplace_back();
        b.build(in, &s.blas.back());
        s.keep.push_back(vb);
        s.keep.push_back(ib);
    }
    // A copy, since the addresses filled in below belong to this device only; the caller gives the
    // same records to Embree.
    std::vector<InstanceDesc> placed = records;
    // For the interior's {0, 1, 1}, record 0 gets the room's address and records 1 and 2 both get
    // the sphere's.
    for (std::size_t i = 0; i < placed.size(); ++i) placed[i].accelerationStructure = s.blas[meshOfInstance[i]]->getGPUVirtualAddress();
    Ref<Resource> rec = b.upload(placed.data(), placed.size() * sizeof(InstanceDesc));
    s.keep.push_back(rec);
    BuildRaytracingAccelerationStructureInputs top;
    top.type = AccelerationStructureType::TopLevel;
    top.flags = AccelerationStructureBuildFlags::PreferFastTrace;
    top.numDescs = static_cast<std::uint32_t>(placed.size());
    top.instanceDescs = rec->getGPUVirtualAddress();
    b.build(top, &s.tlas);
    return s;
}

// --- The same scene through Embree directly ---------------------------------------------

struct EmbreeScene {
    RTCDevice device = nullptr;
    std::vector<RTCScene> meshes;
    RTCScene scene = nullptr;
    // Releases the top level, then the meshes, then the device. The null checks cover an object
    // that embreeScene has not filled.
    ~EmbreeScene() {
        if (scene) rtcReleaseScene(scene);
        for (RTCScene m : meshes) rtcReleaseScene(m);
        if (device) rtcReleaseDevice(device);
    }
};

// The counterpart of deviceScene: same meshes, transforms, masks and instance order, so that both
// sides trace the same scene. It fills e in place, and e then owns the handles.
void embreeScene(EmbreeScene* e, const std::vector<const Mesh*>& meshes, const std::vector<InstanceDesc>& records,
                 const std::vector<std::uint32_t>& meshOfInstance) {
    e->device = rtcNewDevice(nullptr);
    for (const Mesh* m : meshes) {
        RTCScene s = rtcNewScene(e->device);
        // High quality on both levels goes with the PreferFastTrace flag of the device's builds:
        // tracing is measured here, not building.
        rtcSetSceneBuildQuality(s, RTC_BUILD_QUALITY_HIGH);
        RTCGeometry geom = rtcNewGeometry(e->device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree allocates these buffers and the geometry owns them, so the mesh vectors are not
        // referenced after the copy. The last argument counts elements of 12 bytes, not floats.
        std::memcpy(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, m->vertices.size() / 3),
                    m->vertices.data(), m->vertices.size() * 4);
        std::memcpy(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, m->triangles()),
                    m->indices.data(), m->indices.size() * 4);
        rtcCommitGeometry(geom);
        rtcAttachGeometry(s, geom);
        // The scene holds its own reference after the attach; this drops only the local one.
        rtcReleaseGeometry(geom);
        rtcCommitScene(s);
        e->meshes.push_back(s);
    }
    e->scene = rtcNewScene(e->device);
    rtcSetSceneBuildQuality(e->scene, RTC_BUILD_QUALITY_HIGH);
    for (std::size_t i = 0; i < records.size(); ++i) {
        RTCGeometry inst = rtcNewGeometry(e->device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(inst, e->meshes[meshOfInstance[i]]);
        rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &records[i].transform[0][0]);
        rtcSetGeometryMask(inst, records[i].instanceMask);
        rtcCommitGeometry(inst);
        // Attaching under the record's index makes the instID of a hit equal to i. recordLog
        // depends on it to find the mesh that was hit.
        rtcAttachGeometryByID(e->scene, inst, static_cast<unsigned>(i));
        rtcReleaseGeometry(inst);
    }
    rtcCommitScene(e->scene);
}

// A record with uniform scale and a translation in the last column, without rotation. The
// structure address stays zero here; deviceScene fills it in its copy.
InstanceDesc placeAt(float x, float y, float z, float scale, std::uint32_t id) {
    InstanceDesc r;
    std::memset(&r, 0, sizeof r);
    float m[3][4] = {{scale, 0, 0, x}, {0, scale, 0, y}, {0, 0, scale, z}};
    std::memcpy(r.transform, m, sizeof m);
    r.instanceId = id;
    // The ray sets made here carry 0xFF as well, so the mask hides no instance from them.
    r.instanceMask = 0xFF;
    return r;
}

// The ways Embree traces a ray set: one ray at a time, or packets of 16 or 8 with or without
// the coherent flag (not for any-hit packets: Embree 3.13's coherent occlusion
// traversal was seen to loop forever with several threads). Where the processor has no
// AVX-512, Embree's traversal is eight lanes wide and a packet of 16 goes through its stream
// path.
enum class EmbreeMode { Single, Packet16, Packet16Coherent, Packet8, Packet8Coherent };
const char* modeName(EmbreeMode m) {
    switch (m) {
    case EmbreeMode::Single: return "single";
    case EmbreeMode::Packet16: return "packet16";
    case EmbreeMode::Packet16Coherent: return "packet16-coherent";
    case EmbreeMode::Packet8: return "packet8";
    case EmbreeMode::Packet8Coherent: return "packet8-coherent";
    }
    return "";
}
// measureClass asks this to leave coherent packets out of any-hit parts.
bool coherentMode(EmbreeMode m) { return m == EmbreeMode::Packet16Coherent || m == EmbreeMode::Packet8Coherent; }

// One group's rays in Embree's packets of RTCRayHit8 or RTCRayHit16.
template <class P>
void embreePackets(RTCScene scene, const std::vector<SgpuRay>& rays, std::uint32_t first, std::uint32_t end, bool occluded,
                   bool coherent, std::vector<TraceRecord>* out) {
    // The lane count follows from the packet type: tfar is 64 bytes in RTCRayHit16, which gives
    // 16, and 32 bytes in RTCRayHit8, which gives 8.
    constexpr std::uint32_t K = sizeof(P::ray.tfar) / sizeof(float);
    for (std::uint32_t base = first; base < end; base += K) {
        // The last packet may be short: 20 rays in packets of 16 give one full packet and one with
        // 4 lanes in use.
        const std::uint32_t lanes = std::min(K, end - base);
        // Embree wants 64-byte alignment for 16 lanes and 32-byte for 8; 64 satisfies both.
        alignas(64) int valid[K];
        alignas(64) P p;
        for (std::uint32_t l = 0; l < K; ++l) {
            // Spare lanes repeat the packet's first ray, so no lane holds uninitialised numbers
            // and no index runs past the set. The mask below switches them off: -1 is active, 0 is
            // not.
            const SgpuRay& ray = rays[base + (l < lanes ? l : 0)];
            valid[l] = l < lanes ? -1 : 0;
            p.ray.org_x[l] = ray.origin[0];
            p.ray.org_y[l] = ray.origin[1];
            p.ray.org_z[l] = ray.origin[2];
            p.ray.tnear[l] = ray.tMin;
            p.ray.dir_x[l] = ray.direction[0];
            p.ray.dir_y[l] = ray.direction[1];
            p.ray.dir_z[l] = ray.direction[2];
            p.ray.time[l] = 0;
            p.ray.tfar[l] = ray.tMax;
            p.ray.mask[l] = ray.instanceMask;
            p.ray.id[l] = 0;
            p.ray.flags[l] = 0;
            // Embree writes the hit fields only when it finds something, so a lane that still has
            // the invalid id after the call is a miss.
            p.hit.geomID[l] = p.hit.instID[0][l] = RTC_INVALID_GEOMETRY_ID;
        }
        RTCIntersectContext ctx;
        // Initialising the context also resets its flags, so the coherent flag has to be set
        // afterwards.
        rtcInitIntersectContext(&ctx);
        if (coherent) ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        // Chosen at compile time, because each packet type fits only the calls of its own width.
        if constexpr (K == 16) {
            if (occluded) rtcOccluded16(valid, scene, &ctx, &p.ray);
            else rtcIntersect16(valid, scene, &ctx, &p);
        } else {
            if (occluded) rtcOccluded8(valid, scene, &ctx, &p.ray);
            else rtcIntersect8(valid, scene, &ctx, &p);
        }
        for (std::uint32_t l = 0; l < lanes; ++l) {
            TraceRecord rec;
            if (occluded) {
                // An occlusion call reports only whether something was hit, by setting tfar to
                // minus infinity; there is no distance or primitive to copy.
                rec.hit = p.ray.tfar[l] < 0.0f;
            } else if (p.hit.geomID[l] != RTC_INVALID_GEOMETRY_ID) {
                rec.hit = 1;
                // A closest-hit call shortens tfar to the distance of the hit.
                rec.t = p.ray.tfar[l];
                rec.instanceIndex = p.hit.instID[0][l];
                rec.primitiveIndex = p.hit.primID[l];
            }
            (*out)[base + l] = rec;
        }
    }
}

// Traces the whole set on the threads TBB allows. out must already have one record per ray: each
// group writes its own range by index, so no lock is needed.
void embreeTrace(RTCScene scene, const std::vector<SgpuRay>& rays, bool occluded, EmbreeMode mode,
                 std::vector<TraceRecord>* out) {
    const std::uint32_t n = static_cast<std::uint32_t>(rays.size());
    // Groups of 64 rays, the same division that the device's dispatch uses. 130 rays make (130 +
    // 63) / 64 = 3 groups, the last holding rays 128 and 129; an empty set makes none.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, (n + 63) / 64), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t g = r.begin(); g < r.end(); ++g) {
            const std::uint32_t end = std::min(n, g * 64 + 64);
            if (mode == EmbreeMode::Single) {
                for (std::uint32_t i = g * 64; i < end; ++i) {
                    const SgpuRay& ray = rays[i];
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
                    rh.ray.time = 0;
                    rh.ray.tfar = ray.tMax;
                    rh.ray.mask = ray.instanceMask;
                    rh.ray.id = 0;
                    rh.ray.flags = 0;
                    // As in the packets, the id is set to invalid beforehand so that a miss can be
                    // told from a hit.
                    rh.hit.geomID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                    TraceRecord rec;
                    if (occluded) {
                        rtcOccluded1(scene, &ctx, &rh.ray);
                        rec.hit = rh.ray.tfar < 0.0f;
                    } else {
                        rtcIntersect1(scene, &ctx, &rh);
                        rec.hit = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
                        if (rec.hit) {
                            rec.t = rh.ray.tfar;
                            rec.instanceIndex = rh.hit.instID[0];
                            rec.primitiveIndex = rh.hit.primID;
                        }
                    }
                    (*out)[i] = rec;
                }
                continue;
            }
            const bool coherent = coherentMode(mode);
            if (mode == EmbreeMode::Packet16 || mode == EmbreeMode::Packet16Coherent)
                embreePackets<RTCRayHit16>(scene, rays, g * 64, end, occluded, coherent, out);
            else
                embreePackets<RTCRayHit8>(scene, rays, g * 64, end, occluded, coherent, out);
        }
    });
}

// --- Ray sets ----------------------------------------------------------------------------

// A pinhole camera; rays in 8 x 8 tiles, each tile in 4 x 4 blocks (one packet each).
std::vector<SgpuRay> cameraRays(std::uint32_t width, std::uint32_t height, const float origin[3], const float forward[3],
                                float tanHalfFov) {
    // forward must not be parallel to this axis: the cross product below would vanish and leave rl
    // at zero.
    const float upWorld[3] = {0, 1, 0};
    float right[3] = {forward[1] * upWorld[2] - forward[2] * upWorld[1], forward[2] * upWorld[0] - forward[0] * upWorld[2],
                      forward[0] * upWorld[1] - forward[1] * upWorld[0]};
    float rl = std::sqrt(right[0] * right[0] + right[1] * right[1] + right[2] * right[2]);
    for (float& c : right) c /= rl;
    // For forward = (0, -0.05, -1), right is (1, 0, 0) and up comes out as (0, 1, -0.05),
    // perpendicular to both.
    const float up[3] = {right[1] * forward[2] - right[2] * forward[1], right[2] * forward[0] - right[0] * forward[2],
                         right[0] * forward[1] - right[1] * forward[0]};
    std::vector<SgpuRay> rays;
    rays.reserve(static_cast<std::size_t>(width) * height);
    // Whole tiles are emitted, so width and height must be multiples of 8, as the 1024 and 512
    // used here are; other sizes would add rays beyond the image edge. The order matters: 16 rays
    // in a row form a compact 4 x 4 block, and 64 form one tile and one group.
    for (std::uint32_t ty = 0; ty < height; ty += 8)
        for (std::uint32_t tx = 0; tx < width; tx += 8)
            for (std::uint32_t by = 0; by < 8; by += 4)
                for (std::uint32_t bx = 0; bx < 8; bx += 4)
                    for (std::uint32_t y = ty + by; y < ty + by + 4; ++y)
                        for (std::uint32_t x = tx + bx; x < tx + bx + 4; ++x) {
                            // Goes through the pixel's centre. At width and height 1024, x = 0
                            // gives (0.5 / 1024 * 2 - 1) * 0.45 = -0.4496; the factor width /
                            // height widens the view for broad images.
                            const float sx = ((x + 0.5f) / width * 2 - 1) * tanHalfFov * width / height;
                            // Flipped against sx so that row 0 is the top of the image.
                            const float sy = (1 - (y + 0.5f) / height * 2) * tanHalfFov;
                            float d[3];
                            for (int k = 0; k < 3; ++k) d[k] = forward[k] + sx * right[k] + sy * up[k];
                            // With unit directions, the t of a hit is a distance in scene units,
                            // which shadowRays uses to scale its offset.
                            const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                            rays.push_back(SgpuRay{{origin[0], origin[1], origin[2]}, 0.0f, {d[0] / l, d[1] / l, d[2] / l}, 1e30f,
                                                   0xFF, 0});
                        }
    return rays;
}

// Shadow rays towards a sun direction from the hits of the camera rays, in their order.
std::vector<SgpuRay> shadowRays(const std::vector<SgpuRay>& camera, const std::vector<TraceRecord>& hits, const float sun[3]) {
    std::vector<SgpuRay> rays;
    for (std::size_t i = 0; i < camera.size(); ++i) {
        // Camera rays that leave the scene cast no shadow ray, so the result can be shorter than
        // the camera set. hits must match camera index by index.
        if (!hits[i].hit) continue;
        const SgpuRay& c = camera[i];
        const float t = hits[i].t;
        // The ray starts on the surface and skips the first stretch through tMin, so that rounding
        // does not make it hit its own surface. The stretch grows with the distance, as the
        // rounding does: 0.001 up to t = 1, and 0.0075 at t = 7.5.
        rays.push_back(SgpuRay{{c.origin[0] + c.direction[0] * t, c.origin[1] + c.direction[1] * t, c.origin[2] + c.direction[2] * t},
                               1e-3f * std::max(1.0f, t), {sun[0], sun[1], sun[2]}, 1e30f, 0xFF,
                               SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH});
    }
    return rays;
}

std::vector<SgpuRay> randomRays(std::uint32_t count) {
    std::vector<SgpuRay> rays(count);
    // A fixed seed, so that each execution traces the same rays.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& r : rays) {
        float d[3];
        float len;
        // Draws from a cube until the point falls inside the unit ball, which makes the directions
        // uniform; normalising points of the cube itself would favour its corners. About 52% of
        // draws pass, so two tries are typical. Lengths under 0.1 are refused, so the division
        // below stays well conditioned.
        do {
            for (float& c : d) c = u(rng);
            len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        } while (len < 0.1f || len > 1.0f);
        // Starts fill a box of 8 x 3 x 8 around the ring, whose centres lie 3 from the origin;
        // some starts can fall inside a sphere.
        r = SgpuRay{{4 * u(rng), 1.5f * u(rng), 4 * u(rng)}, 0.0f, {d[0] / len, d[1] / len, d[2] / len}, 1e30f, 0xFF, 0};
    }
    return rays;
}

// Two sets, because a trace call handles a whole set as one kind. The order within a kind is kept;
// how the two kinds alternated is not.
struct RayLog {
    std::vector<SgpuRay> closest, anyHit;
};

// A diffuse bounce tracer (camera rays, three cosine-weighted bounces and a shadow ray
// towards the sun from each hit), recorded a wavefront at a time.
RayLog recordLog(RTCScene scene, const std::vector<std::uint32_t>& meshOf,
                 const std::vector<const Mesh*>& meshes, const float eye[3], const float forward[3], const float sun[3],
                 std::uint32_t size) {
    RayLog log;
    std::vector<SgpuRay> wave = cameraRays(size, size, eye, forward, 0.45f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Depth 0 is the camera wave and depths 1 to 3 are the bounces. The loop ends early once no
    // ray of a wave has hit anything.
    for (int depth = 0; depth < 4 && !wave.empty(); ++depth) {
        // Logged before tracing, so rays that miss are part of the replay too.
        log.closest.insert(log.closest.end(), wave.begin(), wave.end());
        std::vector<TraceRecord> hits(wave.size());
        // Only finds the hits needed to make the next rays; none of this is timed.
        embreeTrace(scene, wave, false, EmbreeMode::Single, &hits);
        std::vector<SgpuRay> next;
        for (std::size_t i = 0; i < wave.size(); ++i) {
            if (!hits[i].hit) continue;
            const SgpuRay& r = wave[i];
            // Works because embreeScene attached each instance under its record's index.
            const Mesh& mesh = *meshes[meshOf[hits[i].instanceIndex]];
            const std::uint32_t* tri = &mesh.indices[3 * hits[i].primitiveIndex];
            const float* a = &mesh.vertices[3 * tri[0]];
            const float* b = &mesh.vertices[3 * tri[1]];
            const float* c = &mesh.vertices[3 * tri[2]];
            // The instances here only scale and move, so the object normal is the world normal's direction.
            float n[3] = {(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]),
                          (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]),
                          (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])};
            float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (float& v : n) v /= nl;
            // Turns the normal to the side the ray came from, so the winding of the triangles does
            // not matter and bounces stay on the visible side.
            if (n[0] * r.direction[0] + n[1] * r.direction[1] + n[2] * r.direction[2] > 0)
                for (float& v : n) v = -v;
            float p[3];
            // Moves the point 1e-4 off the surface along the normal. That is why the shadow and
            // bounce rays made from it can use a tMin of 0.
            for (int k = 0; k < 3; ++k) p[k] = r.origin[k] + r.direction[k] * hits[i].t + n[k] * 1e-4f;
            log.anyHit.push_back(SgpuRay{{p[0], p[1], p[2]}, 0.0f, {sun[0], sun[1], sun[2]}, 1e30f, 0xFF,
                                         SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH});
            // Cosine-weighted direction around the normal.
            const float r1 = unit(rng), r2 = unit(rng), phi = 2 * static_cast<float>(M_PI) * r1, s = std::sqrt(r2);
            // A helper axis that is not near the normal, or the cross product below would be
            // almost zero. It is x unless the normal leans strongly along x: for n = (1, 0, 0) it
            // becomes (0, 1, 0).
            float t1[3] = {std::fabs(n[0]) > 0.5f ? 0.0f : 1.0f, std::fabs(n[0]) > 0.5f ? 1.0f : 0.0f, 0.0f};
            float u[3] = {t1[1] * n[2] - t1[2] * n[1], t1[2] * n[0] - t1[0] * n[2], t1[0] * n[1] - t1[1] * n[0]};
            float ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            for (float& v : u) v /= ul;
            // Completes the frame. n and u are unit length and perpendicular, so w needs no
            // normalising.
            float w[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
            float d[3];
            // A point on a disc of radius sqrt(r2) lifted onto the hemisphere, which gives the
            // cosine weighting. For r2 = 0.36 the sideways part is 0.6 and the part along the
            // normal 0.8, so the result has unit length.
            for (int k = 0; k < 3; ++k)
                d[k] = u[k] * std::cos(phi) * s + w[k] * std::sin(phi) * s + n[k] * std::sqrt(1 - r2);
            next.push_back(SgpuRay{{p[0], p[1], p[2]}, 0.0f, {d[0], d[1], d[2]}, 1e30f, 0xFF, 0});
        }
        wave = std::move(next);
    }
    return log;
}

// Returns false for a wrong magic or a file that ends early. Rays read up to then stay in log, so
// the caller must not use it after a false; main exits.
bool readRayLog(const std::string& path, RayLog* log) {
    std::ifstream in(path, std::ios::binary);
    char magic[8];
    std::uint64_t count = 0;
    if (!in.read(magic, 8) || std::memcmp(magic, "HRAYLOG1", 8) != 0 || !in.read(reinterpret_cast<char*>(&count), 8)) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t kind = 0;
        SgpuRay r;
        // The record is read straight into SgpuRay: origin, tMin, direction, tMax, mask and flags
        // are ten words of 4 bytes, 40 in all. A change to that struct changes the log format. Any
        // kind other than 0 goes to the any-hit set.
        if (!in.read(reinterpret_cast<char*>(&kind), 4) || !in.read(reinterpret_cast<char*>(&r), sizeof r)) return false;
        (kind ? log->anyHit : log->closest).push_back(r);
    }
    return true;
}

// --- Measuring ---------------------------------------------------------------------------

// Rays of one set on the device, traced through test-ray-trace in a mode.
struct DeviceRays {
    // This pointer and tlas are borrowed: the bench and the scene must outlive the ray set.
    Bench* b;
    Resource* tlas;
    Ref<Resource> rays, out;
    std::uint32_t count;
    // Binds everything anew on each call, since submit leaves the list empty, and returns when the
    // device has finished. The time around a call therefore includes recording, submission and the
    // wait.
    void trace(PipelineState* k, std::uint32_t mode) {
        // An empty set, such as a log without any-hit rays, has nothing to dispatch.
        if (!count) return;
        b->list->setComputeRootSignature(b->rs.get());
        b->list->setPipelineState(k);
        std::uint32_t c[4] = {mode, count, 0, 0};
        b->list->setComputeRoot32BitConstants(0, 4, c, 0);
        b->list->setComputeRootUnorderedAccessView(1, out->getGPUVirtualAddress());
        b->list->setComputeRootShaderResourceView(2, rays->getGPUVirtualAddress());
        b->list->setComputeRootShaderResourceView(3, tlas->getGPUVirtualAddress());
        // One group per 64 rays, rounded up; the kernel gets the true count in its constants.
        // 1,048,576 rays make 16,384 groups.
        b->list->dispatch((count + 63) / 64, 1, 1);
        b->submit();
    }
};

DeviceRays deviceRays(Bench& b, Resource* tlas, const std::vector<SgpuRay>& rays) {
    // The rays are uploaded once here, outside the timed runs. The output has room for at least
    // one record, so that an empty set still gets a valid buffer.
    DeviceRays d{&b, tlas, b.upload(rays.data(), rays.size() * sizeof(SgpuRay)),
                 b.buffer(std::max<std::size_t>(rays.size(), 1) * sizeof(TraceRecord), HeapType::Default,
                          ResourceStates::UnorderedAccess, true),
                 static_cast<std::uint32_t>(rays.size())};
    return d;
}

// Best time of several rounds, the contestants alternating so that they see the same load.
std::vector<double> bestTimes(const std::vector<std::function<void()>>& runs, int rounds = 5) {
    // One untimed pass each, so that first-use costs such as touching new memory stay out of the
    // rounds.
    for (const auto& r : runs) r();
    std::vector<double> best(runs.size(), 1e30);
    for (int i = 0; i < rounds; ++i)
        for (std::size_t k = 0; k < runs.size(); ++k) {
            auto t0 = Clock::now();
            runs[k]();
            best[k] = std::min(best[k], seconds(t0, Clock::now()));
        }
    return best;
}

// One class: sgpu batched (with the class's hint) and single, Embree in each mode given.
// Each part is a ray set with its kind; a class's time is the sum over its parts.
struct Part {
    DeviceRays device;
    // Borrowed, and it must hold the same rays that were uploaded to device, because Embree reads
    // them from here.
    const std::vector<SgpuRay>* rays;
    // True for any-hit rays, which ask only whether something is in the way; it selects the
    // occlusion path on both sides.
    bool occluded;
};

// Puts the contestants in a fixed order: run 0 is the batched kernel, run 1 the kernel with single
// queries, and run 2 + k is modes[k]. modes must not be empty and must start with Single, because
// t[2] is printed as embree_single_mrays.
void measureClass(const char* name, Bench& b, PipelineState* kernel, RTCScene scene, std::vector<Part> parts, bool coherent,
                  const std::vector<EmbreeMode>& modes, int threads) {
    using namespace sgpu_test_kernels;
    std::uint64_t rays = 0;
    for (const Part& p : parts) rays += p.rays->size();
    std::vector<std::vector<TraceRecord>> direct(parts.size());
    // Sized before the timing, as embreeTrace writes by index. The records themselves are not read
    // afterwards.
    for (std::size_t i = 0; i < parts.size(); ++i) direct[i].resize(parts[i].rays->size());
    std::vector<std::function<void()>> runs;
    runs.push_back([&] {
        // Each part waits for its own submission, so a class with two parts takes the sum of both
        // times.
        for (Part& p : parts) p.device.trace(kernel, kBatched | (coherent ? kCoherent : 0u) | (p.occluded ? kOccluded : 0u));
    });
    runs.push_back([&] {
        for (Part& p : parts) p.device.trace(kernel, p.occluded ? kOccluded : 0u);
    });
    // Embree's best mode for each part of the class.
    for (EmbreeMode m : modes)
        runs.push_back([&, m] {
            for (std::size_t i = 0; i < parts.size(); ++i) {
                // A skipped part costs no time, so a coherent mode would look too fast in a class
                // with any-hit rays. Such classes therefore have to be given anyHitModes, which
                // contains no coherent mode.
                if (parts[i].occluded && coherentMode(m)) continue;
                embreeTrace(scene, *parts[i].rays, parts[i].occluded, m, &direct[i]);
            }
        });
    std::vector<double> t = bestTimes(runs);
    double embreeBest = 1e30;
    EmbreeMode best = modes.front();
    for (std::size_t k = 0; k < modes.size(); ++k)
        if (t[2 + k] < embreeBest) {
            embreeBest = t[2 + k];
            best = modes[k];
        }
    // Millions of rays per second: 1,048,576 rays in 0.05 s are 20.97.
    const double batched = rays / t[0] / 1e6, single = rays / t[1] / 1e6, embree = rays / embreeBest / 1e6;
    log_stream::Line("RAYQUERY")
        .field("class", name)
        .field("sgpu_mrays", round2(batched))
        .field("sgpu_single_mrays", round2(single))
        .field("batch_gain", round2(batched / single))
        .field("embree_mrays", round2(embree))
        .field("embree_mode", modeName(best))
        .field("embree_single_mrays", round2(rays / t[2] / 1e6))
        .field("ratio", round2(batched / embree))
        .field("rays", rays)
        .field("threads", threads)
        .write();
}

// Inline texture sampling through the sample-speed kernel: one group of 64 threads on one
// thread of the device, each thread taking `perThread` samples.
void sampleFigures(Bench& b, std::uint32_t rounds) {
    // Sampling needs a root signature of its own, since the texture and the sampler are bound
    // through descriptor tables, which the one in Bench does not have.
    RootSignatureDesc d;
    RootParameter constants, uav, textures, samplers;
    constants.parameterType = RootParameterType::Constants32Bit;
    constants.num32BitValues = 4;
    uav.parameterType = RootParameterType::Uav;
    textures.parameterType = RootParameterType::DescriptorTable;
    textures.ranges = {{DescriptorRangeType::Srv, 1, 1, 0, 0}};
    samplers.parameterType = RootParameterType::DescriptorTable;
    samplers.ranges = {{DescriptorRangeType::Sampler, 1, 1, 0, 0}};
    // As in Bench::init, the order fixes the root indices: once binds the constants at 0, the sums
    // at 1, and the two tables at 2 and 3.
    d.parameters = {constants, uav, textures, samplers};
    Ref<Blob> blob;
    check(serializeRootSignature(d, RootSignatureVersion::V1_0, blob.put(), nullptr), "sample root signature");
    Ref<RootSignature> rs;
    check(b.device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), rs.put()), "sample root signature");
    std::ifstream in(std::string(HALCYTE_KERNEL_BUILD_DIR) + "/test-sample-speed.dxil", std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ComputePipelineStateDesc pd;
    pd.rootSignature = rs.get();
    pd.cs = {bytes.data(), bytes.size()};
    Ref<PipelineState> speed;
    check(b.device->createComputePipelineState(pd, speed.put()), "test-sample-speed.dxil");

    // 4096 x 4096 RGBA8 of noise: 64 MiB, far past the caches.
    const std::uint32_t size = 4096;
    Ref<Resource> texture;
    check(b.device->createCommittedResource(HeapProperties{}, HeapFlags::None,
                                            ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, size, size),
                                            ResourceStates::CopyDest, nullptr, texture.put()),
          "texture");
    PlacedSubresourceFootprint f;
    std::uint64_t total = 0;
    // Tells how the texture's rows are laid out in a buffer and how many bytes that takes; the
    // staging data is sized from it, and the copy reads by the same layout.
    b.device->getCopyableFootprints(texture->getDesc(), 0, 1, 0, &f, nullptr, nullptr, &total);
    std::vector<std::uint8_t> texels(total);
    std::mt19937 rng(5);
    for (auto& t : texels) t = static_cast<std::uint8_t>(rng());
    Ref<Resource> staging = b.upload(texels.data(), texels.size());
    TextureCopyLocation dst{texture.get(), TextureCopyType::SubresourceIndex, 0, {}};
    TextureCopyLocation src{staging.get(), TextureCopyType::PlacedFootprint, 0, f};
    b.list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    // The texture was created as a copy target, so it has to change state after the copy and
    // before a kernel reads it.
    ResourceBarrier toRead = ResourceBarrier::transition(texture.get(), ResourceStates::CopyDest,
                                                         ResourceStates::NonPixelShaderResource);
    b.list->resourceBarrier(1, &toRead);
    // Finishes the upload here, so that no timed run includes it.
    b.submit();

    Ref<DescriptorHeap> views, samplerHeap;
    check(b.device->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 1, DescriptorHeapFlags::ShaderVisible, 0}, views.put()),
          "view heap");
    check(b.device->createDescriptorHeap({DescriptorHeapType::Sampler, 1, DescriptorHeapFlags::ShaderVisible, 0},
                                         samplerHeap.put()),
          "sampler heap");
    b.device->createShaderResourceView(texture.get(), nullptr, views->getCPUDescriptorHandleForHeapStart());
    SamplerDesc bilinear;
    bilinear.filter = Filter::MinMagLinearMipPoint;
    b.device->createSampler(&bilinear, samplerHeap->getCPUDescriptorHandleForHeapStart());
    // Four bytes for each of the group's 64 threads.
    Ref<Resource> sums = b.buffer(64 * 4, HeapType::Default, ResourceStates::UnorderedAccess, true);

    // 64 * 8192 = 524,288 samples per dispatch. That spreads the cost of a submission thin: 50
    // microseconds of it add about 0.1 ns to a sample.
    const std::uint32_t perThread = 8192, samples = 64 * perThread;
    // One dispatch of the kernel in `mode`: its seconds per sample.
    auto once = [&](std::uint32_t mode) {
        b.list->setComputeRootSignature(rs.get());
        b.list->setPipelineState(speed.get());
        DescriptorHeap* heaps[] = {views.get(), samplerHeap.get()};
        // The heaps have to be set before the tables, whose handles point into them.
        b.list->setDescriptorHeaps(2, heaps);
        std::uint32_t c[4] = {mode, perThread, 0, 0};
        b.list->setComputeRoot32BitConstants(0, 4, c, 0);
        b.list->setComputeRootUnorderedAccessView(1, sums->getGPUVirtualAddress());
        b.list->setComputeRootDescriptorTable(2, views->getGPUDescriptorHandleForHeapStart());
        b.list->setComputeRootDescriptorTable(3, samplerHeap->getGPUDescriptorHandleForHeapStart());
        // Starts after the bindings are recorded; the time covers the dispatch call, the
        // submission and the wait.
        auto t0 = Clock::now();
        b.list->dispatch(1, 1, 1);
        b.submit();
        return seconds(t0, Clock::now()) / samples;
    };
    // The modes take turns in every round, the first of a round alternating, and each keeps
    // its fastest round: a burst of load from other processes then skews neither side of a
    // ratio, nor does the cache state one side leaves to the other.
    auto fastest = [&](const std::vector<std::uint32_t>& modes) {
        std::vector<double> best(modes.size(), 1e30);
        for (std::uint32_t round = 0; round < rounds; ++round)
            for (std::size_t k = 0; k < modes.size(); ++k) {
                // Odd rounds run backwards: with two modes, round 0 runs them as 0, 1 and round 1
                // as 1, 0. best is indexed by m, so a time stays with its mode whatever the order.
                const std::size_t m = round % 2 ? modes.size() - 1 - k : k;
                best[m] = std::min(best[m], once(modes[m]));
            }
        // Seconds to nanoseconds.
        for (double& t : best) t *= 1e9;
        return best;
    };
    const double coherent = fastest({0})[0];
    log_stream::Line("SAMPLE")
        .field("mode", "bilinear_coherent")
        .field("ns", round2(coherent))
        .field("samples", samples)
        .field("rounds", rounds)
        .write();
    // Modes 1 and 3 are the filtered runs, and the mode after each, 2 or 4, is its plain read. The
    // pair shares one call of fastest, so that both take turns in the same rounds.
    for (std::uint32_t mode : {1u, 3u}) {
        const std::vector<double> t = fastest({mode, mode + 1});
        log_stream::Line("SAMPLE")
            .field("mode", mode == 1 ? "random" : "random_independent")
            .field("ns", round2(t[0]))
            .field("plain_ns", round2(t[1]))
            .field("ratio", round2(t[0] / t[1]))
            .field("samples", samples)
            .field("rounds", rounds)
            .write();
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string logPath, only;
    int requestedThreads = 0;
    std::uint32_t rounds = 8;
    // Looks at each argument together with the one after it, so the last argument can only be a
    // value, and unknown options are passed over.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--ray-log") logPath = argv[i + 1];
        if (std::string(argv[i]) == "--class") only = argv[i + 1];
        if (std::string(argv[i]) == "--threads") requestedThreads = std::atoi(argv[i + 1]);
        // At least one round, even if the value is not a number, for which atoi gives 0.
        if (std::string(argv[i]) == "--repeat") rounds = static_cast<std::uint32_t>(std::max(1, std::atoi(argv[i + 1])));
    }
    auto wanted = [&](const char* name) { return only.empty() || only == name; };
    Bench b;
    b.init(requestedThreads);
    // Read back from the device, because a request of 0 leaves the choice to it; both sides and
    // the printed figures use this number.
    const int threads = b.device->arena().max_concurrency();
    // Embree's side runs on as many threads as the device's arena.
    tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    Ref<PipelineState> trace = b.kernel("test-ray-trace.dxil");
    if (wanted("sample")) sampleFigures(b, rounds);

    const std::vector<EmbreeMode> closestModes = {EmbreeMode::Single, EmbreeMode::Packet16, EmbreeMode::Packet16Coherent,
                                                  EmbreeMode::Packet8, EmbreeMode::Packet8Coherent};
    const std::vector<EmbreeMode> anyHitModes = {EmbreeMode::Single, EmbreeMode::Packet16, EmbreeMode::Packet8};

    // --- An interior open to the sky: walls, boxes and two detailed objects (the same mesh
    // of 160k triangles twice). Camera rays, sun shadows from their hits, and the replay of a
    // diffuse bounce tracer's rays. -------------------------------------------------------------
    Mesh roomMesh = room(), object = sphere(200, 400);
    const std::vector<InstanceDesc> interiorRecords = {placeAt(0, 0, 0, 1, 0), placeAt(-0.8f, 0.6f, -0.7f, 0.6f, 1),
                                                       placeAt(0.9f, 2.5f, 0.5f, 0.5f, 2)};
    const std::vector<std::uint32_t> interiorMeshes = {0, 1, 1};
    DeviceScene interior = deviceScene(b, {&roomMesh, &object}, interiorRecords, interiorMeshes);
    EmbreeScene interiorDirect;
    embreeScene(&interiorDirect, {&roomMesh, &object}, interiorRecords, interiorMeshes);
    const float eye[3] = {0, 2, 7.5f}, forward[3] = {0, -0.05f, -1}, sun[3] = {0.36f, 0.86f, 0.36f};
    std::vector<SgpuRay> camera = cameraRays(1024, 1024, eye, forward, 0.45f);
    std::vector<TraceRecord> cameraHits(camera.size());
    // Traced whichever class is wanted, and not timed: the shadow rays start at these hits.
    embreeTrace(interiorDirect.scene, camera, false, EmbreeMode::Single, &cameraHits);
    std::vector<SgpuRay> shadow = shadowRays(camera, cameraHits, sun);
    if (wanted("camera"))
        measureClass("camera", b, trace.get(), interiorDirect.scene, {{deviceRays(b, interior.tlas.get(), camera), &camera, false}},
                     true, closestModes, threads);
    if (wanted("shadow"))
        measureClass("shadow", b, trace.get(), interiorDirect.scene, {{deviceRays(b, interior.tlas.get(), shadow), &shadow, true}},
                     true, anyHitModes, threads);
    if (wanted("replay")) {
        RayLog log;
        if (!logPath.empty()) {
            if (!readRayLog(logPath, &log)) die("the ray log " + logPath + " does not read");
        } else {
            // 512 x 512 gives 262,144 camera rays. Four waves with at most one shadow ray per hit
            // bound the log at 8 * 262,144 = 2,097,152 rays.
            log = recordLog(interiorDirect.scene, interiorMeshes, {&roomMesh, &object}, eye, forward, sun, 512);
        }
        // Two parts in one class, closest and any-hit rays, without the coherent hint. The any-hit
        // part is why anyHitModes is passed.
        measureClass("replay", b, trace.get(), interiorDirect.scene,
                     {{deviceRays(b, interior.tlas.get(), log.closest), &log.closest, false},
                      {deviceRays(b, interior.tlas.get(), log.anyHit), &log.anyHit, true}},
                     false, anyHitModes, threads);
    }

    // --- Incoherent rays from random points in and around a ring of eight instances of a
    // bumpy sphere of a million triangles. -----------------------------------------------------
    Mesh ball = sphere(500, 1000);
    std::vector<InstanceDesc> records;
    std::vector<std::uint32_t> meshOf;
    for (int i = 0; i < 8; ++i) {
        // Steps of 45 degrees on a circle of radius 3. Neighbouring centres are 2 * 3 * sin(22.5
        // degrees) = 2.30 apart and a ball is at most 2.1 across, so they do not touch.
        float a = static_cast<float>(2 * M_PI * i / 8);
        records.push_back(placeAt(3 * std::cos(a), 0, 3 * std::sin(a), 1, static_cast<std::uint32_t>(i)));
        meshOf.push_back(0);
    }
    // Built for any choice of class, since the memory figure at the end reads this scene's bottom
    // level.
    DeviceScene ring = deviceScene(b, {&ball}, records, meshOf);
    if (wanted("incoherent")) {
        // Embree's copy lives only in this block, so its memory is released before the dispatch
        // figures are taken.
        EmbreeScene ringDirect;
        embreeScene(&ringDirect, {&ball}, records, meshOf);
        std::vector<SgpuRay> incoherent = randomRays(1u << 20);
        measureClass("incoherent", b, trace.get(), ringDirect.scene,
                     {{deviceRays(b, ring.tlas.get(), incoherent), &incoherent, false}}, false, anyHitModes, threads);
    }

    // --- Dispatch overhead of an empty kernel over 1920x1080 in 8x8 groups. -------------
    Ref<PipelineState> empty = b.kernel("test-empty.dxil");
    const int dispatches = 200;
    auto record = [&](int n) {
        b.list->setComputeRootSignature(b.rs.get());
        b.list->setPipelineState(empty.get());
        // 240 * 8 = 1920 and 135 * 8 = 1080, which makes 32,400 groups per dispatch.
        for (int i = 0; i < n; ++i) b.list->dispatch(240, 135, 1);
    };
    // A short untimed run first, so that the empty kernel's first use does not count.
    record(10);
    b.submit();
    auto t0 = Clock::now();
    record(dispatches);
    b.submit();
    // The average over 200 dispatches in one list, in microseconds. The cost of one submission is
    // shared among them, so this is close to the price of a dispatch alone.
    double perDispatch = seconds(t0, Clock::now()) / dispatches * 1e6;
    double single = 1e30;
    for (int i = 0; i < 20; ++i) {
        // Here each list holds one dispatch and bears the whole cost of recording, submission and
        // waiting; the fastest of 20 is kept.
        auto s0 = Clock::now();
        record(1);
        b.submit();
        single = std::min(single, seconds(s0, Clock::now()) * 1e6);
    }
    log_stream::Line("DISPATCH")
        .field("empty_us", round2(perDispatch))
        .field("groups", 240 * 135)
        .field("single_list_us", round2(single))
        .write();

    // --- Memory: Embree's own BVH bytes, and what a buffer is charged. -----------------
    auto as = commands::accelAt(*b.device, ring.blas[0]->getGPUVirtualAddress());
    QueryVideoMemoryInfo m0, m1;
    b.device->adapter()->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &m0);
    // Has to stay alive until the second reading, and nothing else may be created in between: the
    // difference of the two readings is printed as the charge for this one buffer.
    Ref<Resource> probe = b.buffer(100000, HeapType::Default, ResourceStates::Common, false);
    b.device->adapter()->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &m1);
    // If no structure is found at the address, both structure figures print as 0. Otherwise the
    // bytes are divided by the ball's 1,000,000 triangles, so 60,000,000 bytes would print 60.
    log_stream::Line("MEMORY")
        .field("embree_bvh_bytes_per_triangle", round2(as ? static_cast<double>(as->embreeBytes()) / ball.triangles() : 0.0))
        .field("blas_result_bytes", as ? as->resultSize() : 0)
        .field("buffer_bytes", 100000)
        .field("charged_bytes", m1.currentUsage - m0.currentUsage)
        .write();
    return 0;
}
