// Acceleration structures: builds from triangle buffers and 64-byte instance
// records, ray queries from a kernel against direct Embree calls and analytic
// answers, updates, compaction and clones, builds side by side, size models.

#include <embree3/rtcore.h>

#include <cmath>
#include <limits>
#include <random>

#include "accel_fixture.h"
#include "platform/sgpu/commands.h"

using namespace sgpu_test;

namespace {

// Each entry gives an offset in x, y and z, a uniform scale, an id, a mask and flags. The ids 10,
// 20 and 30 differ from the positions 0, 1 and 2, so a test can tell an instance id from an
// instance index. Masks 1 and 2 share no bit, so a ray with mask 1 can hit the first and third
// instances but never the second.
const std::vector<InstanceSpec> kInstances = {
    {0, 0, 0, 1, 10, 1, 0},
    {5, 0, 0, 2, 20, 2, 0},
    {10, 0, 0, 1, 30, 1, flagsOf(InstanceFlags::TriangleFrontCounterclockwise)},
};

} // namespace

// Casts one ray per case at a scene whose answers can be worked out by hand. The quads lie in z =
// 0 and the rays start at z = 5, so a hit has t = 5 even for the quad scaled by 2, while a miss
// reports t = -1 and all-ones ids.
TEST_F(AccelTest, RayQueriesGiveAnalyticHitsWithInstanceIdsMasksAndFaces) {
    Ref<Resource> blas = buildBlas();
    ResourceBarrier uav = ResourceBarrier::uav(blas.get());
    list->resourceBarrier(1, &uav);
    Ref<Resource> tlas = buildTlas(blas->getGPUVirtualAddress(), kInstances);
    // The third ray meets its quad at object point (0.2, -0.7), where x is greater than y, so it
    // falls in primitive 0. The last meets (-0.5, 0.5) on the other side of the diagonal, so it
    // falls in primitive 1.
    std::vector<SgpuRay> rays = {down(0.5f, 0.25f), down(5.5f, 1.5f), down(10.2f, -0.7f), down(3.0f, 0.0f),
                                 down(5.5f, 1.5f, 1), down(-0.5f, 0.5f)};
    std::vector<SgpuHit> hits = cast(tlas.get(), rays);
    EXPECT_EQ(messages(), "");
    struct Expect {
        float t;
        std::uint32_t instanceIndex, instanceId, primitive, frontFace;
    };
    const Expect expect[] = {
        {5, 0, 10, 0, 1},       // quad at the origin, first triangle, seen clockwise from above: front face
        {5, 1, 20, 1, 1},       // scaled quad at x = 5 (object x 0.25, y 0.75: second triangle)
        {5, 2, 30, 0, 0},       // counter-clockwise instance: the same winding is its back
        {-1, ~0u, ~0u, ~0u, 0}, // between instances
        {-1, ~0u, ~0u, ~0u, 0}, // mask 1 does not see instance 20 (mask 2)
        {5, 0, 10, 1, 1},
    };
    for (std::size_t i = 0; i < rays.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(hits[i].t, expect[i].t);
        EXPECT_EQ(hits[i].instanceIndex, expect[i].instanceIndex);
        EXPECT_EQ(hits[i].instanceId, expect[i].instanceId);
        EXPECT_EQ(hits[i].primitiveIndex, expect[i].primitive);
        // The face is compared for hits alone; the 0 in the table's miss rows is a filler that
        // nothing checks.
        if (expect[i].t > 0) {
            EXPECT_EQ(hits[i].frontFace, expect[i].frontFace);
        }
    }
    // Barycentrics of (0.5, 0.25) in triangle (-1,-1), (1,-1), (1,1): u = 0.5, v = 0.625.
    EXPECT_FLOAT_EQ(hits[0].u, 0.125f);
    EXPECT_FLOAT_EQ(hits[0].v, 0.625f);
}

