/*
 * Builds acceleration structures and traces rays at them for the tests that derive from or use
 * this fixture. A test records bottom-level builds, a barrier, then a top-level build over their
 * addresses, all into the command list of the base fixture. Casting or querying adds a dispatch to
 * that same list, submits it and reads the results back, so earlier recorded builds run in the
 * same submission. Descriptions carry bare GPU addresses, so the fixture keeps its own quad and
 * instance buffers referenced.
 */
#pragma once
// Acceleration structures for the tests: triangle buffers, instance records, builds
// through a command list, and ray queries through the test kernels.

#include <cstring>
#include <string>
#include <vector>

#include "kernels/test/sgpu_test_kernels.h"
#include "sgpu_fixture.h"

namespace sgpu_test {

using sgpu_test_kernels::QueryRecord;

// A 2x2 quad in the z = 0 plane of object space; both triangles have the normal
// (v1 - v0) x (v2 - v0) along +z, so a ray going down -z meets them clockwise.
const std::vector<float> kQuad = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
const std::vector<std::uint32_t> kQuadIndices = {0, 1, 2, 0, 2, 3};

// Uniform scale and translation, with no rotation. The default contribution lets tests brace seven
// values and stop at the flags.
struct InstanceSpec {
    float tx, ty, tz, scale;
    std::uint32_t id, mask, flags;
    std::uint32_t contribution = 0;
};

// The matrix is three rows of four with the translation in the last column: scale 2 and tx 3 take
// x = 1 to 5. A zero address makes an instance without a bottom level, which rays pass through.
inline InstanceDesc record(const InstanceSpec& s, GpuVirtualAddress blas) {
    InstanceDesc d{};
    float m[3][4] = {{s.scale, 0, 0, s.tx}, {0, s.scale, 0, s.ty}, {0, 0, s.scale, s.tz}};
    std::memcpy(d.transform, m, sizeof m);
    d.instanceId = s.id;
    d.instanceMask = s.mask;
    d.instanceContributionToHitGroupIndex = s.contribution;
    d.flags = s.flags;
    d.accelerationStructure = blas;
    return d;
}

inline std::uint32_t flagsOf(InstanceFlags f) { return static_cast<std::uint32_t>(f); }

class AccelTest : public DeviceTest {
protected:
    void SetUp() override {
        // Switched on ahead of the base set-up, so it is already active for whatever that creates;
        // the uploads follow because they rely on the base fixture.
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

    GeometryDesc triangles(Resource* verts, std::uint32_t vertexCount, Resource* idx, std::uint32_t indexCount,
                           bool opaque = true) {
        GeometryDesc g;
        g.flags = opaque ? GeometryFlags::Opaque : GeometryFlags::None;
        // The stride of 12 is three packed floats. Callers with wider vertices or 16-bit indices
        // overwrite the stride and format in the returned description.
        g.triangles.vertexBuffer = {verts->getGPUVirtualAddress(), 12};
        g.triangles.vertexCount = vertexCount;
        g.triangles.indexBuffer = idx->getGPUVirtualAddress();
        g.triangles.indexCount = indexCount;
        g.triangles.indexFormat = Format::R32_UINT;
        return g;
    }
    GeometryDesc quadGeometry(bool opaque = true) { return triangles(vertices.get(), 4, indices.get(), 6, opaque); }

    // Records a build (or an update of `into` in place) and returns the destination buffer.
    Ref<Resource> build(BuildRaytracingAccelerationStructureInputs in, Resource* into = nullptr,
                        const RaytracingAccelerationStructurePostbuildInfoDesc* info = nullptr) {
        RaytracingAccelerationStructurePrebuildInfo pre;
        device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
        // The prebuild query supplies the size only for a new buffer; a given `into` is reused at
        // its present size, so it must be large enough.
        Ref<Resource> dest = into ? Ref<Resource>::share(into) : accelBuffer(pre.resultDataMaxSizeInBytes);
        Ref<Resource> scratch = buffer(pre.scratchDataSizeInBytes, HeapType::Default, ResourceStates::UnorderedAccess,
                                       ResourceFlags::AllowUnorderedAccess);
        BuildRaytracingAccelerationStructureDesc d;
        d.inputs = in;
        d.destAccelerationStructureData = dest->getGPUVirtualAddress();
        d.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
        // Set whenever `into` is given, but the PerformUpdate flag in the inputs is what asks for
        // an update. Without that flag the same call replaces the old structure with a fresh
        // build.
        if (into) d.sourceAccelerationStructureData = dest->getGPUVirtualAddress();
        list->buildRaytracingAccelerationStructure(&d, info ? 1 : 0, info);
        return dest;
    }

    Ref<Resource> buildBlas(std::vector<GeometryDesc> geometries,
                            AccelerationStructureBuildFlags flags = AccelerationStructureBuildFlags::None,
                            Resource* into = nullptr) {
        BuildRaytracingAccelerationStructureInputs in;
        in.type = AccelerationStructureType::BottomLevel;
        in.flags = flags;
        in.numDescs = static_cast<std::uint32_t>(geometries.size());
        // Points into the by-value vector, which lives until this method returns and so covers the
        // recording call inside build().
        in.geometryDescs = geometries.data();
        return build(in, into);
    }
    Ref<Resource> buildBlas(AccelerationStructureBuildFlags flags = AccelerationStructureBuildFlags::None) {
        return buildBlas({quadGeometry()}, flags);
    }

    Ref<Resource> buildTlas(const std::vector<InstanceDesc>& records, Resource* into = nullptr,
                            AccelerationStructureBuildFlags flags = AccelerationStructureBuildFlags::None) {
        // The build reads the records through a GPU address when the list executes, after this
        // method has returned. Keeping the buffer in the fixture holds it alive until then.
        instanceRecords.push_back(upload(records.data(), records.size() * sizeof(InstanceDesc)));
        BuildRaytracingAccelerationStructureInputs in;
        in.type = AccelerationStructureType::TopLevel;
        in.flags = flags;
        in.numDescs = static_cast<std::uint32_t>(records.size());
        in.instanceDescs = instanceRecords.back()->getGPUVirtualAddress();
        return build(in, into);
    }
    Ref<Resource> buildTlas(GpuVirtualAddress blas, const std::vector<InstanceSpec>& specs, Resource* into = nullptr,
                            AccelerationStructureBuildFlags flags = AccelerationStructureBuildFlags::None) {
        std::vector<InstanceDesc> records;
        for (const auto& s : specs) records.push_back(record(s, blas));
        return buildTlas(records, into, flags);
    }

    // A null resource makes the barrier cover all unordered-access work, structure builds
    // included. Tests place it between a bottom-level build and the top-level build that reads it.
    void barrier() {
        ResourceBarrier uav = ResourceBarrier::uav(nullptr);
        list->resourceBarrier(1, &uav);
    }

    // Runs a ray kernel over the rays (one thread each) and reads back one T per ray.
    template <typename T>
    std::vector<T> run(const char* kernelFile, Resource* tlas, const std::vector<SgpuRay>& rays, std::uint32_t mode,
                       std::uint32_t answers) {
        Ref<Resource> in = upload(rays.data(), rays.size() * sizeof(SgpuRay));
        Ref<Resource> out = buffer(rays.size() * sizeof(T), HeapType::Default, ResourceStates::UnorderedAccess,
                                   ResourceFlags::AllowUnorderedAccess);
        Ref<PipelineState> k = kernel(rs.get(), kernelFile);
        // The root signature comes before the constants and views, since those are bound to its
        // parameter slots.
        list->setComputeRootSignature(rs.get());
        list->setPipelineState(k.get());
        std::uint32_t c[4] = {mode, static_cast<std::uint32_t>(rays.size()), answers, 0};
        list->setComputeRoot32BitConstants(kConstants, 4, c, 0);
        list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
        list->setComputeRootShaderResourceView(kSrv0, in->getGPUVirtualAddress());
        list->setComputeRootShaderResourceView(kAccel, tlas->getGPUVirtualAddress());
        // Rounds up to groups of 64: 3000 rays need 47 groups, or 3008 threads. The exact ray
        // count is passed in the second constant.
        list->dispatch(static_cast<std::uint32_t>((rays.size() + 63) / 64), 1, 1);
        ResourceBarrier b = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        list->resourceBarrier(1, &b);
        // Executes everything recorded so far, not just this dispatch. The transition above must
        // be in the list first, as the read-back copies from the output.
        submit();
        return readBack<T>(out.get(), rays.size());
    }

    // Closest hits through the single-ray test kernel.
    std::vector<SgpuHit> cast(Resource* tlas, const std::vector<SgpuRay>& rays) {
        return run<SgpuHit>("test-ray-cast.dxil", tlas, rays, 0, 0);
    }
    // Queries of any mode (sgpu_test_kernels::QueryMode) through test-ray-query.
    std::vector<QueryRecord> query(Resource* tlas, const std::vector<SgpuRay>& rays, std::uint32_t mode,
                                   std::uint32_t answers = 0) {
        return run<QueryRecord>("test-ray-query.dxil", tlas, rays, mode, answers);
    }

    // Starts at z = 5 and travels along -z, so the flat quad is hit at t = 5 and one raised to z =
    // 1 at t = 4.
    static SgpuRay down(float x, float y, std::uint32_t mask = 0xFF, std::uint32_t flags = 0) {
        return SgpuRay{{x, y, 5.0f}, 0.0f, {0.0f, 0.0f, -1.0f}, 100.0f, mask, flags};
    }
    // The mirror of down(): it starts at z = -5 and meets the quad from behind, where the winding
    // appears reversed.
    static SgpuRay up(float x, float y, std::uint32_t mask = 0xFF, std::uint32_t flags = 0) {
        return SgpuRay{{x, y, -5.0f}, 0.0f, {0.0f, 0.0f, 1.0f}, 100.0f, mask, flags};
    }

    // Empty when nothing was reported, which tests use as a check for no complaints. Reading does
    // not clear the queue, so a test looping over cases clears it between them.
    std::string messages() {
        std::string all;
        for (const auto& m : device->infoQueue()->storedMessages()) all += m.description + "\n";
        return all;
    }

    Ref<RootSignature> rs;
    Ref<Resource> vertices, indices;
    // Grows by one buffer per buildTlas call and is released only with the fixture.
    std::vector<Ref<Resource>> instanceRecords;
};

} // namespace sgpu_test
