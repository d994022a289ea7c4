// The path tracer against Embree: full path tracing (every bounce, shadow rays, shading,
// accumulation) of a generated interior of over a million triangles with textures and 50
// lights, against Embree alone tracing the same rays, recorded from the same paths, each
// class in Embree's best mode, in the same run on the same threads.
//
// Prints:
//   TRACE rays_per_s=… embree_rays_per_s=… ratio=… shading_share=… rays=… closest=…
//         coherent=… shadow=… triangles=… lights=… pixels=… samples=… threads=…
//     rays_per_s: rays of the path tracer over its wall time (N samples of ray-ld.dxil);
//     embree_rays_per_s: the same rays over Embree's time (camera rays in coherent packets
//     of 16, later closest rays one by one, shadow rays as occlusion queries one by one);
//     ratio: their quotient; shading_share: the path tracer's time not spent in Embree's
//     traversal of those rays, 1 - ratio; query_share: the share of the recording run's
//     thread time spent inside the device's ray queries (the rest is shading); cpu_ratio:
//     the ratio from processor time instead of wall time (steadier on a loaded machine).
//   TRACE GATHER separate_ns=… packed_ns=… saved_share=… packed_bytes=… hits=… mesh_triangles=…
//     the surface gather of the hits of the recorded closest rays, in batches of 64 as the
//     integrator gathers them, from the separate tables against one packed 64-byte record per
//     triangle (trace_bench_gather.h): processor time per hit, the share of the path tracer's
//     processor time the packed records would save, and what they would take in memory.
//   TRACE SHARES traversal=… light_sampling=… surface_gather=… bsdf=… texture=… other=…
//     where the recording run's thread time went, bounce by bounce (the kernel's phase
//     hooks read with the time-stamp counter, the recording left out): the device's ray
//     queries; the loads of the hits' surface data; the light pick, light samples and the
//     light shapes scattered rays meet; the BSDF's evaluation and sampling; the ray cone's
//     level of detail with the material and its texture samples; the rest (sample numbers,
//     emission, roulette, accumulation). The plain run that is timed has no hooks.
// The two timings alternate --repeat times and each keeps its fastest run, so that a
// burst of load from other processes skews neither side.
// Options: --threads N (default: all), --samples N (default 8), --size WxH (default 320x240),
// --repeat N (default 3), --seed N (default 0: the accumulation seed, so that an image of
// another seed shares no samples with this one).
// With --image FILE the bench only renders: N samples of the plain kernel into FILE (a
// little-endian colour PFM), for equal-noise comparisons against a reference
// of many samples, and prints
//   TRACE IMAGE file=… samples=… seed=… cpu_s=… wall_s=… threads=…

#include <dlfcn.h>
#include <sys/resource.h>
#include <embree3/rtcore.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/process/log_stream.h"
#include "bench/trace_bench_gather.h"
#include "app/records/lighting_settings.h"
#include "batch/output_names.h"
#include "gpu/root_signature.h"
#include "kernels/frame/frame_contract.h"
#include "kernels/lights/light_layout.h"
#include "kernels/path/phases.h"
#include "kernels/path/trace_layout.h"
#include "kernels/scene/ggx_energy.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/lights/buffer.h"

using namespace sgpu;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
// The process's processor time (user and system) so far.
double cpuSeconds() {
    // The counters cover the whole process, so the time of all threads is added up: 8 busy threads
    // over 1 s of wall time give about 8 s here. Callers take differences of two readings.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Being marked noreturn lets callers use it as the last branch of a check without a return value.
// It exits at once, so locals of main, the device objects among them, are not destroyed.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "trace_bench: %s\n", why.c_str());
    std::exit(1);
}

// The kernel module writes these records through a plain void pointer, so field order and size
// (nine 4-byte words, 36 bytes) must match the module's own record. In kind, 1 marks a camera ray,
// 0 a later closest-hit ray, and main sorts other values as shadow rays.
struct RecordedRay {
    float origin[3];
    float tMin;
    float direction[3];
    float tMax;
    std::uint32_t kind;
};

// One recorded ray as Embree's single closest-hit query, no hit yet.
RTCRayHit closestQuery(const RecordedRay& r) {
    // Zeroing first leaves time, flags and ids at 0. The full mask lets the ray meet geometry of
    // any mask bit. Embree does not touch the hit on a miss, so the invalid geomID set here is
    // what a caller tests afterwards to tell a miss from a hit.
    RTCRayHit rh{};
    rh.ray.org_x = r.origin[0], rh.ray.org_y = r.origin[1], rh.ray.org_z = r.origin[2];
    rh.ray.dir_x = r.direction[0], rh.ray.dir_y = r.direction[1], rh.ray.dir_z = r.direction[2];
    rh.ray.tnear = r.tMin, rh.ray.tfar = r.tMax, rh.ray.mask = 0xFFFFFFFFu;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    return rh;
}

// Copying the bytes reads the bit pattern without breaking the aliasing rules, which a pointer
// cast would do.
std::uint32_t floatBits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
// Encodes a 16-bit half float. The exponent bias drops from 127 to 15, hence the 112, and the low
// 13 mantissa bits are cut off, not rounded: 1.0f is 0x3F800000 and becomes 15 << 10 = 0x3C00,
// 0.25f becomes 0x3400. Below 2^-14 the half is subnormal, a count of 2^-24 steps; a value that
// rounds up to 1024 there lands on 0x400, the smallest normal half, so the two branches join
// without a gap.
std::uint16_t halfOf(float f) {  // for values in [0, 1]
    if (f <= 0) return 0;
    std::uint32_t b = floatBits(f);
    if (b < 0x38800000u) return static_cast<std::uint16_t>(std::lround(f * 16777216.0f));
    return static_cast<std::uint16_t>((((b >> 23) - 112) << 10) | ((b >> 13) & 0x3FFu));
}

// --- The scene ---------------------------------------------------------------------------------

struct Mesh {
    // Three floats per vertex, three indices per triangle counted from the mesh's own first
    // vertex, and one face word per triangle. The low bits of a face word name the material row;
    // higher bits can carry flags, as the 0x20000000 in makeInterior does.
    std::vector<float> positions;
    std::vector<std::uint32_t> indices, faceWords;
};