// A top level holding instances whose transforms no ray can enter (a zero or vanishing scale
// axis, all zero, not finite, far too large) builds and traces: those instances are never hit
// and the others are, a mirrored one included.
TEST_F(AccelTest, InstancesWithUntraceableTransformsAreNeverHit) {
    Ref<Resource> blas = buildBlas();
    ResourceBarrier uav = ResourceBarrier::uav(blas.get());
    list->resourceBarrier(1, &uav);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Placed {
        const char* name;
        // Three rows of four, with the translation last in each row, so the fourth number is the x
        // offset 4 k: 4 for k = 1, 24 for k = 6.
        float m[12];
        bool hit;
    };
    // Each quad sits at x = 4 k. A ray straight down goes through the middle of what each claims
    // (the point or line a vanishing axis leaves), or inside a traced quad away from its diagonal.
    const Placed placed[] = {
        {"plain", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, true},
        {"zero axis", {1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 1, 0}, false},
        {"1e-20 axis", {1, 0, 0, 8, 0, 1e-20f, 0, 0, 0, 0, 1, 0}, false},
        {"all zero", {0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"NaN", {nan, 0, 0, 16, 0, 1, 0, 0, 0, 0, 1, 0}, false},
        {"1e30", {1e30f, 0, 0, 20, 0, 1e30f, 0, 0, 0, 0, 1e30f, 0}, false},
        {"mirrored", {-1, 0, 0, 24, 0, 1, 0, 0, 0, 0, 1, 0}, true},
    };
    std::vector<InstanceDesc> records;
    std::vector<SgpuRay> rays;
    for (std::size_t k = 0; k < std::size(placed); ++k) {
        InstanceSpec spec{0, 0, 0, 1, static_cast<std::uint32_t>(k), 0xFF, 0};
        InstanceDesc d = record(spec, blas->getGPUVirtualAddress());
        // The record takes only its id, mask, flags and bottom level from the spec; the whole
        // transform is overwritten here, since a spec can express just an offset and one scale.
        std::memcpy(d.transform, placed[k].m, sizeof placed[k].m);
        records.push_back(d);
        // Traced quads are aimed at off centre: k = 6 gives x = 24.5, which the mirror turns into
        // object x = -0.5, still inside the quad. Untraceable ones are aimed at their exact
        // origin, because a collapsed axis leaves nothing beside it to aim at.
        rays.push_back(placed[k].hit ? down(4.0f * static_cast<float>(k) + 0.5f, 0.25f)
                                     : down(4.0f * static_cast<float>(k), 0.0f));
    }
    Ref<Resource> tlas = buildTlas(records);
    const std::vector<SgpuHit> hits = cast(tlas.get(), rays);
    for (std::size_t k = 0; k < std::size(placed); ++k) {
        if (placed[k].hit) {
            EXPECT_FLOAT_EQ(hits[k].t, 5.0f) << placed[k].name;
            // The id is needed beside t: a quad scaled by 1e30 would span all of these rays in the
            // same plane z = 0, so a wrong hit on it could also give t = 5.
            EXPECT_EQ(hits[k].instanceId, k) << placed[k].name;
        } else {
            EXPECT_LT(hits[k].t, 0.0f) << placed[k].name;
        }
    }
}

// Builds the same quad and instances twice, through the device and straight through Embree, then
// sends the same 2000 rays through both. Embree serves as the reference, so no expected value has
// to be worked out per ray.
TEST_F(AccelTest, KernelRayQueriesMatchDirectEmbree) {
    Ref<Resource> blas = buildBlas();
    barrier();
    Ref<Resource> tlas = buildTlas(blas->getGPUVirtualAddress(), kInstances);
    // The same scene, built with Embree directly.
    RTCDevice ed = rtcNewDevice(nullptr);
    RTCScene quad = rtcNewScene(ed);
    RTCGeometry g = rtcNewGeometry(ed, RTC_GEOMETRY_TYPE_TRIANGLE);
    std::memcpy(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, 4), kQuad.data(), 48);
    std::memcpy(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, 2), kQuadIndices.data(), 24);
    rtcCommitGeometry(g);
    rtcAttachGeometry(quad, g);
    // Attaching gave the scene its own reference, so dropping this one leaves the geometry alive
    // until the scene goes.
    rtcReleaseGeometry(g);
    // The quad's scene has to be committed before the top scene that instances it is committed, as
    // the top level is built over its finished bounds.
    rtcCommitScene(quad);
    RTCScene top = rtcNewScene(ed);
    for (std::size_t i = 0; i < kInstances.size(); ++i) {
        RTCGeometry inst = rtcNewGeometry(ed, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(inst, quad);
        // Only the transform of this record is read, so the bottom level address can be 0. The
        // triangle winding flag is not carried over either, which is why faces are not compared
        // below.
        InstanceDesc r = record(kInstances[i], 0);
        rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &r.transform[0][0]);
        rtcSetGeometryMask(inst, kInstances[i].mask);
        rtcCommitGeometry(inst);
        // The geometry id is chosen rather than left to Embree, so that the instID of a hit is the
        // index into kInstances.
        rtcAttachGeometryByID(top, inst, static_cast<unsigned>(i));
        rtcReleaseGeometry(inst);
    }
    rtcCommitScene(top);

    // A fixed seed makes the rays repeat from run to run with the same standard library, so a
    // failing index can be looked at again.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-3.0f, 14.0f), dir(-1.0f, 1.0f);
    std::vector<SgpuRay> rays;
    for (int i = 0; i < 2000; ++i) {
        // The direction is not normalised and its z is -1, so t at the plane z = 0 is the height
        // of the origin, between 2 and 4. The sideways drift is then at most about 0.4 * 4 = 1.6
        // along each axis.
        float d[3] = {dir(rng) * 0.4f, dir(rng) * 0.4f, -1.0f};
        // Origins run past both ends of the row of quads, so there are misses as well as hits.
        // Every third ray carries mask 1 and passes through the instance with mask 2; the rest see
        // all three.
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
        // The zeroed struct would hold geometry id 0, which is a valid id, so without this line a
        // miss would read as a hit. Embree writes these fields only when it finds something.
        rh.hit.geomID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(top, &ctx, &rh);
        bool hit = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        ASSERT_EQ(hits[i].t >= 0, hit) << i;
        if (!hit) continue;
        ++hitCount;
        // The distances must be equal to the last bit, not merely close. Embree has replaced tfar
        // with the hit distance by now; before the call it held the ray's tMax.
        EXPECT_EQ(hits[i].t, rh.ray.tfar) << i;
        EXPECT_EQ(hits[i].instanceIndex, rh.hit.instID[0]) << i;
        EXPECT_EQ(hits[i].primitiveIndex, rh.hit.primID) << i;
        EXPECT_EQ(hits[i].instanceId, kInstances[rh.hit.instID[0]].id) << i;
    }
    // If both sides missed everything, the loop above would pass without comparing a single
    // distance; this demands a fair share of real hits.
    EXPECT_GT(hitCount, 200);
    rtcReleaseScene(top);
    rtcReleaseScene(quad);
    rtcReleaseDevice(ed);
}

