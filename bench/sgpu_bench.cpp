// Software GPU device figures: ray queries through a kernel against direct
// Embree calls on the same scene and rays, dispatch overhead, and memory.
//
// Prints:
//   RAYQUERY sgpu_mrays=… embree_mrays=… ratio=… triangles=… rays=…
//   DISPATCH empty_us=… groups=… single_list_us=…
//   MEMORY embree_bvh_bytes_per_triangle=… buffer_bytes=… charged_bytes=…
//   SAMPLE mode=bilinear_coherent ns=… samples=…
//   SAMPLE mode=random ns=… plain_ns=… ratio=… samples=…
//   SAMPLE mode=random_independent ns=… plain_ns=… ratio=… samples=…
// The SAMPLE figures are per sample on one thread: inline bilinear samples of an RGBA8
// texture of 4096x4096 through a kernel, against a plain inline texel read at the same
// scattered coordinates in the same run. "random" chains the samples (each coordinate is
// hashed from the value the previous sample read, as a path's hit points follow each
// other), so it weighs one sample's latency; "random_independent" lets the processor
// overlap many samples, where a bilinear footprint's two rows cost two cache lines.

#include <embree3/rtcore.h>
#include <oneapi/tbb/parallel_for.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "app/process/log_stream.h"
#include "platform/sgpu/accel.h"
#include "platform/sgpu/commands.h"
#include "platform/sgpu/sgpu.h"

using namespace sgpu;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
double round2(double v) { return std::round(v * 100.0) / 100.0; }

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "sgpu_bench: %s: %s\n", what.c_str(), lastFailure().c_str());
    std::exit(1);
}
void check(HRESULT r, const char* what) {
    if (failed(r)) die(what);
}

struct Bench {
    Ref<Device> device;
    Ref<CommandQueue> queue;
    Ref<CommandAllocator> allocator;
    Ref<CommandList> list;
    Ref<Fence> fence;
    std::uint64_t value = 0;
    Ref<RootSignature> rs;

    void init() {
        DeviceSettings s;
        s.kernelFolder = HALCYTE_KERNEL_BUILD_DIR;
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
        d.parameters = {constants, uav, srv, accel};
        Ref<Blob> blob;
        check(serializeRootSignature(d, RootSignatureVersion::V1_0, blob.put(), nullptr), "root signature");
        check(device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), rs.put()), "root signature");
    }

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
        Ref<Resource> r = buffer(size, HeapType::Upload, ResourceStates::GenericRead, false);
        std::memcpy(r->data(), data, size);
        return r;
    }
    void submit() {
        check(list->close(), "close");
        CommandList* l[] = {list.get()};
        queue->executeCommandLists(1, l);
        check(queue->signal(fence.get(), ++value), "signal");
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
        check(device->createComputePipelineState(d, p.put()), file);
        return p;
    }
};

