// Bottom levels that share one buffer: builds at distinct aligned places of it run side by
// side and each keeps its own structure, and each can be copied out into a buffer of the
// prebuild size (a structure takes its result size, not the rest of the buffer).

#include "accel_fixture.h"
#include "platform/sgpu/accel.h"

using namespace sgpu_test;

TEST_F(AccelTest, BuildsAtDistinctPlacesOfOneBufferKeepTheirOwnStructures) {
    // Eight quads at heights 0, 0.1 ... built without barriers into one buffer.
    const std::uint32_t n = 8;
    std::vector<GeometryDesc> geometries(n);
    std::vector<Ref<Resource>> quads;
    BuildRaytracingAccelerationStructureInputs in;
    in.type = AccelerationStructureType::BottomLevel;
    in.flags = AccelerationStructureBuildFlags::AllowCompaction;
    in.numDescs = 1;
    in.geometryDescs = &geometries[0];
    geometries[0] = quadGeometry();
    RaytracingAccelerationStructurePrebuildInfo pre;
    device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    const std::uint64_t stride = (pre.resultDataMaxSizeInBytes + 255) & ~255ull;
    const std::uint64_t scratchStride = (pre.scratchDataSizeInBytes + 255) & ~255ull;
    Ref<Resource> shared = accelBuffer(stride * n + 4096);  // room to spare after the last
    Ref<Resource> scratch = buffer(scratchStride * n, HeapType::Default, ResourceStates::UnorderedAccess,
                                   ResourceFlags::AllowUnorderedAccess);
    std::vector<InstanceDesc> records;
    for (std::uint32_t k = 0; k < n; ++k) {
        std::vector<float> v = kQuad;
        for (std::size_t i = 2; i < v.size(); i += 3) v[i] = 0.1f * static_cast<float>(k);
        quads.push_back(upload(v));
        geometries[k] = triangles(quads.back().get(), 4, indices.get(), 6);
        in.geometryDescs = &geometries[k];
        BuildRaytracingAccelerationStructureDesc d;
        d.inputs = in;
        d.destAccelerationStructureData = shared->getGPUVirtualAddress() + stride * k;
        d.scratchAccelerationStructureData = scratch->getGPUVirtualAddress() + scratchStride * k;
        list->buildRaytracingAccelerationStructure(&d, 0, nullptr);
        records.push_back(record({3.0f * static_cast<float>(k), 0, 0, 1, 100 + k, 0xFF, 0}, d.destAccelerationStructureData));
    }
    barrier();
    // Each copied out, by clone into the prebuild size and by compaction.
    std::vector<Ref<Resource>> clones, compacted;
    std::vector<InstanceDesc> cloneRecords = records, compactRecords = records;
    for (std::uint32_t k = 0; k < n; ++k) {
        clones.push_back(accelBuffer(pre.resultDataMaxSizeInBytes));
        list->copyRaytracingAccelerationStructure(clones[k]->getGPUVirtualAddress(), records[k].accelerationStructure,
                                                  AccelerationStructureCopyMode::Clone);
        cloneRecords[k].accelerationStructure = clones[k]->getGPUVirtualAddress();
        compacted.push_back(accelBuffer(pre.resultDataMaxSizeInBytes));
        list->copyRaytracingAccelerationStructure(compacted[k]->getGPUVirtualAddress(), records[k].accelerationStructure,
                                                  AccelerationStructureCopyMode::Compact);
        compactRecords[k].accelerationStructure = compacted[k]->getGPUVirtualAddress();
    }
    barrier();
    Ref<Resource> inPlace = buildTlas(records), ofClones = buildTlas(cloneRecords), ofCompacted = buildTlas(compactRecords);
    std::vector<SgpuRay> rays;
    for (std::uint32_t k = 0; k < n; ++k) rays.push_back(down(3.0f * static_cast<float>(k) + 0.2f, 0.3f));
    for (Resource* tlas : {inPlace.get(), ofClones.get(), ofCompacted.get()}) {
        std::vector<SgpuHit> hits = cast(tlas, rays);
        for (std::uint32_t k = 0; k < n; ++k) {
            EXPECT_FLOAT_EQ(hits[k].t, 5.0f - 0.1f * static_cast<float>(k)) << k;
            EXPECT_EQ(hits[k].instanceId, 100 + k) << k;
        }
    }
    for (std::uint32_t k = 0; k < n; ++k) EXPECT_EQ(shared->accelAt(stride * k)->resultSize(), pre.resultDataMaxSizeInBytes);
    EXPECT_EQ(messages(), "");
}

