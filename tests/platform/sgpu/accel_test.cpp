// Acceleration structures: builds from triangle buffers and 64-byte instance
// records, ray queries from a kernel against direct Embree calls and analytic
// answers, refits, compaction and clones.

#include <embree3/rtcore.h>

#include <cmath>
#include <random>

#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

// A 2x2 quad in the z = 0 plane of object space.
const std::vector<float> kQuad = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
const std::vector<std::uint32_t> kQuadIndices = {0, 1, 2, 0, 2, 3};

struct InstanceSpec {
    float tx, ty, tz, scale;
    std::uint32_t id, mask, flags;
};
const std::vector<InstanceSpec> kInstances = {
    {0, 0, 0, 1, 10, 1, 0},
    {5, 0, 0, 2, 20, 2, 0},
    {10, 0, 0, 1, 30, 1, static_cast<std::uint32_t>(InstanceFlags::TriangleFrontCounterclockwise)},
};

InstanceDesc record(const InstanceSpec& s, GpuVirtualAddress blas) {
    InstanceDesc d{};
    float m[3][4] = {{s.scale, 0, 0, s.tx}, {0, s.scale, 0, s.ty}, {0, 0, s.scale, s.tz}};
    std::memcpy(d.transform, m, sizeof m);
    d.instanceId = s.id;
    d.instanceMask = s.mask;
    d.flags = s.flags;
    d.accelerationStructure = blas;
    return d;
}

class AccelTest : public DeviceTest {
protected:
    void SetUp() override {
        debug::enableDebugLayer(true);
        DeviceTest::SetUp();
        rs = testRootSignature();
        vertices = upload(kQuad);
        indices = upload(kQuadIndices);
    }
    void TearDown() override { debug::enableDebugLayer(false); }

    Ref<Resource> accelBuffer(std::uint64_t size) {
        return buffer(size, HeapType::Default, ResourceStates::RaytracingAccelerationStructure,
                      ResourceFlags::AllowUnorderedAccess);
    }

    GeometryDesc quadGeometry() {
        GeometryDesc g;
        g.flags = GeometryFlags::Opaque;
        g.triangles.vertexBuffer = {vertices->getGPUVirtualAddress(), 12};
        g.triangles.vertexCount = 4;
        g.triangles.indexBuffer = indices->getGPUVirtualAddress();
        g.triangles.indexCount = 6;
        g.triangles.indexFormat = Format::R32_UINT;
        return g;
    }

    // Records a build (or update) and returns the destination buffer.
    Ref<Resource> build(BuildRaytracingAccelerationStructureInputs in, Resource* into = nullptr,
                        const RaytracingAccelerationStructurePostbuildInfoDesc* info = nullptr) {
        RaytracingAccelerationStructurePrebuildInfo pre;
        device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
        Ref<Resource> dest = into ? Ref<Resource>::share(into) : accelBuffer(pre.resultDataMaxSizeInBytes);
        Ref<Resource> scratch = buffer(pre.scratchDataSizeInBytes, HeapType::Default, ResourceStates::UnorderedAccess,
                                       ResourceFlags::AllowUnorderedAccess);
        BuildRaytracingAccelerationStructureDesc d;
        d.inputs = in;
        d.destAccelerationStructureData = dest->getGPUVirtualAddress();
        d.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
        if (into) d.sourceAccelerationStructureData = dest->getGPUVirtualAddress();
        list->buildRaytracingAccelerationStructure(&d, info ? 1 : 0, info);
        return dest;
    }

    Ref<Resource> buildBlas(AccelerationStructureBuildFlags flags = AccelerationStructureBuildFlags::None) {
        GeometryDesc g = quadGeometry();
        BuildRaytracingAccelerationStructureInputs in;
        in.type = AccelerationStructureType::BottomLevel;
        in.flags = flags;
        in.numDescs = 1;
        in.geometryDescs = &g;
        return build(in);
    }

    Ref<Resource> buildTlas(GpuVirtualAddress blas, Resource* into = nullptr,
                            AccelerationStructureBuildFlags flags = AccelerationStructureBuildFlags::None,
                            std::vector<InstanceSpec> specs = kInstances) {
        std::vector<InstanceDesc> records;
        for (const auto& s : specs) records.push_back(record(s, blas));
        instanceRecords = upload(records.data(), records.size() * sizeof(InstanceDesc));
        BuildRaytracingAccelerationStructureInputs in;
        in.type = AccelerationStructureType::TopLevel;
        in.flags = flags;
        in.numDescs = static_cast<std::uint32_t>(records.size());
        in.instanceDescs = instanceRecords->getGPUVirtualAddress();
        return build(in, into);
    }