// Inline texture sampling through the sample-speed kernel: one group of 64 threads on one
// thread of the device, each thread taking `perThread` samples.
void sampleFigures(Bench& b) {
    RootSignatureDesc d;
    RootParameter constants, uav, textures, samplers;
    constants.parameterType = RootParameterType::Constants32Bit;
    constants.num32BitValues = 4;
    uav.parameterType = RootParameterType::Uav;
    textures.parameterType = RootParameterType::DescriptorTable;
    textures.ranges = {{DescriptorRangeType::Srv, 1, 1, 0, 0}};
    samplers.parameterType = RootParameterType::DescriptorTable;
    samplers.ranges = {{DescriptorRangeType::Sampler, 1, 1, 0, 0}};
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
    b.device->getCopyableFootprints(texture->getDesc(), 0, 1, 0, &f, nullptr, nullptr, &total);
    std::vector<std::uint8_t> texels(total);
    std::mt19937 rng(5);
    for (auto& t : texels) t = static_cast<std::uint8_t>(rng());
    Ref<Resource> staging = b.upload(texels.data(), texels.size());
    TextureCopyLocation dst{texture.get(), TextureCopyType::SubresourceIndex, 0, {}};
    TextureCopyLocation src{staging.get(), TextureCopyType::PlacedFootprint, 0, f};
    b.list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    ResourceBarrier toRead = ResourceBarrier::transition(texture.get(), ResourceStates::CopyDest,
                                                         ResourceStates::NonPixelShaderResource);
    b.list->resourceBarrier(1, &toRead);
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
    Ref<Resource> sums = b.buffer(64 * 4, HeapType::Default, ResourceStates::UnorderedAccess, true);

    const std::uint32_t perThread = 8192, samples = 64 * perThread;
    auto run = [&](std::uint32_t mode) {
        double best = 1e30;
        for (int round = 0; round < 6; ++round) {
            b.list->setComputeRootSignature(rs.get());
            b.list->setPipelineState(speed.get());
            DescriptorHeap* heaps[] = {views.get(), samplerHeap.get()};
            b.list->setDescriptorHeaps(2, heaps);
            std::uint32_t c[4] = {mode, perThread, 0, 0};
            b.list->setComputeRoot32BitConstants(0, 4, c, 0);
            b.list->setComputeRootUnorderedAccessView(1, sums->getGPUVirtualAddress());
            b.list->setComputeRootDescriptorTable(2, views->getGPUDescriptorHandleForHeapStart());
            b.list->setComputeRootDescriptorTable(3, samplerHeap->getGPUDescriptorHandleForHeapStart());
            auto t0 = Clock::now();
            b.list->dispatch(1, 1, 1);
            b.submit();
            best = std::min(best, seconds(t0, Clock::now()));
        }
        return best / samples * 1e9;
    };
    double coherent = run(0);
    log_stream::Line("SAMPLE").field("mode", "bilinear_coherent").field("ns", round2(coherent)).field("samples", samples).write();
    for (std::uint32_t mode : {1u, 3u}) {
        double filtered = run(mode), plain = run(mode + 1);
        log_stream::Line("SAMPLE")
            .field("mode", mode == 1 ? "random" : "random_independent")
            .field("ns", round2(filtered))
            .field("plain_ns", round2(plain))
            .field("ratio", round2(filtered / plain))
            .field("samples", samples)
            .write();
    }
}

// A bumpy sphere of about a million triangles.
void sphere(std::uint32_t rings, std::uint32_t segments, std::vector<float>* v, std::vector<std::uint32_t>* idx) {
    for (std::uint32_t r = 0; r <= rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            double th = M_PI * r / rings, ph = 2 * M_PI * s / segments;
            double rad = 1.0 + 0.05 * std::sin(17 * th) * std::cos(23 * ph);
            v->push_back(static_cast<float>(rad * std::sin(th) * std::cos(ph)));
            v->push_back(static_cast<float>(rad * std::cos(th)));
            v->push_back(static_cast<float>(rad * std::sin(th) * std::sin(ph)));
        }
    for (std::uint32_t r = 0; r < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            std::uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
            std::uint32_t c = a + segments, d = b + segments;
            idx->insert(idx->end(), {a, c, b, b, c, d});
        }
}

} // namespace