TEST_F(AccelTest, CopiesFollowedByBuildsWithoutBarrierSeeTheStructuresOfListOrder) {
    // Quads at heights 0, 1 and 2.
    auto quadAt = [&](float z) {
        std::vector<float> v = kQuad;
        for (std::size_t i = 2; i < v.size(); i += 3) v[i] = z;
        return upload(v);
    };
    Ref<Resource> low = quadAt(0), middle = quadAt(1), high = quadAt(2);
    Ref<Resource> first = buildBlas({triangles(low.get(), 4, indices.get(), 6)});
    barrier();
    const std::uint64_t bytes = first->getDesc().width;
    // A copy beside a build into another buffer (they may run at once) ...
    Ref<Resource> besideCopy = accelBuffer(bytes);
    list->copyRaytracingAccelerationStructure(besideCopy->getGPUVirtualAddress(), first->getGPUVirtualAddress(),
                                              AccelerationStructureCopyMode::Clone);
    Ref<Resource> other = buildBlas({triangles(middle.get(), 4, indices.get(), 6)});
    barrier();
    // ... and a copy followed by a build over its own source, which must wait for the copy.
    Ref<Resource> behindCopy = accelBuffer(bytes);
    list->copyRaytracingAccelerationStructure(behindCopy->getGPUVirtualAddress(), first->getGPUVirtualAddress(),
                                              AccelerationStructureCopyMode::Compact);
    buildBlas({triangles(high.get(), 4, indices.get(), 6)}, AccelerationStructureBuildFlags::None, first.get());
    barrier();
    const Resource* order[] = {besideCopy.get(), other.get(), behindCopy.get(), first.get()};
    std::vector<InstanceDesc> records;
    std::vector<SgpuRay> rays;
    for (std::uint32_t k = 0; k < 4; ++k) {
        records.push_back(record({3.0f * static_cast<float>(k), 0, 0, 1, 10 + k, 0xFF, 0}, order[k]->getGPUVirtualAddress()));
        rays.push_back(down(3.0f * static_cast<float>(k) + 0.2f, 0.3f));
    }
    Ref<Resource> tlas = buildTlas(records);
    const std::vector<SgpuHit> hits = cast(tlas.get(), rays);
    const float expected[] = {5.0f, 4.0f, 5.0f, 3.0f};
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(hits[k].t, expected[k]) << k;
        EXPECT_EQ(hits[k].instanceId, 10 + k) << k;
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(AccelTest, ABuildOverlappingTwoStructuresOfABufferReplacesBothAndNoOther) {
    // Four quads side by side, then one built across the end of the second and the start of
    // the third: those two are gone, the first and the fourth stay.
    GeometryDesc geometry = quadGeometry();
    BuildRaytracingAccelerationStructureInputs in;
    in.type = AccelerationStructureType::BottomLevel;
    in.numDescs = 1;
    in.geometryDescs = &geometry;
    RaytracingAccelerationStructurePrebuildInfo pre;
    device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    const std::uint64_t stride = (pre.resultDataMaxSizeInBytes + 255) & ~255ull;
    const std::uint64_t across = 2 * stride - 256;
    ASSERT_LT(across, 2 * stride);  // starts inside the second, reaches into the third
    ASSERT_GT(across + pre.resultDataMaxSizeInBytes, 2 * stride);
    Ref<Resource> shared = accelBuffer(stride * 4);
    Ref<Resource> scratch = buffer(pre.scratchDataSizeInBytes * 5, HeapType::Default, ResourceStates::UnorderedAccess,
                                   ResourceFlags::AllowUnorderedAccess);
    auto build = [&](std::uint64_t offset, std::uint32_t k) {
        BuildRaytracingAccelerationStructureDesc d;
        d.inputs = in;
        d.destAccelerationStructureData = shared->getGPUVirtualAddress() + offset;
        d.scratchAccelerationStructureData = scratch->getGPUVirtualAddress() + pre.scratchDataSizeInBytes * k;
        list->buildRaytracingAccelerationStructure(&d, 0, nullptr);
    };
    for (std::uint32_t k = 0; k < 4; ++k) build(stride * k, k);
    barrier();
    build(across, 4);
    submit();
    EXPECT_NE(shared->accelAt(0), nullptr);
    EXPECT_EQ(shared->accelAt(stride), nullptr);
    EXPECT_NE(shared->accelAt(across), nullptr);
    EXPECT_EQ(shared->accelAt(2 * stride), nullptr);
    EXPECT_NE(shared->accelAt(3 * stride), nullptr);
    EXPECT_EQ(messages(), "");
}