// Updates both levels into their own buffers and checks that the addresses then trace the new
// shape. The bottom level is updated first, because the top level's bounds depend on what its
// instances hold.
TEST_F(AccelTest, RefitMovesGeometryAndInstancesInPlace) {
    Ref<Resource> blas = buildBlas(AccelerationStructureBuildFlags::AllowUpdate | AccelerationStructureBuildFlags::PreferFastTrace);
    Ref<Resource> tlas = buildTlas(blas->getGPUVirtualAddress(), kInstances, nullptr, AccelerationStructureBuildFlags::AllowUpdate);
    // Besides checking the start state, this cast hands its results back, so the first builds have
    // run before the vertex memory is overwritten below.
    EXPECT_FLOAT_EQ(cast(tlas.get(), {down(0.5f, 0.5f)})[0].t, 5.0f);
    // Asking for updates keeps the asked-for tracing speed; updates alone build fast.
    EXPECT_TRUE(commands::accelAt(*device, blas->getGPUVirtualAddress())->preferFastTrace());
    EXPECT_FALSE(commands::accelAt(*device, tlas->getGPUVirtualAddress())->preferFastTrace());

    // Lift the quad to z = 1 and refit the bottom level; move instance 10 up by 2 and refit the top.
    std::vector<float> lifted = kQuad;
    // Positions are packed as x, y, z, so starting at 2 and stepping by 3 touches the z values
    // alone.
    for (std::size_t i = 2; i < lifted.size(); i += 3) lifted[i] = 1.0f;
    std::memcpy(vertices->data(), lifted.data(), 48);
    GeometryDesc g = quadGeometry();
    BuildRaytracingAccelerationStructureInputs in;
    in.type = AccelerationStructureType::BottomLevel;
    // The flags repeat those of the first build and add the one that turns the build into an
    // update.
    in.flags = AccelerationStructureBuildFlags::AllowUpdate | AccelerationStructureBuildFlags::PreferFastTrace |
               AccelerationStructureBuildFlags::PerformUpdate;
    in.numDescs = 1;
    in.geometryDescs = &g;
    build(in, blas.get());
    ResourceBarrier uav = ResourceBarrier::uav(blas.get());
    list->resourceBarrier(1, &uav);
    std::vector<InstanceSpec> moved = kInstances;
    moved[0].tz = 2;
    buildTlas(blas->getGPUVirtualAddress(), moved, tlas.get(),
              AccelerationStructureBuildFlags::AllowUpdate | AccelerationStructureBuildFlags::PerformUpdate);
    // The second ray is aimed at instance 1, whose record did not change. Its distance still drops
    // from 5 to 3, which shows that the top level picked up the new bottom level shape.
    std::vector<SgpuHit> hits = cast(tlas.get(), {down(0.5f, 0.5f), down(5.5f, 0.5f)});
    EXPECT_EQ(messages(), "");
    EXPECT_FLOAT_EQ(hits[0].t, 2.0f); // 5 - (1 + 2)
    EXPECT_FLOAT_EQ(hits[1].t, 3.0f); // scaled by 2: z = 2

    // Updating a structure built without the update flag is refused with a reason.
    Ref<Resource> fixed = buildBlas();
    // These inputs still ask for an update, but this target was built with the default flags. The
    // list closes and runs, and the reason arrives as a message after the submit.
    build(in, fixed.get());
    submit();
    EXPECT_NE(messages().find("not built to allow updates"), std::string::npos);
}