    // Casts rays through the test kernel and returns its hits.
    std::vector<SgpuHit> cast(Resource* tlas, const std::vector<SgpuRay>& rays) {
        Ref<Resource> in = upload(rays.data(), rays.size() * sizeof(SgpuRay));
        Ref<Resource> out = buffer(rays.size() * sizeof(SgpuHit), HeapType::Default, ResourceStates::UnorderedAccess,
                                   ResourceFlags::AllowUnorderedAccess);
        Ref<PipelineState> k = kernel(rs.get(), "test-ray-cast.dxil");
        list->setComputeRootSignature(rs.get());
        list->setPipelineState(k.get());
        std::uint32_t c[4] = {0, static_cast<std::uint32_t>(rays.size()), 0, 0};
        list->setComputeRoot32BitConstants(kConstants, 4, c, 0);
        list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
        list->setComputeRootShaderResourceView(kSrv0, in->getGPUVirtualAddress());
        list->setComputeRootShaderResourceView(kAccel, tlas->getGPUVirtualAddress());
        list->dispatch(static_cast<std::uint32_t>((rays.size() + 63) / 64), 1, 1);
        ResourceBarrier b = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        list->resourceBarrier(1, &b);
        submit();
        return readBack<SgpuHit>(out.get(), rays.size());
    }

    static SgpuRay down(float x, float y, std::uint32_t mask = 0xFF) {
        return SgpuRay{{x, y, 5.0f}, 0.0f, {0.0f, 0.0f, -1.0f}, 100.0f, mask, 0};
    }

    std::string messages() {
        std::string all;
        for (const auto& m : device->infoQueue()->storedMessages()) all += m.description + "\n";
        return all;
    }

    Ref<RootSignature> rs;
    Ref<Resource> vertices, indices, instanceRecords;
};

} // namespace

TEST_F(AccelTest, RayQueriesGiveAnalyticHitsWithInstanceIdsMasksAndFaces) {
    Ref<Resource> blas = buildBlas();
    ResourceBarrier uav = ResourceBarrier::uav(blas.get());
    list->resourceBarrier(1, &uav);
    Ref<Resource> tlas = buildTlas(blas->getGPUVirtualAddress());
    std::vector<SgpuRay> rays = {down(0.5f, 0.25f), down(5.5f, 1.5f), down(10.2f, -0.7f), down(3.0f, 0.0f),
                                 down(5.5f, 1.5f, 1), down(-0.5f, 0.5f)};
    std::vector<SgpuHit> hits = cast(tlas.get(), rays);
    EXPECT_EQ(messages(), "");
    struct Expect {
        float t;
        std::uint32_t instanceIndex, instanceId, primitive, frontFace;
    };
    const Expect expect[] = {
        {5, 0, 10, 0, 0},       // quad at the origin, first triangle, seen counter-clockwise: back face
        {5, 1, 20, 1, 0},       // scaled quad at x = 5 (object x 0.25, y 0.75: second triangle)
        {5, 2, 30, 0, 1},       // counter-clockwise instance: the same winding is its front
        {-1, ~0u, ~0u, ~0u, 0}, // between instances
        {-1, ~0u, ~0u, ~0u, 0}, // mask 1 does not see instance 20 (mask 2)
        {5, 0, 10, 1, 0},
    };
    for (std::size_t i = 0; i < rays.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(hits[i].t, expect[i].t);
        EXPECT_EQ(hits[i].instanceIndex, expect[i].instanceIndex);
        EXPECT_EQ(hits[i].instanceId, expect[i].instanceId);
        EXPECT_EQ(hits[i].primitiveIndex, expect[i].primitive);
        if (expect[i].t > 0) {
            EXPECT_EQ(hits[i].frontFace, expect[i].frontFace);
        }
    }
    // Barycentrics of (0.5, 0.25) in triangle (-1,-1), (1,-1), (1,1): u = 0.5, v = 0.625.
    EXPECT_FLOAT_EQ(hits[0].u, 0.125f);
    EXPECT_FLOAT_EQ(hits[0].v, 0.625f);
}