// Appends a sphere around the origin as a latitude and longitude grid of 2 * rings * segments
// triangles, so 96 x 192 gives 36864. The triangles beside the poles have no area but are still
// counted and built.
void addSphere(Mesh& m, float radius, int rings, int segments, std::uint32_t row) {
    // Indices are offset by the vertices already in the mesh, so several shapes can be appended to
    // one mesh. It has to be read before the first insert.
    const std::uint32_t base = static_cast<std::uint32_t>(m.positions.size() / 3);
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s) {
            // Both loops run to and including their end, so the first and last vertex of a ring
            // coincide. That doubled seam lets the index loop use a + 1 without wrapping round.
            const double th = M_PI * r / rings, ph = 2 * M_PI * s / segments;
            m.positions.insert(m.positions.end(), {static_cast<float>(radius * std::sin(th) * std::cos(ph)),
                                                   static_cast<float>(radius * std::sin(th) * std::sin(ph)),
                                                   static_cast<float>(radius * std::cos(th))});
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // Vertex b lies straight below a on the next ring. The quad is split along the edge
            // from a to b + 1, and the winding makes the geometric normals point outwards.
            const std::uint32_t a = base + r * (segments + 1) + s, b = a + segments + 1;
            m.indices.insert(m.indices.end(), {a, b, b + 1, a, b + 1, a + 1});
            m.faceWords.insert(m.faceWords.end(), {row, row});
        }
}
// A tessellated rectangle of n x n cells spanning two edge vectors from a corner.
void addGrid(Mesh& m, const float corner[3], const float u[3], const float v[3], int n, std::uint32_t row) {
    // The winding gives geometric normals along u x v, so the order in which a caller passes the
    // two edges decides which side faces the room. A call adds (n + 1)^2 vertices and 2 * n^2
    // triangles: n = 400 gives 160801 and 320000.
    const std::uint32_t base = static_cast<std::uint32_t>(m.positions.size() / 3);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            for (int k = 0; k < 3; ++k) m.positions.push_back(corner[k] + u[k] * i / n + v[k] * j / n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const std::uint32_t a = base + j * (n + 1) + i, b = a + n + 1;
            m.indices.insert(m.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
            m.faceWords.insert(m.faceWords.end(), {row, row});
        }
}

// The device objects and one command list that is open for recording at all times between calls of
// submit. Helpers record into that shared list, so a helper that submits also sends whatever was
// recorded before it.
struct Bench {
    Ref<Factory> factory;
    Ref<Adapter> adapter;
    Ref<Device> device;
    Ref<CommandQueue> queue;
    Ref<CommandAllocator> allocator;
    Ref<CommandList> list;
    Ref<Fence> fence;
    std::uint64_t fenceValue = 0;
    Ref<RootSignature> rootSignature;
    Ref<DescriptorHeap> heap;
    std::vector<Ref<Resource>> keep;

    // Runs what has been recorded and waits for it. The wait is given no event and is relied on to
    // return only once the fence has reached the new value: the allocator's memory is reused right
    // after, helpers release their temporary buffers on return, and trace's timing counts the work
    // as done. The list starts again with no pipeline bound.
    void submit() {
        if (list->close() != hr::Ok) die("close");
        CommandList* lists[] = {list.get()};
        queue->executeCommandLists(1, lists);
        queue->signal(fence.get(), ++fenceValue);
        fence->setEventOnCompletion(fenceValue, nullptr);
        allocator->reset();
        list->reset(allocator.get(), nullptr);
    }
    // The heap type fixes the starting state: upload buffers begin readable, readback buffers
    // begin as copy targets, and uav only matters to the state of a default-heap buffer. A size of
    // 0 is raised to 16 bytes, so an empty table still has an address to bind.
    Ref<Resource> buffer(std::uint64_t size, HeapType type, bool uav = false) {
        HeapProperties p;
        p.type = type;
        const ResourceStates state = type == HeapType::Upload     ? ResourceStates::GenericRead
                                     : type == HeapType::Readback ? ResourceStates::CopyDest
                                     : uav                        ? ResourceStates::UnorderedAccess
                                                                  : ResourceStates::Common;
        Ref<Resource> r;
        if (device->createCommittedResource(p, HeapFlags::None,
                                            ResourceDesc::buffer(size ? size : 16, uav ? ResourceFlags::AllowUnorderedAccess
                                                                                       : ResourceFlags::None),
                                            state, nullptr, r.put()) != hr::Ok)
            die("buffer");
        return r;
    }
    // Copies the bytes into an upload buffer before returning, so the caller's memory may go away
    // afterwards. The buffer itself must be kept for as long as work that reads its address may
    // run.
    Ref<Resource> data(const void* bytes, std::uint64_t size) {
        Ref<Resource> r = buffer(size, HeapType::Upload);
        void* p = nullptr;
        r->map(0, nullptr, &p);
        std::memcpy(p, bytes, size);
        r->unmap(0, nullptr);
        return r;
    }
    // Takes the vector's elements as raw bytes, so T has to be a plain type with the layout the
    // kernels read.
    template <typename T>
    Ref<Resource> data(const std::vector<T>& v) { return data(v.data(), v.size() * sizeof(T)); }
    // Counts descriptors, not bytes, from the start of the heap; the device's increment turns the
    // count into an address.
    CpuDescriptorHandle slot(std::uint32_t i) {
        return {heap->getCPUDescriptorHandleForHeapStart().ptr +
                i * device->getDescriptorHandleIncrementSize(DescriptorHeapType::CbvSrvUav)};
    }
    // Builds one structure and returns after the build has finished. The wait inside is needed
    // because scratch is released on return and because the inputs may point at locals of the
    // caller, such as the geometry description in main's loop.
    Ref<Resource> accel(const BuildRaytracingAccelerationStructureInputs& in) {
        RaytracingAccelerationStructurePrebuildInfo pre;
        device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
        HeapProperties props;
        Ref<Resource> dest;
        device->createCommittedResource(props, HeapFlags::None,
                                        ResourceDesc::buffer(pre.resultDataMaxSizeInBytes, ResourceFlags::AllowUnorderedAccess),
                                        ResourceStates::RaytracingAccelerationStructure, nullptr, dest.put());
        Ref<Resource> scratch = buffer(pre.scratchDataSizeInBytes, HeapType::Default, true);
        BuildRaytracingAccelerationStructureDesc d;
        d.inputs = in;
        d.destAccelerationStructureData = dest->getGPUVirtualAddress();
        d.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
        list->buildRaytracingAccelerationStructure(&d, 0, nullptr);
        // Orders the build's writes before later reads of the structure, whether by rays or by a
        // top-level build that refers to it.
        ResourceBarrier b = ResourceBarrier::uav(dest.get());
        list->resourceBarrier(1, &b);
        submit();
        return dest;
    }
    // Fills a square texture array with one mip level from tightly packed texels, layer after
    // layer; bytes is the size of one texel. With a single mip the subresource index equals the
    // layer number, which is why layer is passed on unchanged below.
    Ref<Resource> texture(Format format, std::uint32_t side, std::uint32_t layers, const void* texels, std::uint32_t bytes) {
        Ref<Resource> t;
        HeapProperties props;
        device->createCommittedResource(props, HeapFlags::None,
                                        ResourceDesc::texture2D(format, side, side, static_cast<std::uint16_t>(layers), 1),
                                        ResourceStates::CopyDest, nullptr, t.put());
        for (std::uint32_t layer = 0; layer < layers; ++layer) {
            PlacedSubresourceFootprint f;
            std::uint32_t rows = 0;
            std::uint64_t total = 0;
            device->getCopyableFootprints(t->getDesc(), layer, 1, 0, &f, &rows, nullptr, &total);
            // The device decides the row pitch, which may be larger than side * bytes, so rows are
            // copied one at a time to their padded places. Copying the whole layer at once would
            // shear the picture wherever the pitch is padded.
            std::vector<std::uint8_t> staging(total, 0);
            const auto* src = static_cast<const std::uint8_t*>(texels) + std::uint64_t(layer) * side * side * bytes;
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(&staging[r * f.footprint.rowPitch], src + std::uint64_t(r) * side * bytes, side * bytes);
            // The staging buffer lives only for this turn of the loop, so the copy is submitted
            // and waited for before the next layer.
            Ref<Resource> up = data(staging);
            TextureCopyLocation dst{t.get(), TextureCopyType::SubresourceIndex, layer, {}},
                s{up.get(), TextureCopyType::PlacedFootprint, 0, f};
            list->copyTextureRegion(&dst, 0, 0, 0, &s, nullptr);
            submit();
        }
        // The copies needed the texture as a copy target; the compute kernels sample it, so it
        // changes state once after the last layer.
        ResourceBarrier b = ResourceBarrier::transition(t.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        list->resourceBarrier(1, &b);
        submit();
        return t;
    }
};

// A mesh index and a 3 x 4 matrix in row-major order, with the translation in elements 3, 7 and
// 11. Both the device's instance record and Embree's instance take these 12 floats unchanged,
// which keeps the two scenes alike.
struct Instance {
    std::uint32_t mesh;
    float transform[12];
};

// The geometry is stored once per mesh and placed by instances. Material row r occupies words 28 *
// r to 28 * r + 27 of rows. The triangle count is that of the placed scene, so a mesh counts once
// for each instance.
struct Scene {
    std::vector<Mesh> meshes;
    std::vector<Instance> instances;
    std::vector<float> rows;  // 28 words each
    std::vector<SceneLight> lights;
    std::uint64_t triangles = 0;
};

// A room of 24 x 16 x 4 with a finely cut floor and walls, a grid of furniture (spheres,
// textured boxes) and 50 lights on the ceiling and walls.
Scene makeInterior() {
    Scene s;
    // Appends one row of 28 words: the defaults, with the given words written over the front. The
    // list must not hold more than 28 values.
    auto row = [&](std::initializer_list<float> words) {
        float w[28] = {1.33f, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1.5f, 0, 0, 0, 0};
        std::size_t k = 0;
        for (float v : words) w[k++] = v;
        s.rows.insert(s.rows.end(), w, w + 28);
    };
    row({});  // row 0
    for (int k = 0; k < 8; ++k) row({});  // rows 1-8: textured Lambert and glossy layers below
    // Word 24 holds an integer's bit pattern inside the float array, so it is copied as bytes and
    // must not be converted or used in arithmetic. The row has to exist already, so this comes
    // after the rows are appended.
    auto flags = [&](std::uint32_t r, std::uint32_t f) {
        float v;
        std::memcpy(&v, &f, 4);
        s.rows[28 * r + 24] = v;
    };
    flags(3, 0x13);  // glossy Fresnel layers
    flags(4, 0x33);
    flags(6, 0x31);
    Mesh room;
    const float floorCorner[3] = {-12, -8, 0}, fu[3] = {24, 0, 0}, fv[3] = {0, 16, 0};
    // The four grids make 320000 + 20000 + 45000 + 45000 = 430000 triangles. Edge order is chosen
    // so that the winding normals face into the room: x then y points up from the floor, while the
    // ceiling takes y then x to point down. The walls follow the same rule.
    addGrid(room, floorCorner, fu, fv, 400, 1);
    const float ceiling[3] = {-12, -8, 4}, cv[3] = {0, 16, 0}, cu[3] = {24, 0, 0};
    addGrid(room, ceiling, cv, cu, 100, 2);
    const float wallA[3] = {-12, -8, 0}, up[3] = {0, 0, 4}, along[3] = {24, 0, 0};
    addGrid(room, wallA, up, along, 150, 2);
    const float wallB[3] = {-12, 8, 0}, alongB[3] = {24, 0, 0};
    addGrid(room, wallB, alongB, up, 150, 2);
    s.meshes.push_back(room);
    Mesh ball, box;
    addSphere(ball, 0.5f, 96, 192, 3);
    addSphere(box, 0.35f, 24, 48, 5);  // a second, coarser object
    // Replaces the plain row number that addSphere stored; the low bits still name row 5.
    for (auto& w : box.faceWords) w = 5 | 0x20000000u;  // metal
    s.meshes.push_back(ball);
    s.meshes.push_back(box);
    // 11 x 7 = 77 objects at a spacing of 2 units. The parity of x + y alternates the meshes like
    // a chessboard, for negative coordinates too: 38 use the fine sphere and 39 the coarse one.
    for (int x = -5; x <= 5; ++x)
        for (int y = -3; y <= 3; ++y) {
            Instance i{static_cast<std::uint32_t>(((x + y) & 1) ? 1 : 2), {1, 0, 0, x * 2.0f, 0, 1, 0, y * 2.0f, 0, 0, 1, 0.6f}};
            s.instances.push_back(i);
        }
    // The room goes in front and becomes instance 0. From here on the order is fixed, since the
    // position in this vector serves as instance number for the device, for instanceToMesh and for
    // Embree.
    s.instances.insert(s.instances.begin(), Instance{0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}});
    // Room, fine and coarse spheres give 430000 + 38 * 36864 + 39 * 2304 = 1920688 triangles.
    for (const Instance& i : s.instances) s.triangles += s.meshes[i.mesh].indices.size() / 3;
    // 50 lights: 30 spheres under the ceiling, 10 spots, 10 rectangles on the walls.
    for (int k = 0; k < 50; ++k) {
        SceneLight l;
        l.color = {1, 0.9f + 0.02f * (k % 5), 0.8f};
        l.flags = 0x1 | (k % 3 == 0 ? 0x10u : 0u);
        // Ten columns and three rows: k / 10 is an integer division, so y takes the values -6, 0
        // and 6. The area is that of a sphere of radius 0.1, 4 * pi * 0.01, or about 0.126.
        if (k < 30) {
            l.type = 0;
            l.position = {-11 + (k % 10) * 2.4f, -6 + (k / 10) * 6.0f, 3.6f};
            l.radius = 0.1f;
            l.area = 0.126f;
            l.radiance = 200;
        } else if (k < 40) {
            l.type = 3;
            l.position = {-10 + (k - 30) * 2.2f, 0, 3.8f};
            l.normal = {0, 0, -1};
            l.axisU = {1, 0, 0};
            l.axisV = {0.7f, 0.9f, 1};
            l.radiance = 20;
        } else {
            // The axes are half edges: the area of 0.6 is (2 * 0.3) * (2 * 0.5). The rectangle
            // sits 0.05 in front of the wall at y = 8 and faces the room; on the wall's own plane
            // the two surfaces would coincide.
            l.type = 1;
            l.position = {-10 + (k - 40) * 2.2f, 7.95f, 2};
            l.axisU = {0.3f, 0, 0};
            l.axisV = {0, 0, 0.5f};
            l.normal = {0, -1, 0};
            l.area = 0.6f;
            l.radiance = 10;
        }
        s.lights.push_back(l);
    }
    return s;
}

}  // namespace