// Checks the size figures first, then uses them: a copy into a buffer of just the reported
// compacted size, a clone into a full-sized one, and at last a build into a buffer that is too
// small.
TEST_F(AccelTest, CompactedCopiesAndClonesStandAloneAndPrebuildSizesFollowTheModel) {
    GeometryDesc g = quadGeometry();
    BuildRaytracingAccelerationStructureInputs in;
    in.type = AccelerationStructureType::BottomLevel;
    in.flags = AccelerationStructureBuildFlags::AllowCompaction;
    in.numDescs = 1;
    in.geometryDescs = &g;
    RaytracingAccelerationStructurePrebuildInfo pre;
    device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    // The sum is 1344, which rounds up to 6 * 256 = 1536.
    EXPECT_EQ(pre.resultDataMaxSizeInBytes, 1536u);  // align256(1024 + 128 * 2 + 16 * 4)
    // The sum is 4224, which rounds up to 17 * 256 = 4352.
    EXPECT_EQ(pre.scratchDataSizeInBytes, 4352u);    // align256(4096 + 64 * 2)
    BuildRaytracingAccelerationStructureInputs top;
    top.type = AccelerationStructureType::TopLevel;
    top.numDescs = 1000;
    device->getRaytracingAccelerationStructurePrebuildInfo(top, &pre);
    // The sum is already 754 * 256, so rounding adds nothing. The count of instances is enough for
    // this figure; no records are given.
    EXPECT_EQ(pre.resultDataMaxSizeInBytes, 193024u); // align256(1024 + 192 * 1000)

    // The build writes the compacted size here as a 64-bit value, so the buffer starts in the
    // unordered access state and moves to copy source before it is read back.
    Ref<Resource> sizes = buffer(256, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    RaytracingAccelerationStructurePostbuildInfoDesc info{sizes->getGPUVirtualAddress(), PostbuildInfoType::CompactedSize};
    Ref<Resource> blas = build(in, nullptr, &info);
    ResourceBarrier b = ResourceBarrier::transition(sizes.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    // The size has to reach the CPU before the buffer for the compact copy can be made, so the
    // build is run now and the copies go into a later submission.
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
    // The copies read the source, so they must have run before it is released on the next line.
    submit();
    blas.reset(); // the copies must stand alone
    Ref<Resource> tlas = buildTlas(small->getGPUVirtualAddress(), kInstances);
    // The point (0.1, 0.1) lies on the diagonal shared by both triangles. Either may be reported,
    // so only the distance is compared.
    EXPECT_FLOAT_EQ(cast(tlas.get(), {down(0.1f, 0.1f)})[0].t, 5.0f);
    Ref<Resource> tlas2 = buildTlas(clone->getGPUVirtualAddress(), kInstances);
    EXPECT_FLOAT_EQ(cast(tlas2.get(), {down(0.1f, 0.1f)})[0].t, 5.0f);
    EXPECT_EQ(messages(), "");

    // A destination smaller than the prebuild figure is refused when recorded.
    Ref<Resource> tiny = accelBuffer(256);
    BuildRaytracingAccelerationStructureDesc d;
    d.inputs = in;
    d.destAccelerationStructureData = tiny->getGPUVirtualAddress();
    // Recording returns nothing; the refusal shows up as the result of closing the list.
    list->buildRaytracingAccelerationStructure(&d, 0, nullptr);
    EXPECT_EQ(list->close(), hr::InvalidArg);
    EXPECT_NE(lastFailure().find("the build needs 1536"), std::string::npos);
}

TEST_F(AccelTest, TopLevelUpdateTakesEveryFieldOfTheNewRecordsBottomLevelsIncluded) {
    Ref<Resource> flat = buildBlas();
    std::vector<float> lifted = kQuad;
    for (std::size_t i = 2; i < lifted.size(); i += 3) lifted[i] = 1.0f;
    Ref<Resource> liftedVertices = upload(lifted);
    Ref<Resource> raised = buildBlas({triangles(liftedVertices.get(), 4, indices.get(), 6)});
    barrier();
    // The update keeps AllowUpdate, since this test updates the same top level twice in a row.
    const auto update = AccelerationStructureBuildFlags::AllowUpdate | AccelerationStructureBuildFlags::PerformUpdate;
    std::vector<InstanceDesc> records = {record({0, 0, 0, 1, 10, 0xFF, 0}, flat->getGPUVirtualAddress()),
                                         record({5, 0, 0, 1, 20, 0xFF, 0}, flat->getGPUVirtualAddress())};
    Ref<Resource> tlas = buildTlas(records, nullptr, AccelerationStructureBuildFlags::AllowUpdate);
    barrier();
    // Instance 0 now names the raised quad, with a new id and contribution; instance 1 names none.
    records[0].accelerationStructure = raised->getGPUVirtualAddress();
    records[0].instanceId = 11;
    // The three bytes all differ, so a lost or swapped byte would change the value read back.
    records[0].instanceContributionToHitGroupIndex = 0x123456;
    // A zero address switches the instance off but keeps its slot, so a later update can fill it
    // again.
    records[1].accelerationStructure = 0;
    buildTlas(records, tlas.get(), update);
    barrier();
    std::vector<QueryRecord> q = query(tlas.get(), {down(0.5f, 0.5f), down(5.5f, 0.5f)}, 0);
    ASSERT_EQ(q[0].hit, 1u);
    // The ray starts at z = 5 and the raised quad lies at z = 1. A result of 5 would mean the
    // instance still pointed at the flat quad.
    EXPECT_FLOAT_EQ(q[0].committed.t, 4.0f);
    EXPECT_EQ(q[0].committed.instanceId, 11u);
    EXPECT_EQ(q[0].committed.instanceContribution, 0x123456u);
    EXPECT_EQ(q[1].hit, 0u);

    // Named again, instance 1 is back.
    records[1].accelerationStructure = flat->getGPUVirtualAddress();
    buildTlas(records, tlas.get(), update);
    barrier();
    q = query(tlas.get(), {down(0.5f, 0.5f), down(5.5f, 0.5f)}, 0);
    ASSERT_EQ(q[1].hit, 1u);
    EXPECT_FLOAT_EQ(q[1].committed.t, 5.0f);
    EXPECT_EQ(q[1].committed.instanceId, 20u);
    EXPECT_EQ(messages(), "");
}

// Makes copies of both levels, changes the originals in place and then traces all five structures.
// A copy that shared geometry or instance data with its source would move along with it.
TEST_F(AccelTest, ClonesAndCompactedCopiesKeepTheirShapeWhenTheSourceIsUpdated) {
    const auto allow = AccelerationStructureBuildFlags::AllowUpdate | AccelerationStructureBuildFlags::AllowCompaction;
    const auto update = allow | AccelerationStructureBuildFlags::PerformUpdate;
    Ref<Resource> blas = buildBlas(allow);
    // The compacted size is not queried here, so the compact copy also gets 1536 bytes, the most
    // this quad can need.
    Ref<Resource> clone = accelBuffer(1536), compact = accelBuffer(1536);
    barrier();
    list->copyRaytracingAccelerationStructure(clone->getGPUVirtualAddress(), blas->getGPUVirtualAddress(),
                                              AccelerationStructureCopyMode::Clone);
    list->copyRaytracingAccelerationStructure(compact->getGPUVirtualAddress(), blas->getGPUVirtualAddress(),
                                              AccelerationStructureCopyMode::Compact);
    // This top level names the clone, not the source, so lifting the source must not show through
    // it.
    Ref<Resource> top = buildTlas(clone->getGPUVirtualAddress(), {{0, 0, 0, 1, 1, 0xFF, 0}}, nullptr, allow);
    Ref<Resource> topClone = accelBuffer(8192);
    barrier();
    list->copyRaytracingAccelerationStructure(topClone->getGPUVirtualAddress(), top->getGPUVirtualAddress(),
                                              AccelerationStructureCopyMode::Clone);
    // Builds and copies must run while the vertex memory still holds the flat quad, as it is
    // overwritten just below.
    submit();

    // The source quad is lifted to z = 1 and updated in place; the clone's top level is moved up by 2.
    std::vector<float> lifted = kQuad;
    for (std::size_t i = 2; i < lifted.size(); i += 3) lifted[i] = 1.0f;
    std::memcpy(vertices->data(), lifted.data(), 48);
    buildBlas({quadGeometry()}, update, blas.get());
    buildTlas(clone->getGPUVirtualAddress(), {{0, 0, 2, 1, 1, 0xFF, 0}}, top.get(), update);
    barrier();
    // Each call builds a new top level over the given bottom level, so the distance reflects what
    // that buffer holds now, not bounds taken before the update.
    auto t = [&](Resource* blasBuffer) {
        Ref<Resource> tlas = buildTlas(blasBuffer->getGPUVirtualAddress(), {{0, 0, 0, 1, 1, 0xFF, 0}});
        barrier();
        return cast(tlas.get(), {down(0.1f, 0.1f)})[0].t;
    };
    EXPECT_FLOAT_EQ(t(blas.get()), 4.0f);
    EXPECT_FLOAT_EQ(t(clone.get()), 5.0f);
    EXPECT_FLOAT_EQ(t(compact.get()), 5.0f);
    // The distance is 5 - 2. If the clone had followed the lifted source, it would be 5 - (1 + 2)
    // = 2.
    EXPECT_FLOAT_EQ(cast(top.get(), {down(0.1f, 0.1f)})[0].t, 3.0f);
    // The copy was taken before the move, so it keeps the instance at z = 0; sharing the records
    // with its source would give 3.
    EXPECT_FLOAT_EQ(cast(topClone.get(), {down(0.1f, 0.1f)})[0].t, 5.0f);
    EXPECT_EQ(messages(), "");
}

TEST_F(AccelTest, BuildsBetweenBarriersRunSideBySideAndATopLevelWaitsForItsBottomLevels) {
    // Sixteen quads at heights 0, 0.1 ... built with no barrier between them, and a top level
    // naming them all recorded right after them, also without a barrier.
    const std::uint32_t n = 16;
    // One 64-bit size per build, so build k owns bytes 8 k to 8 k + 7, and builds running at once
    // never write the same word.
    Ref<Resource> sizes = buffer(8 * n, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    // Both lists keep their buffers alive until the recorded work, which refers to them by
    // address, has run.
    std::vector<Ref<Resource>> quads, blases;
    // Sized before the loop, so the addresses taken of its elements do not move as the loop goes
    // on.
    std::vector<GeometryDesc> geometries(n);
    std::vector<InstanceDesc> records;
    for (std::uint32_t k = 0; k < n; ++k) {
        std::vector<float> v = kQuad;
        for (std::size_t i = 2; i < v.size(); i += 3) v[i] = 0.1f * static_cast<float>(k);
        quads.push_back(upload(v));
        geometries[k] = triangles(quads.back().get(), 4, indices.get(), 6);
        BuildRaytracingAccelerationStructureInputs in;
        in.type = AccelerationStructureType::BottomLevel;
        in.flags = AccelerationStructureBuildFlags::AllowCompaction;
        in.numDescs = 1;
        in.geometryDescs = &geometries[k];
        RaytracingAccelerationStructurePostbuildInfoDesc info{sizes->getGPUVirtualAddress() + 8 * k,
                                                              PostbuildInfoType::CompactedSize};
        blases.push_back(build(in, nullptr, &info));
        // Quads are 2 wide and 3 apart, which leaves a gap of 1, so each ray can meet just its own
        // quad. The ids start at 100 to keep them apart from the indices.
        records.push_back(record({3.0f * static_cast<float>(k), 0, 0, 1, 100 + k, 0xFF, 0}, blases.back()->getGPUVirtualAddress()));
    }
    Ref<Resource> tlas = buildTlas(records);
    std::vector<SgpuRay> rays;
    for (std::uint32_t k = 0; k < n; ++k) rays.push_back(down(3.0f * static_cast<float>(k) + 0.2f, 0.3f));
    std::vector<SgpuHit> hits = cast(tlas.get(), rays);
    for (std::uint32_t k = 0; k < n; ++k) {
        // Every height is different, so a build that read another's vertices would give the wrong
        // distance; the last, k = 15, lies at 1.5 and gives 3.5.
        EXPECT_FLOAT_EQ(hits[k].t, 5.0f - 0.1f * static_cast<float>(k)) << k;
        EXPECT_EQ(hits[k].instanceId, 100 + k) << k;
    }
    // Each build measured its own memory, beside the others.
    ResourceBarrier b = ResourceBarrier::transition(sizes.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    std::vector<std::uint64_t> compacted = readBack<std::uint64_t>(sizes.get(), n);
    for (std::uint32_t k = 0; k < n; ++k) {
        EXPECT_GT(compacted[k], 0u) << k;
        // The meshes differ in height alone and have the same counts and indices, so their
        // compacted sizes must agree.
        EXPECT_EQ(compacted[k], compacted[0]) << k;
    }
    EXPECT_EQ(messages(), "");
}

// Checks the scale first in the bare size function and then through a device of its own, without
// the fixture, because the setting must be in place before the device is created.
TEST(SgpuAccelSizes, TheSizeModelScaleLetsSmallMeshesReachTheLimitsOfLargeOnes) {
    BuildRaytracingAccelerationStructureInputs in;
    in.type = AccelerationStructureType::BottomLevel;
    in.numDescs = 1;
    GeometryDesc g;
    // The size model needs just the counts and the index format, so no vertex or index memory is
    // bound.
    g.triangles.vertexCount = 4;
    g.triangles.indexCount = 6;
    g.triangles.indexFormat = Format::R32_UINT;
    in.geometryDescs = &g;
    // A quad of two triangles: 1344 result bytes by the model (1536 rounded), 5376000000 (past
    // 4 GiB) at 4e6, with a scratch of 16896000000 bytes (past 256 MiB by far).
    EXPECT_EQ(accelPrebuildInfo(in, 1).resultDataMaxSizeInBytes, 1536u);
    EXPECT_EQ(accelPrebuildInfo(in, 4e6).resultDataMaxSizeInBytes, 5376000000u);
    EXPECT_EQ(accelPrebuildInfo(in, 4e6).scratchDataSizeInBytes, 16896000000u);

    // The device's setting scales what it reports and what a build must be given.
    DeviceSettings settings;
    settings.kernelFolder = HALCYTE_KERNEL_BUILD_DIR;
    settings.accelSizeScale = 100;
    setDefaultDeviceSettings(settings);
    Ref<Device> device;
    ASSERT_EQ(createDevice(nullptr, FeatureLevel::Level12_0, device.put()), hr::Ok);
    RaytracingAccelerationStructurePrebuildInfo pre;
    device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    // The scale is applied before rounding: 1344 * 100 = 134400, already a multiple of 256.
    // Scaling the rounded figure would give 153600.
    EXPECT_EQ(pre.resultDataMaxSizeInBytes, 134400u);
    Ref<CommandAllocator> allocator;
    Ref<CommandList> list;
    ASSERT_EQ(device->createCommandAllocator(CommandListType::Direct, allocator.put()), hr::Ok);
    ASSERT_EQ(device->createCommandList(0, CommandListType::Direct, allocator.get(), nullptr, list.put()), hr::Ok);
    Ref<Resource> dest;
    HeapProperties props;
    // This size would do at scale 1, so the refusal below can come only from the scaled
    // requirement.
    ASSERT_EQ(device->createCommittedResource(props, HeapFlags::None, ResourceDesc::buffer(1536, ResourceFlags::AllowUnorderedAccess),
                                              ResourceStates::RaytracingAccelerationStructure, nullptr, dest.put()),
              hr::Ok);
    BuildRaytracingAccelerationStructureDesc d;
    d.inputs = in;
    d.destAccelerationStructureData = dest->getGPUVirtualAddress();
    list->buildRaytracingAccelerationStructure(&d, 0, nullptr);
    EXPECT_EQ(list->close(), hr::InvalidArg);
    EXPECT_NE(lastFailure().find("the build needs 134400"), std::string::npos) << lastFailure();
    // The defaults outlive this test, so the scale goes back to 1 for devices created later.
    settings.accelSizeScale = 1;
    setDefaultDeviceSettings(settings);
}