TEST_F(AccelTest, KernelRayQueriesMatchDirectEmbree) {
    Ref<Resource> blas = buildBlas();
    Ref<Resource> tlas = buildTlas(blas->getGPUVirtualAddress());
    // The same scene, built with Embree directly.
    RTCDevice ed = rtcNewDevice(nullptr);
    RTCScene quad = rtcNewScene(ed);
    RTCGeometry g = rtcNewGeometry(ed, RTC_GEOMETRY_TYPE_TRIANGLE);
    std::memcpy(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, 4), kQuad.data(), 48);
    std::memcpy(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, 2), kQuadIndices.data(), 24);
    rtcCommitGeometry(g);
    rtcAttachGeometry(quad, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(quad);
    RTCScene top = rtcNewScene(ed);
    for (std::size_t i = 0; i < kInstances.size(); ++i) {
        RTCGeometry inst = rtcNewGeometry(ed, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(inst, quad);
        InstanceDesc r = record(kInstances[i], 0);
        rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &r.transform[0][0]);
        rtcSetGeometryMask(inst, kInstances[i].mask);
        rtcCommitGeometry(inst);
        rtcAttachGeometryByID(top, inst, static_cast<unsigned>(i));
        rtcReleaseGeometry(inst);
    }
    rtcCommitScene(top);

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-3.0f, 14.0f), dir(-1.0f, 1.0f);
    std::vector<SgpuRay> rays;
    for (int i = 0; i < 2000; ++i) {
        float d[3] = {dir(rng) * 0.4f, dir(rng) * 0.4f, -1.0f};
        rays.push_back(SgpuRay{{pos(rng), dir(rng) * 3, 3.0f + dir(rng)}, 0.0f, {d[0], d[1], d[2]}, 1e30f,
                               i % 3 == 0 ? 1u : 0xFFu, 0});
    }
    std::vector<SgpuHit> hits = cast(tlas.get(), rays);
    int hitCount = 0;
    for (std::size_t i = 0; i < rays.size(); ++i) {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        RTCRayHit rh{};
        const SgpuRay& r = rays[i];
        rh.ray.org_x = r.origin[0];
        rh.ray.org_y = r.origin[1];
        rh.ray.org_z = r.origin[2];
        rh.ray.dir_x = r.direction[0];
        rh.ray.dir_y = r.direction[1];
        rh.ray.dir_z = r.direction[2];
        rh.ray.tnear = r.tMin;
        rh.ray.tfar = r.tMax;
        rh.ray.mask = r.instanceMask;
        rh.hit.geomID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(top, &ctx, &rh);
        bool hit = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        ASSERT_EQ(hits[i].t >= 0, hit) << i;
        if (!hit) continue;
        ++hitCount;
        EXPECT_EQ(hits[i].t, rh.ray.tfar) << i;
        EXPECT_EQ(hits[i].instanceIndex, rh.hit.instID[0]) << i;
        EXPECT_EQ(hits[i].primitiveIndex, rh.hit.primID) << i;
        EXPECT_EQ(hits[i].instanceId, kInstances[rh.hit.instID[0]].id) << i;
    }
    EXPECT_GT(hitCount, 200);
    rtcReleaseScene(top);
    rtcReleaseScene(quad);
    rtcReleaseDevice(ed);
}

TEST_F(AccelTest, RefitMovesGeometryAndInstancesInPlace) {
    Ref<Resource> blas = buildBlas(AccelerationStructureBuildFlags::AllowUpdate);
    Ref<Resource> tlas = buildTlas(blas->getGPUVirtualAddress(), nullptr, AccelerationStructureBuildFlags::AllowUpdate);
    EXPECT_FLOAT_EQ(cast(tlas.get(), {down(0.5f, 0.5f)})[0].t, 5.0f);

    // Lift the quad to z = 1 and refit the bottom level; move instance 10 up by 2 and refit the top.
    std::vector<float> lifted = kQuad;
    for (std::size_t i = 2; i < lifted.size(); i += 3) lifted[i] = 1.0f;
    std::memcpy(vertices->data(), lifted.data(), 48);
    GeometryDesc g = quadGeometry();
    BuildRaytracingAccelerationStructureInputs in;
    in.type = AccelerationStructureType::BottomLevel;
    in.flags = AccelerationStructureBuildFlags::AllowUpdate | AccelerationStructureBuildFlags::PerformUpdate;
    in.numDescs = 1;
    in.geometryDescs = &g;
    build(in, blas.get());
    ResourceBarrier uav = ResourceBarrier::uav(blas.get());
    list->resourceBarrier(1, &uav);
    std::vector<InstanceSpec> moved = kInstances;
    moved[0].tz = 2;
    buildTlas(blas->getGPUVirtualAddress(), tlas.get(),
              AccelerationStructureBuildFlags::AllowUpdate | AccelerationStructureBuildFlags::PerformUpdate, moved);
    std::vector<SgpuHit> hits = cast(tlas.get(), {down(0.5f, 0.5f), down(5.5f, 0.5f)});
    EXPECT_EQ(messages(), "");
    EXPECT_FLOAT_EQ(hits[0].t, 2.0f); // 5 - (1 + 2)
    EXPECT_FLOAT_EQ(hits[1].t, 3.0f); // scaled by 2: z = 2

    // Updating a structure built without the update flag is refused with a reason.
    Ref<Resource> fixed = buildBlas();
    build(in, fixed.get());
    submit();
    EXPECT_NE(messages().find("not built to allow updates"), std::string::npos);
}