int main() {
    Bench b;
    b.init();
    sampleFigures(b);

    // --- Scene: one BLAS of ~1M triangles, instanced 8 times in a ring. ----------------
    std::vector<float> verts;
    std::vector<std::uint32_t> idx;
    sphere(500, 1000, &verts, &idx);
    std::uint32_t triangles = static_cast<std::uint32_t>(idx.size() / 3);
    Ref<Resource> vb = b.upload(verts.data(), verts.size() * 4), ib = b.upload(idx.data(), idx.size() * 4);
    GeometryDesc g;
    g.flags = GeometryFlags::Opaque;
    g.triangles.vertexBuffer = {vb->getGPUVirtualAddress(), 12};
    g.triangles.vertexCount = static_cast<std::uint32_t>(verts.size() / 3);
    g.triangles.indexBuffer = ib->getGPUVirtualAddress();
    g.triangles.indexCount = static_cast<std::uint32_t>(idx.size());
    g.triangles.indexFormat = Format::R32_UINT;
    BuildRaytracingAccelerationStructureInputs in;
    in.numDescs = 1;
    in.geometryDescs = &g;
    RaytracingAccelerationStructurePrebuildInfo pre;
    b.device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    Ref<Resource> blas = b.buffer(pre.resultDataMaxSizeInBytes, HeapType::Default, ResourceStates::RaytracingAccelerationStructure, true);
    Ref<Resource> scratch = b.buffer(pre.scratchDataSizeInBytes, HeapType::Default, ResourceStates::UnorderedAccess, true);
    BuildRaytracingAccelerationStructureDesc bd;
    bd.inputs = in;
    bd.destAccelerationStructureData = blas->getGPUVirtualAddress();
    bd.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
    b.list->buildRaytracingAccelerationStructure(&bd, 0, nullptr);
    b.submit();

    const int instances = 8;
    std::vector<InstanceDesc> records(instances);
    for (int i = 0; i < instances; ++i) {
        InstanceDesc& r = records[i];
        std::memset(&r, 0, sizeof r);
        float a = static_cast<float>(2 * M_PI * i / instances);
        float m[3][4] = {{1, 0, 0, 3 * std::cos(a)}, {0, 1, 0, 0}, {0, 0, 1, 3 * std::sin(a)}};
        std::memcpy(r.transform, m, sizeof m);
        r.instanceId = static_cast<std::uint32_t>(i);
        r.instanceMask = 0xFF;
        r.accelerationStructure = blas->getGPUVirtualAddress();
    }
    Ref<Resource> rec = b.upload(records.data(), records.size() * sizeof(InstanceDesc));
    BuildRaytracingAccelerationStructureInputs top;
    top.type = AccelerationStructureType::TopLevel;
    top.numDescs = instances;
    top.instanceDescs = rec->getGPUVirtualAddress();
    b.device->getRaytracingAccelerationStructurePrebuildInfo(top, &pre);
    Ref<Resource> tlas = b.buffer(pre.resultDataMaxSizeInBytes, HeapType::Default, ResourceStates::RaytracingAccelerationStructure, true);
    Ref<Resource> scratch2 = b.buffer(pre.scratchDataSizeInBytes, HeapType::Default, ResourceStates::UnorderedAccess, true);
    bd.inputs = top;
    bd.destAccelerationStructureData = tlas->getGPUVirtualAddress();
    bd.scratchAccelerationStructureData = scratch2->getGPUVirtualAddress();
    b.list->buildRaytracingAccelerationStructure(&bd, 0, nullptr);
    b.submit();

    // --- Incoherent rays from random points in and around the ring. ------------------
    const std::uint32_t rayCount = 1u << 21; // 32768 groups of 64
    std::vector<SgpuRay> rays(rayCount);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& r : rays) {
        float d[3];
        float len;
        do {
            for (float& c : d) c = u(rng);
            len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        } while (len < 0.1f || len > 1.0f);
        r = SgpuRay{{4 * u(rng), 1.5f * u(rng), 4 * u(rng)}, 0.0f, {d[0] / len, d[1] / len, d[2] / len}, 1e30f, 0xFF, 0};
    }
    Ref<Resource> rayBuf = b.upload(rays.data(), rays.size() * sizeof(SgpuRay));
    Ref<Resource> hits = b.buffer(rays.size() * sizeof(SgpuHit), HeapType::Default, ResourceStates::UnorderedAccess, true);
    Ref<PipelineState> cast = b.kernel("test-ray-cast.dxil");
    auto traceAll = [&] {
        b.list->setComputeRootSignature(b.rs.get());
        b.list->setPipelineState(cast.get());
        std::uint32_t c[4] = {0, rayCount, 0, 0};
        b.list->setComputeRoot32BitConstants(0, 4, c, 0);
        b.list->setComputeRootUnorderedAccessView(1, hits->getGPUVirtualAddress());
        b.list->setComputeRootShaderResourceView(2, rayBuf->getGPUVirtualAddress());
        b.list->setComputeRootShaderResourceView(3, tlas->getGPUVirtualAddress());
        b.list->dispatch(rayCount / 64, 1, 1);
        b.submit();
    };

    // The same scene and rays through Embree directly, on all cores.
    RTCDevice ed = rtcNewDevice(nullptr);
    RTCScene mesh = rtcNewScene(ed);
    RTCGeometry geom = rtcNewGeometry(ed, RTC_GEOMETRY_TYPE_TRIANGLE);
    std::memcpy(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, verts.size() / 3), verts.data(),
                verts.size() * 4);
    std::memcpy(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, triangles), idx.data(), idx.size() * 4);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(mesh, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(mesh);
    RTCScene scene = rtcNewScene(ed);
    for (int i = 0; i < instances; ++i) {
        RTCGeometry inst = rtcNewGeometry(ed, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(inst, mesh);
        rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &records[i].transform[0][0]);
        rtcCommitGeometry(inst);
        rtcAttachGeometryByID(scene, inst, static_cast<unsigned>(i));
        rtcReleaseGeometry(inst);
    }
    rtcCommitScene(scene);
    std::vector<SgpuHit> direct(rayCount);
    auto embreeAll = [&] {
        tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rayCount / 64), [&](const tbb::blocked_range<std::uint32_t>& r) {
            for (std::uint32_t gi = r.begin(); gi < r.end(); ++gi)
                for (std::uint32_t i = gi * 64; i < gi * 64 + 64; ++i) {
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
                    rh.hit.geomID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                    rtcIntersect1(scene, &ctx, &rh);
                    SgpuHit h{};
                    h.t = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1.0f : rh.ray.tfar;
                    h.u = rh.hit.u;
                    h.v = rh.hit.v;
                    h.primitiveIndex = rh.hit.primID;
                    h.instanceIndex = rh.hit.instID[0];
                    direct[i] = h;
                }
        });
    };
    // Alternate the two so that both see the same machine load; keep each one's best round.
    traceAll();
    embreeAll();
    double sgpuBest = 1e30, embreeBest = 1e30;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        traceAll();
        auto t1 = Clock::now();
        embreeAll();
        auto t2 = Clock::now();
        sgpuBest = std::min(sgpuBest, seconds(t0, t1));
        embreeBest = std::min(embreeBest, seconds(t1, t2));
    }
    double sgpuRate = rayCount / sgpuBest / 1e6, embreeRate = rayCount / embreeBest / 1e6;
    log_stream::Line("RAYQUERY")
        .field("sgpu_mrays", round2(sgpuRate))
        .field("embree_mrays", round2(embreeRate))
        .field("ratio", round2(sgpuRate / embreeRate))
        .field("triangles", triangles)
        .field("instances", instances)
        .field("rays", rayCount)
        .write();

    // --- Dispatch overhead of an empty kernel over 1920x1080 in 8x8 groups. -------------
    Ref<PipelineState> empty = b.kernel("test-empty.dxil");
    const int dispatches = 200;
    auto record = [&](int n) {
        b.list->setComputeRootSignature(b.rs.get());
        b.list->setPipelineState(empty.get());
        for (int i = 0; i < n; ++i) b.list->dispatch(240, 135, 1);
    };
    record(10);
    b.submit();
    auto t0 = Clock::now();
    record(dispatches);
    b.submit();
    double perDispatch = seconds(t0, Clock::now()) / dispatches * 1e6;
    double single = 1e30;
    for (int i = 0; i < 20; ++i) {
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
    auto as = commands::accelAt(*b.device, blas->getGPUVirtualAddress());
    QueryVideoMemoryInfo m0, m1;
    b.device->adapter()->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &m0);
    Ref<Resource> probe = b.buffer(100000, HeapType::Default, ResourceStates::Common, false);
    b.device->adapter()->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &m1);
    log_stream::Line("MEMORY")
        .field("embree_bvh_bytes_per_triangle", round2(as ? static_cast<double>(as->embreeBytes()) / triangles : 0.0))
        .field("blas_result_bytes", as ? as->resultSize() : 0)
        .field("buffer_bytes", 100000)
        .field("charged_bytes", m1.currentUsage - m0.currentUsage)
        .write();
    rtcReleaseScene(scene);
    rtcReleaseScene(mesh);
    rtcReleaseDevice(ed);
    return 0;
}