// Sets up the device and the scene, then either renders one image and leaves, or makes a recorded
// run, fetches its rays, rebuilds the scene in Embree and times both sides. The recorded run has
// to come before the rays are fetched, and the Embree timing needs those rays.
int main(int argc, char** argv) {
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    std::uint32_t samples = 8, width = 320, height = 240, repeats = 3, seed = 0;
    std::string imageFile;
    // An option that stands last without its value fails its a + 1 < argc test and ends in the
    // usage message, as an unknown option does. The repeat count is raised to at least 1, so the
    // minima taken later hold a measured time.
    for (int a = 1; a < argc; ++a) {
        const std::string s = argv[a];
        if (s == "--threads" && a + 1 < argc) threads = std::atoi(argv[++a]);
        else if (s == "--samples" && a + 1 < argc) samples = static_cast<std::uint32_t>(std::atoi(argv[++a]));
        else if (s == "--size" && a + 1 < argc) std::sscanf(argv[++a], "%ux%u", &width, &height);
        else if (s == "--repeat" && a + 1 < argc) repeats = std::max(1, std::atoi(argv[++a]));
        else if (s == "--seed" && a + 1 < argc) seed = static_cast<std::uint32_t>(std::strtoul(argv[++a], nullptr, 10));
        else if (s == "--image" && a + 1 < argc) imageFile = argv[++a];
        else die("usage: trace_bench [--threads N] [--samples N] [--size WxH] [--repeat N] [--seed N] [--image FILE]");
    }
    // The limit holds only while this object lives, so it stays in main's scope to the end. It
    // caps the TBB loops that drive Embree, while dispatchThreads below gives the device the same
    // number.
    tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));

    Bench b;
    DeviceSettings settings;
    // These are process-wide defaults, so they are set before the factory and the device are
    // created.
    settings.kernelFolder = HALCYTE_TRACE_BENCH_KERNEL_DIR;
    settings.dispatchThreads = threads;
    setDefaultDeviceSettings(settings);
    setDefaultFactoryConfig(FactoryConfig{});
    if (createFactory(nullptr, b.factory.put()) != hr::Ok || b.factory->enumAdapters(0, b.adapter.put()) != hr::Ok ||
        createDevice(b.adapter.get(), FeatureLevel::Level12_0, b.device.put()) != hr::Ok)
        die("no device");
    b.device->createCommandQueue(CommandQueueDesc{}, b.queue.put());
    b.device->createCommandAllocator(CommandListType::Direct, b.allocator.put());
    b.device->createCommandList(0, CommandListType::Direct, b.allocator.get(), nullptr, b.list.put());
    b.device->createFence(0, FenceFlags::None, b.fence.put());
    b.rootSignature = gpu::createRootSignature(b.device.get(), gpu::kDescriptorBase);
    DescriptorHeapDesc hd;
    hd.type = DescriptorHeapType::CbvSrvUav;
    hd.numDescriptors = gpu::kHeapDescriptors;
    hd.flags = DescriptorHeapFlags::ShaderVisible;
    b.device->createDescriptorHeap(hd, b.heap.put());

    const Scene scene = makeInterior();

    // Geometry and acceleration structures.
    std::vector<float> positions;
    // The meshes are joined into shared tables. Indices stay relative to their mesh, and meshFirst
    // stores a pair for each mesh, its first vertex and its first triangle, which a reader adds to
    // reach the shared tables.
    std::vector<std::uint32_t> indices, faceRecords, faceColours, meshFirst, vertexStart;
    for (const Mesh& m : scene.meshes) {
        vertexStart.push_back(static_cast<std::uint32_t>(positions.size() / 3));
        // Taken before this mesh's data is appended, so the sizes so far are its starting points.
        // The pairs come out as {0, 0}, {216604, 430000} and {235325, 466864}.
        meshFirst.insert(meshFirst.end(), {static_cast<std::uint32_t>(positions.size() / 3), static_cast<std::uint32_t>(indices.size() / 3)});
        positions.insert(positions.end(), m.positions.begin(), m.positions.end());
        indices.insert(indices.end(), m.indices.begin(), m.indices.end());
        for (std::size_t t = 0; t < m.faceWords.size(); ++t) {
            // Texture coordinates from the first vertex: every face a different place of the layer.
            const float* p = &m.positions[3 * m.indices[3 * t]];
            // fmod keeps the sign, so fabs brings the value into the range that halfOf accepts.
            // The first coordinate goes into the low 16 bits and the second into the high 16: a
            // vertex at (1, 2, 0) gives 0.25 and 0.5, hence 0x38003400.
            const std::uint32_t uv = halfOf(std::fabs(std::fmod(p[0] * 0.25f, 1.0f))) |
                                     (std::uint32_t(halfOf(std::fabs(std::fmod(p[1] * 0.25f + p[2] * 0.25f, 1.0f)))) << 16);
            // Four words per triangle: a coordinate pair for each corner, then the face word. The
            // exclusive-or flips one low mantissa bit in both halves, a different one for the
            // second and third corner, so the three corners get slightly different coordinates.
            faceRecords.insert(faceRecords.end(), {uv, uv ^ 0x00100010u, uv ^ 0x01000100u, m.faceWords[t]});
            faceColours.push_back(0xFFC0C0C0u);
        }
    }
    // One word for each triangle corner, in step with the index table.
    const std::vector<std::uint32_t> normals(indices.size(), 0u);
    Ref<Resource> vertices = b.data(positions), indexBuffer = b.data(indices), faceRecordBuffer = b.data(faceRecords),
                  faceColourBuffer = b.data(faceColours), normalBuffer = b.data(normals), meshFirstBuffer = b.data(meshFirst);
    std::vector<Ref<Resource>> blas;
    for (std::size_t k = 0; k < scene.meshes.size(); ++k) {
        GeometryDesc g;
        g.flags = GeometryFlags::Opaque;
        // Both addresses skip to this mesh's part of the shared buffers: 12 bytes for a vertex of
        // three floats, and 12 bytes for a triangle of three 4-byte indices. The indices
        // themselves need no offset because the vertex address already starts at the mesh.
        g.triangles.vertexBuffer = {vertices->getGPUVirtualAddress() + std::uint64_t(vertexStart[k]) * 12, 12};
        g.triangles.vertexCount = static_cast<std::uint32_t>(scene.meshes[k].positions.size() / 3);
        g.triangles.vertexFormat = Format::R32G32B32_FLOAT;
        g.triangles.indexBuffer = indexBuffer->getGPUVirtualAddress() + meshFirst[2 * k + 1] * 12ull;
        g.triangles.indexCount = static_cast<std::uint32_t>(scene.meshes[k].indices.size());
        g.triangles.indexFormat = Format::R32_UINT;
        BuildRaytracingAccelerationStructureInputs in;
        in.type = AccelerationStructureType::BottomLevel;
        in.flags = AccelerationStructureBuildFlags::PreferFastTrace;
        // With one geometry per mesh, the primitive number of a hit is the triangle's number
        // within the mesh.
        in.numDescs = 1;
        in.geometryDescs = &g;
        blas.push_back(b.accel(in));
    }
    std::vector<InstanceDesc> records;
    std::vector<std::uint32_t> instanceToMesh;
    for (std::size_t j = 0; j < scene.instances.size(); ++j) {
        InstanceDesc d{};
        std::memcpy(d.transform, scene.instances[j].transform, 48);
        // The id is the index into instanceToMesh, which is filled in the same turn of the loop so
        // that the two cannot drift apart.
        d.instanceId = static_cast<std::uint32_t>(j);
        d.instanceMask = 0xFF;
        d.accelerationStructure = blas[scene.instances[j].mesh]->getGPUVirtualAddress();
        records.push_back(d);
        instanceToMesh.push_back(scene.instances[j].mesh);
    }
    Ref<Resource> recordBuffer = b.data(records.data(), records.size() * sizeof(InstanceDesc));
    Ref<Resource> instanceToMeshBuffer = b.data(instanceToMesh);
    // The top level refers to the instance records and the bottom-level structures by address, so
    // recordBuffer and blas stay in main's scope for as long as rays are traced.
    BuildRaytracingAccelerationStructureInputs top;
    top.type = AccelerationStructureType::TopLevel;
    top.flags = AccelerationStructureBuildFlags::PreferFastTrace;
    top.numDescs = static_cast<std::uint32_t>(records.size());
    top.instanceDescs = recordBuffer->getGPUVirtualAddress();
    Ref<Resource> tlas = b.accel(top);

    // Materials, layer headers (roughness), lights, sky, emitter table, textures.
    Ref<Resource> rowBuffer = b.data(scene.rows);
    // Four floats per material row, with the roughness in the last. Row 3 gets 0.2 + 0.1 * 3 = 0.5
    // and row 6 wraps round to 0.2; row 0 stays zero because the loop starts at 1.
    std::vector<float> headers(4 * (scene.rows.size() / 28), 0.0f);
    for (std::size_t j = 1; j < headers.size() / 4; ++j) headers[4 * j + 3] = 0.2f + 0.1f * static_cast<float>(j % 6);
    Ref<Resource> headerBuffer = b.data(headers);
    LightBufferInputs lightInputs;
    lightInputs.sceneLights = scene.lights;
    const LightBufferContents lights = assembleLightBuffer(lightInputs);
    Ref<Resource> lightBuffer = b.data(lights.records);
    // A sky of 1024 x 512 with four floats per texel. k / 1024 is the texel row, so brightness
    // falls from 1 in the first row to 1/512 in the last; the fourth float keeps its initial 1.
    std::vector<float> sky(std::size_t(1024) * 512 * 4, 1.0f);
    for (std::size_t k = 0; k < std::size_t(1024) * 512; ++k) {
        const float e = 1.0f - static_cast<float>(k / 1024) / 512.0f;
        sky[4 * k] = 0.2f * e, sky[4 * k + 1] = 0.25f * e, sky[4 * k + 2] = 0.35f * e;
    }
    Ref<Resource> skyBuffer = b.data(sky);
    std::vector<std::uint32_t> alias(std::size_t(1024) * 512 * 4, 0);
    Ref<Resource> aliasBuffer = b.data(alias);  // sampling off: scattered rays find the sky
    std::vector<std::uint8_t> emitterHeader(80, 0);
    Ref<Resource> emitterBuffer = b.data(emitterHeader);
    // Kept in 64 bits so that the byte sizes derived from it do not overflow. The linear image
    // takes 16 bytes, four floats, per pixel, and image mode reads it back in that form.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    Ref<Resource> linear = b.buffer(pixels * 16, HeapType::Default, true);
    Ref<Resource> hits = b.buffer(pixels * 16 + 32, HeapType::Default, true);
    Ref<Resource> diagnostics = b.buffer(light_layout::kDiagnosticCounterWords * 4, HeapType::Default, true);
    // Eight albedo layers of 512 x 512 in one array, patterns of tiles and stripes.
    const std::uint32_t side = 512, layers = 8;
    std::vector<std::uint32_t> texels(std::size_t(side) * side * layers);
    for (std::uint32_t l = 0; l < layers; ++l)
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x) {
                // The exclusive-or of column and row parity makes a chequered pattern whose tile
                // width grows with the layer. Layer 0 has tiles 16 wide with values 200 and 90;
                // layer 7 has tiles 72 wide with values 95 and 160.
                const std::uint32_t c = ((x / (16 + 8 * l)) ^ (y / 32)) & 1 ? 200 - 15 * l : 90 + 10 * l;
                // Red is the lowest byte of this format, so c = 200 becomes red 100, green 150,
                // blue 200 with full alpha.
                texels[(std::size_t(l) * side + y) * side + x] = 0xFF000000u | (c << 16) | ((c * 3 / 4) << 8) | (c / 2);
            }
    Ref<Resource> albedo = b.texture(Format::R8G8B8A8_UNORM_SRGB, side, layers, texels.data(), 4);
    ShaderResourceViewDesc av;
    av.format = Format::R8G8B8A8_UNORM_SRGB;
    av.viewDimension = SrvDimension::Texture2DArray;
    av.mipLevels = 1;
    av.arraySize = layers;
    b.device->createShaderResourceView(albedo.get(), &av, b.slot(gpu::kDescriptorBase + 21));
    // The GGX energy table the build generated into the kernel folder, as it is.
    std::vector<std::uint16_t> halves(std::size_t(ggx_energy::kSide) * ggx_energy::kSide * ggx_energy::kChannels);
    {
        // The first 16 bytes are read only to step over them. A file that cannot be opened and one
        // that ends early both make a read fail, so one test covers both.
        std::ifstream in(std::string(HALCYTE_KERNEL_BUILD_DIR) + "/ggx-energy.bin", std::ios::binary);
        char head[16];
        if (!in.read(head, 16) || !in.read(reinterpret_cast<char*>(halves.data()), std::streamsize(halves.size() * 2))) {
            std::fprintf(stderr, "trace_bench: ggx-energy.bin is missing or short in %s\n", HALCYTE_KERNEL_BUILD_DIR);
            return 1;
        }
    }
    // The literals have to agree with the table's constants: 64 must equal ggx_energy::kSide, and
    // 8 bytes are four 16-bit channels. The texture copy reads exactly 64 * 64 * 8 bytes from
    // halves.
    Ref<Resource> ggx = b.texture(Format::R16G16B16A16_FLOAT, 64, 1, halves.data(), 8);
    // Copied from the albedo view, so it remains an array view, here of a single layer.
    ShaderResourceViewDesc gv = av;
    gv.format = Format::R16G16B16A16_FLOAT;
    gv.arraySize = 1;
    b.device->createShaderResourceView(ggx.get(), &gv, b.slot(15));

    // Frame words: depth 4, a camera inside the room.
    LightingSettings ls;
    ls[lighting::word::pathDepth] = 4;
    ls[lighting::word::sunIntensity] = 0;
    // The settings words fill the front of the block and the rest stays zero. The put calls have
    // to follow this copy, since at least one of them writes over a settings word.
    std::vector<std::uint8_t> env(frame_contract::kFrameEnvironmentBytes, 0);
    std::memcpy(env.data(), ls.words.data(), 4 * frame_contract::kEnvironmentSettingsWords);
    auto put = [&](std::uint32_t offset, std::uint32_t v) { std::memcpy(env.data() + offset, &v, 4); };
    put(frame_contract::environment_offset::kLightCount, lights.lightCount);
    // The out-of-tree count takes the slot of settings word 131 (whose default is not 0), as
    // the renderer's trace bindings write it.
    put(frame_contract::environment_offset::kOutOfTreeLights, floatBits(static_cast<float>(lights.outOfTreeCount)));
    put(frame_contract::environment_offset::kReflectionLights, lights.reflectionCount);
    Ref<Resource> envBuffer = b.data(env);

    auto constantsOf = [&](std::uint32_t sample) {
        frame_contract::FrameConstants c{};
        // Builds an orthonormal camera frame with z up. Forward is normalised, right is forward x
        // z and so stays level, and up is right x forward. A forward direction straight up or down
        // would make the length of right zero and the division invalid.
        const float eye[3] = {-9, -6.5f, 1.6f};
        float f[3] = {0.8f, 0.55f, -0.15f};
        const float l = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
        for (float& v : f) v /= l;
        float r[3] = {f[1], -f[0], 0};
        const float rl = std::sqrt(r[0] * r[0] + r[1] * r[1]);
        r[0] /= rl, r[1] /= rl;
        const float u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
        std::memcpy(c.camera.eye, eye, 12);
        std::memcpy(c.camera.forward, f, 12);
        std::memcpy(c.camera.right, r, 12);
        std::memcpy(c.camera.up, u, 12);
        c.camera.lensScale = 0.7f;
        c.camera.aspect = static_cast<float>(width) / static_cast<float>(height);
        c.camera.width = width;
        c.camera.height = height;
        c.sampleCount = sample;
        // Since both numbers grow together, their difference stays the same through a run: with
        // seed 5, sample 3 gets frame index 8, and 8 - 3 gives 5 again.
        c.frameIndex = sample + seed;  // the kernels take frameIndex - sampleCount as the seed
        c.cursorPixel = frame_contract::kNoCursorPixel;
        return c;
    };
    auto pipeline = [&](const char* file) {
        std::FILE* in = std::fopen((std::string(HALCYTE_TRACE_BENCH_KERNEL_DIR) + "/" + file).c_str(), "rb");
        if (!in) die(std::string("no kernel file ") + file);
        // The buffer bounds what is read: at most 4096 bytes of the kernel file, then cut to the
        // length that arrived.
        std::vector<std::uint8_t> bytes(4096);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
        std::fclose(in);
        ComputePipelineStateDesc desc;
        desc.rootSignature = b.rootSignature.get();
        desc.cs = {bytes.data(), bytes.size()};
        Ref<PipelineState> p;
        if (b.device->createComputePipelineState(desc, p.put()) != hr::Ok) die(std::string("pipeline ") + file);
        return p;
    };
    // Traces samples 1..n and returns the seconds they took.
    auto trace = [&](PipelineState* pso, std::uint32_t n) {
        // Every sample needs its own constant buffer, because all dispatches are recorded first
        // and run together in one submit; a shared buffer would show them all the last sample's
        // values. The uploads are done before the clock starts.
        std::vector<Ref<Resource>> cbs;
        for (std::uint32_t s = 1; s <= n; ++s) {
            const frame_contract::FrameConstants c = constantsOf(s);
            cbs.push_back(b.data(&c, sizeof c));
        }
        const auto start = Clock::now();
        for (std::uint32_t s = 0; s < n; ++s) {
            using namespace frame_contract;
            b.list->setComputeRootSignature(b.rootSignature.get());
            b.list->setPipelineState(pso);
            DescriptorHeap* heaps[] = {b.heap.get()};
            b.list->setDescriptorHeaps(1, heaps);
            auto srv = [&](std::uint32_t p, Resource* r) { b.list->setComputeRootShaderResourceView(p, r->getGPUVirtualAddress()); };
            auto uav = [&](std::uint32_t p, Resource* r) { b.list->setComputeRootUnorderedAccessView(p, r->getGPUVirtualAddress()); };
            srv(kRootStaticTlas, tlas.get());
            srv(kRootVertexPositions, vertices.get());
            srv(kRootTriangleIndices, indexBuffer.get());
            srv(kRootFaceColours, faceColourBuffer.get());
            srv(kRootMeshFirstEntries, meshFirstBuffer.get());
            // The scene is wholly static, so one top-level structure serves the static, the
            // dynamic and the shadow binding.
            srv(kRootDynamicTlas, tlas.get());
            srv(kRootMaterialFaces, faceRecordBuffer.get());
            srv(kRootEnvironmentMap, skyBuffer.get());
            srv(kRootShadingNormals, normalBuffer.get());
            uav(kRootLinearImage, linear.get());
            uav(kRootHitRecords, hits.get());
            srv(kRootLayerHeaders, headerBuffer.get());
            srv(kRootInstanceToMesh, instanceToMeshBuffer.get());
            srv(kRootLightBuffer, lightBuffer.get());
            srv(kRootEnvironmentImportance, aliasBuffer.get());
            srv(kRootMaterialRows, rowBuffer.get());
            srv(kRootEmitterRecords, emitterBuffer.get());
            uav(kRootEmitterDiagnostics, diagnostics.get());
            srv(kRootShadowTlas, tlas.get());
            b.list->setComputeRootDescriptorTable(kRootHeapTable, b.heap->getGPUDescriptorHandleForHeapStart());
            b.list->setComputeRootDescriptorTable(kRootTableA, b.heap->getGPUDescriptorHandleForHeapStart());
            // The table pointers look into the same heap; table B begins 7 descriptors in.
            GpuDescriptorHandle tb = b.heap->getGPUDescriptorHandleForHeapStart();
            tb.ptr += 7 * b.device->getDescriptorHandleIncrementSize(DescriptorHeapType::CbvSrvUav);
            b.list->setComputeRootDescriptorTable(kRootTableB, tb);
            uav(kRootNrdBuffer1, linear.get());
            uav(kRootNrdBuffer2, linear.get());
            b.list->setComputeRootConstantBufferView(kRootFrameConstants, cbs[s]->getGPUVirtualAddress());
            b.list->setComputeRootConstantBufferView(kRootFrameEnvironment, envBuffer->getGPUVirtualAddress());
            b.list->dispatch(traceGroups(width), traceGroups(height), 1);
            // The samples accumulate in the same image, so the writes of one dispatch must be
            // visible before the next begins. Without the barrier, samples of one pixel could
            // overlap and be lost.
            ResourceBarrier barrier = ResourceBarrier::uav(linear.get());
            b.list->resourceBarrier(1, &barrier);
        }
        b.submit();
        return seconds(start, Clock::now());
    };

    Ref<PipelineState> plain = pipeline("ray-ld.dxil"), recorded = pipeline("ray-ld-recorded.dxil");
    // Image mode traces samples once, without a warm-up run, and returns before any Embree work.
    // Both clocks are read before the copy back, so the figures cover the tracing and not the
    // output.
    if (!imageFile.empty()) {
        const double c = cpuSeconds();
        const double wall = trace(plain.get(), samples);
        const double cpu = cpuSeconds() - c;
        Ref<Resource> back = b.buffer(pixels * 16, HeapType::Readback);
        b.list->copyBufferRegion(back.get(), 0, linear.get(), 0, pixels * 16);
        b.submit();
        void* p = nullptr;
        back->map(0, nullptr, &p);
        const float* rgba = static_cast<const float*>(p);
        // The pixels are copied out because the mapped pointer is no longer valid after unmap.
        const std::vector<float> image(rgba, rgba + pixels * 4);
        back->unmap(0, nullptr);
        try {
            batch::writeAuxiliaryPfm(imageFile, image, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
        } catch (const std::exception& e) {
            die(std::string(e.what()) + ": " + imageFile);
        }
        log_stream::Line("TRACE IMAGE")
            .field("file", imageFile)
            .field("samples", samples)
            .field("seed", seed)
            .field("cpu_s", std::round(cpu * 1000) / 1000)
            .field("wall_s", std::round(wall * 1000) / 1000)
            .field("threads", threads)
            .write();
        return 0;
    }
    trace(plain.get(), 1);  // warm caches and the energy table
    const double recordedSeconds = trace(recorded.get(), samples);

    // The recorded rays.
    void* module = nullptr;
    // RTLD_NOLOAD only finds a module that is already in the process, so the recorded run has to
    // come first. The recorded rays live in that loaded copy. The names differ by instruction set,
    // and the first one found resident is used.
    for (const char* file : {"/libtrace_bench_kernels.so", "/libtrace_bench_kernels.x86-64-v3.so", "/libtrace_bench_kernels.x86-64-v4.so"})
        if (!module) module = dlopen((std::string(HALCYTE_TRACE_BENCH_KERNEL_DIR) + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) die("the bench kernel module is not loaded");
    // dlsym knows nothing of types, so the signatures written in these casts have to be kept equal
    // to the module's functions by hand.
    auto take = reinterpret_cast<std::uint64_t (*)(void*)>(dlsym(module, "trace_bench_take_rays"));
    if (!take) die("no trace_bench_take_rays");
    auto takeQuerySeconds = reinterpret_cast<double (*)()>(dlsym(module, "trace_bench_take_query_seconds"));
    if (!takeQuerySeconds) die("no trace_bench_take_query_seconds");
    const double querySeconds = takeQuerySeconds();
    auto takePhaseTicks = reinterpret_cast<void (*)(std::uint64_t*)>(dlsym(module, "trace_bench_take_phase_ticks"));
    if (!takePhaseTicks) die("no trace_bench_take_phase_ticks");
    std::uint64_t phaseTicks[path::kPhaseCount + 1] = {};  // path::Phase order, then the recording
    takePhaseTicks(phaseTicks);
    // The first call passes null and gives the count; the second fills the vector sized from it.
    std::vector<RecordedRay> rays(take(nullptr));
    take(rays.data());
    std::vector<std::uint32_t> coherentRays, closestRays, shadowRays;
    // Only indices are sorted into the three classes, and recorded order is kept within each. That
    // order matters for camera rays, which are grouped into packets of neighbours later.
    for (std::uint32_t i = 0; i < rays.size(); ++i)
        (rays[i].kind == 1 ? coherentRays : rays[i].kind == 0 ? closestRays : shadowRays).push_back(i);

    // The same scene in Embree, built as the device builds it.
    RTCDevice ed = rtcNewDevice(nullptr);
    // One committed scene per mesh, mirroring the bottom-level structures. A mesh scene has to be
    // committed before the world that holds its instances is.
    std::vector<RTCScene> meshScenes;
    for (const Mesh& m : scene.meshes) {
        RTCScene ms = rtcNewScene(ed);
        rtcSetSceneBuildQuality(ms, RTC_BUILD_QUALITY_HIGH);
        RTCGeometry g = rtcNewGeometry(ed, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree allocates and owns this buffer and returns its address, so the mesh data is
        // copied once and not referred to afterwards.
        std::memcpy(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, m.positions.size() / 3),
                    m.positions.data(), m.positions.size() * 4);
        std::memcpy(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, m.indices.size() / 3),
                    m.indices.data(), m.indices.size() * 4);
        rtcCommitGeometry(g);
        rtcAttachGeometry(ms, g);
        // The scene holds its own reference once the geometry is attached, so this one can be
        // dropped.
        rtcReleaseGeometry(g);
        rtcCommitScene(ms);
        meshScenes.push_back(ms);
    }
    RTCScene world = rtcNewScene(ed);
    for (const Instance& i : scene.instances) {
        RTCGeometry g = rtcNewGeometry(ed, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(g, meshScenes[i.mesh]);
        rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, i.transform);
        rtcCommitGeometry(g);
        // Attaching in the order of scene.instances gives ids 0, 1, 2 and so on, so instID[0] of a
        // hit is directly an index into instanceToMesh.
        rtcAttachGeometry(world, g);
        rtcReleaseGeometry(g);
    }
    rtcCommitScene(world);

    auto embreeTime = [&] {
        const auto start = Clock::now();
        // Camera rays: coherent packets of Embree's traversal width (16 with AVX-512, else 8,
        // where a packet of 16 would take Embree's stream path), in recorded order.
        auto packets = [&](auto packet) {
            using P = decltype(packet);
            // The lane count is read off the packet type, 16 or 8, so one body serves both.
            constexpr std::size_t K = sizeof(P::ray.tfar) / sizeof(float);
            // Rounded up so that a partly filled last packet is traced too: 100 rays in packets of
            // 16 make 7 packets, the last with 4 live lanes.
            tbb::parallel_for(std::size_t(0), (coherentRays.size() + K - 1) / K, [&](std::size_t p) {
                RTCIntersectContext ctx;
                rtcInitIntersectContext(&ctx);
                ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
                // Embree requires this alignment for 16-wide packets and their valid masks; a
                // default-aligned local could fault in its vector loads.
                alignas(64) P rh;
                alignas(64) int valid[K];
                for (std::size_t k = 0; k < K; ++k) {
                    const std::size_t idx = p * K + k;
                    // Embree takes -1 as a live lane and 0 as one to ignore. Lanes past the end
                    // copy the first ray, so they hold defined values and the list is not read
                    // beyond its end. With no camera rays no packet is made, so that first ray is
                    // not asked for.
                    valid[k] = idx < coherentRays.size() ? -1 : 0;
                    const RecordedRay& r = rays[coherentRays[idx < coherentRays.size() ? idx : 0]];
                    rh.ray.org_x[k] = r.origin[0], rh.ray.org_y[k] = r.origin[1], rh.ray.org_z[k] = r.origin[2];
                    rh.ray.dir_x[k] = r.direction[0], rh.ray.dir_y[k] = r.direction[1], rh.ray.dir_z[k] = r.direction[2];
                    rh.ray.tnear[k] = r.tMin, rh.ray.tfar[k] = r.tMax, rh.ray.time[k] = 0, rh.ray.mask[k] = 0xFFFFFFFFu;
                    rh.ray.flags[k] = 0, rh.ray.id[k] = 0;
                    rh.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID, rh.hit.instID[0][k] = RTC_INVALID_GEOMETRY_ID;
                }
                // Decided at compile time: each instantiation contains only the call that fits its
                // packet type.
                if constexpr (K == 16) rtcIntersect16(valid, world, &ctx, &rh);
                else rtcIntersect8(valid, world, &ctx, &rh);
            });
        };
        // Both widths are compiled in, and the processor the bench runs on picks one.
        if (__builtin_cpu_supports("avx512f")) packets(RTCRayHit16{});
        else packets(RTCRayHit8{});
        // Later closest rays and shadow rays: one by one (Embree's best for incoherent rays).
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, closestRays.size(), 256), [&](const tbb::blocked_range<std::size_t>& range) {
            RTCIntersectContext ctx;
            rtcInitIntersectContext(&ctx);
            for (std::size_t k = range.begin(); k < range.end(); ++k) {
                const RecordedRay& r = rays[closestRays[k]];
                RTCRayHit rh = closestQuery(r);
                rtcIntersect1(world, &ctx, &rh);
            }
        });
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shadowRays.size(), 256), [&](const tbb::blocked_range<std::size_t>& range) {
            RTCIntersectContext ctx;
            rtcInitIntersectContext(&ctx);
            for (std::size_t k = range.begin(); k < range.end(); ++k) {
                const RecordedRay& r = rays[shadowRays[k]];
                // An occlusion query needs no hit record. It may stop at the first hit found and
                // reports it through tfar, which is ignored here because only the time counts.
                RTCRay ray{};
                ray.org_x = r.origin[0], ray.org_y = r.origin[1], ray.org_z = r.origin[2];
                ray.dir_x = r.direction[0], ray.dir_y = r.direction[1], ray.dir_z = r.direction[2];
                ray.tnear = r.tMin, ray.tfar = r.tMax, ray.mask = 0xFFFFFFFFu;
                rtcOccluded1(world, &ctx, &ray);
            }
        });
        return seconds(start, Clock::now());
    };
    embreeTime();  // warm
    // Wall and processor minima are kept separately, so they may come from different repeats.
    double pathSeconds = 1e30, embreeSeconds = 1e30, pathCpu = 1e30, embreeCpu = 1e30;
    for (std::uint32_t r = 0; r < repeats; ++r) {
        double c = cpuSeconds();
        pathSeconds = std::min(pathSeconds, trace(plain.get(), samples));
        pathCpu = std::min(pathCpu, cpuSeconds() - c);
        c = cpuSeconds();
        embreeSeconds = std::min(embreeSeconds, embreeTime());
        embreeCpu = std::min(embreeCpu, cpuSeconds() - c);
    }

    // The plain kernel has the same samples and seed as the recorded run, so its ray count is
    // taken from the recording. The count cancels in the ratio, which is Embree's time over the
    // path tracer's: 1.2 s against 2.0 s gives ratio 0.6 and shading_share 0.4.
    const double n = static_cast<double>(rays.size());
    const double ours = n / pathSeconds, embree = n / embreeSeconds;
    // The shares and ratios are rounded to three decimals. query_share compares time summed over
    // threads with wall time multiplied by the thread count: 1.6 s of queries in a recorded run of
    // 0.5 s on 8 threads gives 0.4.
    log_stream::Line("TRACE")
        .field("rays_per_s", std::llround(ours))
        .field("embree_rays_per_s", std::llround(embree))
        .field("ratio", std::round(ours / embree * 1000) / 1000)
        .field("shading_share", std::round((1 - embreeSeconds / pathSeconds) * 1000) / 1000)
        .field("cpu_ratio", std::round(embreeCpu / pathCpu * 1000) / 1000)
        .field("path_cpu_s", std::round(pathCpu * 1000) / 1000)
        .field("embree_cpu_s", std::round(embreeCpu * 1000) / 1000)
        .field("query_share", std::round(querySeconds / (recordedSeconds * threads) * 1000) / 1000)
        .field("rays", rays.size())
        .field("closest", closestRays.size())
        .field("coherent", coherentRays.size())
        .field("shadow", shadowRays.size())
        .field("triangles", scene.triangles)
        .field("lights", scene.lights.size())
        .field("pixels", pixels)
        .field("samples", samples)
        .field("threads", threads)
        .field("repeats", repeats)
        .write();
    double phaseTotal = 0;
    // Stops before the extra last entry, the cost of recording itself, so the shares are fractions
    // of the kernel's own work.
    for (std::uint32_t k = 0; k < path::kPhaseCount; ++k) phaseTotal += static_cast<double>(phaseTicks[k]);
    auto share = [&](path::Phase p) {
        const double t = static_cast<double>(phaseTicks[static_cast<std::uint32_t>(p)]);
        // A total of zero, when no ticks were counted, gives 0 and not a division by zero.
        return phaseTotal > 0 ? std::round(t / phaseTotal * 1000) / 1000 : 0.0;
    };
    log_stream::Line("TRACE SHARES")
        .field("traversal", share(path::Phase::kTraversal))
        .field("light_sampling", share(path::Phase::kLights))
        .field("surface_gather", share(path::Phase::kGather))
        .field("bsdf", share(path::Phase::kBsdf))
        .field("texture", share(path::Phase::kTexture))
        .field("other", share(path::Phase::kOther))
        .write();
    // The surface gather of the recorded closest rays' hits: separate tables against packed records.
    std::vector<trace_bench_gather::HitRef> gatherHits;
    {
        // Camera and later closest rays are listed together in recorded order, not class by class
        // as for the timing, so the hits reach the gather measurement in the order in which the
        // paths met them.
        std::vector<std::uint32_t> closestOrder;
        for (std::uint32_t i = 0; i < rays.size(); ++i)
            if (rays[i].kind <= 1) closestOrder.push_back(i);
        // Filled with the mark for a miss. Each task writes only the entries of its own range, so
        // no lock is needed and the order survives the parallel loop; the misses are dropped
        // afterwards.
        std::vector<trace_bench_gather::HitRef> found(closestOrder.size(), {~0u, ~0u});
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, closestOrder.size(), 256), [&](const tbb::blocked_range<std::size_t>& range) {
            RTCIntersectContext ctx;
            rtcInitIntersectContext(&ctx);
            for (std::size_t k = range.begin(); k < range.end(); ++k) {
                const RecordedRay& r = rays[closestOrder[k]];
                RTCRayHit rh = closestQuery(r);
                rtcIntersect1(world, &ctx, &rh);
                if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) found[k] = {rh.hit.instID[0], rh.hit.primID};
            }
        });
        for (const auto& h : found)
            if (h.instance != ~0u) gatherHits.push_back(h);
    }
    // The tables only point into main's vectors, which must not grow or go away before measure
    // returns.
    trace_bench_gather::Tables tables;
    tables.positions = positions.data();
    tables.indices = indices.data();
    tables.faceRecords = faceRecords.data();
    tables.normals = normals.data();
    tables.meshFirst = meshFirst.data();
    tables.instanceToMesh = instanceToMesh.data();
    tables.meshes = static_cast<std::uint32_t>(scene.meshes.size());
    // Triangles as stored, one count per mesh: 430000 + 36864 + 2304 = 469168. The TRACE line
    // counts the placed instances instead.
    tables.triangles = indices.size() / 3;
    const trace_bench_gather::Figures gather = trace_bench_gather::measure(tables, gatherHits, repeats);
    // At least 1, so a run without hits does not divide by zero.
    const double hitCount = std::max<double>(1.0, static_cast<double>(gatherHits.size()));
    // The factor 1e11 followed by the division by 100 gives nanoseconds with two decimals: 0.02 s
    // over 1000000 hits is 2000 / 100 = 20 ns. saved_share can be negative when the packed records
    // turn out slower.
    log_stream::Line("TRACE GATHER")
        .field("separate_ns", std::round(gather.separateCpuSeconds / hitCount * 1e11) / 100)
        .field("packed_ns", std::round(gather.packedCpuSeconds / hitCount * 1e11) / 100)
        .field("saved_share", std::round((gather.separateCpuSeconds - gather.packedCpuSeconds) / pathCpu * 1000) / 1000)
        .field("packed_bytes", gather.packedBytes)
        .field("hits", gatherHits.size())
        .field("mesh_triangles", tables.triangles)
        .field("checksum", gather.checksum)
        .write();
    // Embree counts references, so the mesh scenes may be released while the world's instances
    // still hold them; the device goes last.
    for (RTCScene s : meshScenes) rtcReleaseScene(s);
    rtcReleaseScene(world);
    rtcReleaseDevice(ed);
    return 0;
}