TEST_F(AccelTest, CompactedCopiesAndClonesStandAloneAndPrebuildSizesFollowTheModel) {
    GeometryDesc g = quadGeometry();
    BuildRaytracingAccelerationStructureInputs in;
    in.type = AccelerationStructureType::BottomLevel;
    in.flags = AccelerationStructureBuildFlags::AllowCompaction;
    in.numDescs = 1;
    in.geometryDescs = &g;
    RaytracingAccelerationStructurePrebuildInfo pre;
    device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    EXPECT_EQ(pre.resultDataMaxSizeInBytes, 1536u);  // align256(1024 + 128 * 2 + 16 * 4)
    EXPECT_EQ(pre.scratchDataSizeInBytes, 4352u);    // align256(4096 + 64 * 2)
    BuildRaytracingAccelerationStructureInputs top;
    top.type = AccelerationStructureType::TopLevel;
    top.numDescs = 1000;
    device->getRaytracingAccelerationStructurePrebuildInfo(top, &pre);
    EXPECT_EQ(pre.resultDataMaxSizeInBytes, 193024u); // align256(1024 + 192 * 1000)

    Ref<Resource> sizes = buffer(256, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    RaytracingAccelerationStructurePostbuildInfoDesc info{sizes->getGPUVirtualAddress(), PostbuildInfoType::CompactedSize};
    Ref<Resource> blas = build(in, nullptr, &info);
    ResourceBarrier b = ResourceBarrier::transition(sizes.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    submit();
    std::uint64_t compacted = readBack<std::uint64_t>(sizes.get(), 1)[0];
    EXPECT_GT(compacted, 0u);
    EXPECT_LE(compacted, 1536u);
    EXPECT_EQ(compacted % 256, 0u);

    Ref<Resource> small = accelBuffer(compacted), clone = accelBuffer(1536);
    list->copyRaytracingAccelerationStructure(small->getGPUVirtualAddress(), blas->getGPUVirtualAddress(),
                                              AccelerationStructureCopyMode::Compact);
    list->copyRaytracingAccelerationStructure(clone->getGPUVirtualAddress(), blas->getGPUVirtualAddress(),
                                              AccelerationStructureCopyMode::Clone);
    submit();
    blas.reset(); // the copies must stand alone
    Ref<Resource> tlas = buildTlas(small->getGPUVirtualAddress());
    EXPECT_FLOAT_EQ(cast(tlas.get(), {down(0.1f, 0.1f)})[0].t, 5.0f);
    Ref<Resource> tlas2 = buildTlas(clone->getGPUVirtualAddress());
    EXPECT_FLOAT_EQ(cast(tlas2.get(), {down(0.1f, 0.1f)})[0].t, 5.0f);
    EXPECT_EQ(messages(), "");

    // A destination smaller than the prebuild figure is refused when recorded.
    Ref<Resource> tiny = accelBuffer(256);
    BuildRaytracingAccelerationStructureDesc d;
    d.inputs = in;
    d.destAccelerationStructureData = tiny->getGPUVirtualAddress();
    list->buildRaytracingAccelerationStructure(&d, 0, nullptr);
    EXPECT_EQ(list->close(), hr::InvalidArg);
    EXPECT_NE(lastFailure().find("the build needs 1536"), std::string::npos);
}
