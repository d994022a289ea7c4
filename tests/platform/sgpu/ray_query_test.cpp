// Ray queries from kernels: ray, geometry and instance flags, facing, the candidate
// function of a query, first-hit identity, and batches against single rays.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "accel_fixture.h"
#include "platform/sgpu/accel.h"
#include "platform/sgpu/commands.h"

using namespace sgpu_test;
using namespace sgpu_test_kernels;

namespace {

constexpr std::uint32_t kAllModes[] = {0,
                                       kOccluded | kWantHits,
                                       kBatched | kCoherent,
                                       kBatched | kCoherent | kOccluded | kWantHits,
                                       kBatched,
                                       kBatched | kOccluded};

std::string modeName(std::uint32_t mode) {
    std::string s = (mode & kBatched) ? ((mode & kCoherent) ? "coherent batch" : "incoherent batch") : "single";
    s += (mode & kOccluded) ? ", any hit" : ", closest hit";
    return s;
}

class RayQueryTest : public AccelTest {};

} // namespace

TEST_F(RayQueryTest, RayAndInstanceFlagsDecideOpacityAndCulling) {
    Ref<Resource> opaque = buildBlas({quadGeometry(true)});
    Ref<Resource> glass = buildBlas({quadGeometry(false)});
    barrier();
    const GpuVirtualAddress o = opaque->getGPUVirtualAddress(), g = glass->getGPUVirtualAddress();
    Ref<Resource> tlas = buildTlas({
        record({0, 0, 0, 1, 0, 0xFF, 0}, o),
        record({5, 0, 0, 1, 1, 0xFF, 0}, g),
        record({10, 0, 0, 1, 2, 0xFF, flagsOf(InstanceFlags::ForceNonOpaque)}, o),
        record({15, 0, 0, 1, 3, 0xFF, flagsOf(InstanceFlags::ForceOpaque)}, g),
        record({20, 0, 0, 1, 4, 0xFF, flagsOf(InstanceFlags::TriangleCullDisable)}, o),
        record({25, 0, 0, 1, 5, 0xFF, flagsOf(InstanceFlags::TriangleFrontCounterclockwise)}, o),
    });
    struct Case {
        std::uint32_t instance;
        bool fromAbove; // rays from above meet the quads' front (clockwise) side
        std::uint32_t flags;
        bool hit;
    };
    const Case cases[] = {
        {0, true, 0, true},
        {0, true, SGPU_RAY_FLAG_CULL_BACK_FACING_TRIANGLES, true},
        {0, false, SGPU_RAY_FLAG_CULL_BACK_FACING_TRIANGLES, false},
        {0, true, SGPU_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES, false},
        {0, false, SGPU_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES, true},
        {0, true, SGPU_RAY_FLAG_CULL_OPAQUE, false},
        {0, true, SGPU_RAY_FLAG_CULL_NON_OPAQUE, true},
        {1, true, SGPU_RAY_FLAG_CULL_OPAQUE, true},
        {1, true, SGPU_RAY_FLAG_CULL_NON_OPAQUE, false},
        {1, true, SGPU_RAY_FLAG_FORCE_OPAQUE | SGPU_RAY_FLAG_CULL_OPAQUE, false},
        {0, true, SGPU_RAY_FLAG_FORCE_NON_OPAQUE | SGPU_RAY_FLAG_CULL_NON_OPAQUE, false},
        {2, true, SGPU_RAY_FLAG_CULL_NON_OPAQUE, false}, // the instance makes opaque geometry non-opaque
        {2, true, SGPU_RAY_FLAG_CULL_OPAQUE, true},
        {3, true, SGPU_RAY_FLAG_CULL_OPAQUE, false},     // and non-opaque geometry opaque
        {3, true, SGPU_RAY_FLAG_FORCE_NON_OPAQUE | SGPU_RAY_FLAG_CULL_NON_OPAQUE, false}, // the ray overrides the instance
        {3, true, SGPU_RAY_FLAG_FORCE_NON_OPAQUE | SGPU_RAY_FLAG_CULL_OPAQUE, true},
        {4, true, SGPU_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES, true}, // culling disabled by the instance
        {4, false, SGPU_RAY_FLAG_CULL_BACK_FACING_TRIANGLES, true},
        {5, true, SGPU_RAY_FLAG_CULL_BACK_FACING_TRIANGLES, false}, // counter-clockwise front: above is its back
        {5, false, SGPU_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES, false},
        {0, true, SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH, true},
        {0, true, SGPU_RAY_FLAG_SKIP_CLOSEST_HIT, true},
        {1, false, SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | SGPU_RAY_FLAG_CULL_BACK_FACING_TRIANGLES, false},
        {1, false, SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | SGPU_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES, true},
    };
    std::vector<SgpuRay> rays;
    for (const Case& c : cases) {
        const float x = 5.0f * static_cast<float>(c.instance) + 0.3f;
        rays.push_back(c.fromAbove ? down(x, 0.2f, 0xFF, c.flags) : up(x, 0.2f, 0xFF, c.flags));
    }
    for (std::uint32_t mode : kAllModes) {
        std::vector<QueryRecord> q = query(tlas.get(), rays, mode);
        for (std::size_t i = 0; i < rays.size(); ++i) {
            SCOPED_TRACE(modeName(mode) + ", case " + std::to_string(i));
            ASSERT_EQ(q[i].hit, cases[i].hit ? 1u : 0u);
            if (cases[i].hit && (!(mode & kOccluded) || (mode & kWantHits))) {
                EXPECT_EQ(q[i].committed.instanceIndex, cases[i].instance);
                EXPECT_FLOAT_EQ(q[i].committed.t, 5.0f);
            }
        }
    }
    // A ray that ends before it starts meets nothing, whatever the query.
    SgpuRay none = down(0.3f, 0.2f);
    none.tMax = -1.0f;
    for (std::uint32_t mode : kAllModes) EXPECT_EQ(query(tlas.get(), {none}, mode)[0].hit, 0u) << modeName(mode);
    EXPECT_EQ(messages(), "");
}

TEST_F(RayQueryTest, FrontFacesAreClockwiseFromTheOriginInObjectSpace) {
    // Triangle (0,0,0), (0,1,0), (1,0,0): seen from below (looking up +z, x right, y up in a
    // left-handed frame) its vertices run clockwise. The same vertices in the order 0, 2, 1
    // run counter-clockwise.
    const std::vector<float> corner = {0, 0, 0, 0, 1, 0, 1, 0, 0};
    Ref<Resource> cornerVertices = upload(corner);
    Ref<Resource> clockwise = upload(std::vector<std::uint32_t>{0, 1, 2});
    Ref<Resource> counter = upload(std::vector<std::uint32_t>{0, 2, 1});
    Ref<Resource> a = buildBlas({triangles(cornerVertices.get(), 3, clockwise.get(), 3)});
    Ref<Resource> b = buildBlas({triangles(cornerVertices.get(), 3, counter.get(), 3)});
    barrier();
    // A mirror (z to -z, a negative determinant) leaves facing as it is in object space: a
    // ray from below meets the mirrored triangle from its object-space top.
    auto place = [](float x, float zScale, std::uint32_t flags, GpuVirtualAddress blas) {
        InstanceDesc d = record({x, 0, 0, 1, 0, 0xFF, flags}, blas);
        d.transform[2][2] = zScale;
        return d;
    };
    const std::uint32_t ccw = flagsOf(InstanceFlags::TriangleFrontCounterclockwise);
    Ref<Resource> tlas = buildTlas({place(0, 1, 0, a->getGPUVirtualAddress()), place(5, 1, 0, b->getGPUVirtualAddress()),
                                    place(10, -1, 0, a->getGPUVirtualAddress()), place(15, 1, ccw, a->getGPUVirtualAddress()),
                                    place(20, -1, ccw, a->getGPUVirtualAddress())});
    const bool frontFromBelow[] = {true, false, false, false, true};
    std::vector<SgpuRay> rays;
    for (int i = 0; i < 5; ++i) {
        rays.push_back(up(5.0f * static_cast<float>(i) + 0.2f, 0.2f));
        rays.push_back(down(5.0f * static_cast<float>(i) + 0.2f, 0.2f));
        // Recorded by the filters rather than reported by the closest-hit search.
        rays.push_back(up(5.0f * static_cast<float>(i) + 0.2f, 0.2f, 0xFF, SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH));
        // Culling agrees with the reported facing.
        rays.push_back(up(5.0f * static_cast<float>(i) + 0.2f, 0.2f, 0xFF, SGPU_RAY_FLAG_CULL_BACK_FACING_TRIANGLES));
    }
    for (std::uint32_t mode : {0u, kOccluded | kWantHits, kBatched | kCoherent}) {
        std::vector<QueryRecord> q = query(tlas.get(), rays, mode);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(modeName(mode) + ", instance " + std::to_string(i));
            ASSERT_EQ(q[4 * i].hit, 1u);
            ASSERT_EQ(q[4 * i + 1].hit, 1u);
            ASSERT_EQ(q[4 * i + 2].hit, 1u);
            EXPECT_EQ(q[4 * i].committed.frontFace, frontFromBelow[i] ? 1u : 0u);
            EXPECT_EQ(q[4 * i + 1].committed.frontFace, frontFromBelow[i] ? 0u : 1u);
            EXPECT_EQ(q[4 * i + 2].committed.frontFace, frontFromBelow[i] ? 1u : 0u);
            EXPECT_EQ(q[4 * i + 3].hit, frontFromBelow[i] ? 1u : 0u);
        }
    }
}

TEST_F(RayQueryTest, CandidatesAreIgnoredAcceptedOrEndTheSearch) {
    // Non-opaque geometry 0: three stacked triangles at z = 0, 1, 2 (primitives 0, 1, 2);
    // opaque geometry 1: one triangle at z = -1. All are met from above, clockwise.
    std::vector<float> stack;
    for (float z : {0.0f, 1.0f, 2.0f}) stack.insert(stack.end(), {-2, -2, z, 2, -2, z, 0, 2, z});
    const std::vector<float> floor = {-2, -2, -1, 2, -2, -1, 0, 2, -1};
    Ref<Resource> stackVertices = upload(stack), floorVertices = upload(floor);
    Ref<Resource> stackIndices = upload(std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8});
    Ref<Resource> floorIndices = upload(std::vector<std::uint32_t>{0, 1, 2});
    Ref<Resource> blas = buildBlas({triangles(stackVertices.get(), 9, stackIndices.get(), 9, false),
                                    triangles(floorVertices.get(), 3, floorIndices.get(), 3, true)});
    barrier();
    Ref<Resource> tlas = buildTlas({record({0, 0, 0, 1, 42, 0xFF, 0, 0xABCDEF}, blas->getGPUVirtualAddress())});

    const std::uint32_t ignore = 0, accept = 1, end = 2;
    auto answers = [](std::uint32_t p0, std::uint32_t p1, std::uint32_t p2) { return p0 | p1 << 2 | p2 << 4; };
    struct Case {
        const char* what;
        std::uint32_t answers, flags;
        bool occluded;
        float tMax;
        bool hit;
        std::uint32_t geometry, primitive;
        float t;
    };
    const Case cases[] = {
        {"all accepted: the nearest", answers(accept, accept, accept), 0, false, 100, true, 0, 2, 3},
        {"all ignored: the opaque floor", answers(ignore, ignore, ignore), 0, false, 100, true, 1, 0, 6},
        {"nearest ignored", answers(accept, accept, ignore), 0, false, 100, true, 0, 1, 4},
        {"the farthest ends the search", answers(end, ignore, ignore), 0, false, 100, true, 0, 0, 5},
        {"the nearest ends the search", answers(accept, accept, end), 0, false, 100, true, 0, 2, 3},
        {"forced opaque: no candidates", answers(ignore, ignore, ignore), SGPU_RAY_FLAG_FORCE_OPAQUE, false, 100, true, 0, 2, 3},
        {"forced non-opaque: the floor too", answers(ignore, ignore, ignore), SGPU_RAY_FLAG_FORCE_NON_OPAQUE, false, 100, false, 0, 0, 0},
        {"any hit: the floor blocks", answers(ignore, ignore, ignore), 0, true, 100, true, 1, 0, 6},
        {"any hit short of the floor", answers(ignore, ignore, ignore), 0, true, 5.5f, false, 0, 0, 0},
        {"any hit: the one accepted", answers(ignore, accept, ignore), 0, true, 5.5f, true, 0, 1, 4},
    };
    for (const Case& c : cases)
        for (std::uint32_t batch : {0u, kBatched | kCoherent, kBatched}) {
            SCOPED_TRACE(std::string(c.what) + ", " + modeName(batch | (c.occluded ? kOccluded : 0u)));
            // Twenty rays through the stack, so that batches hold more than one packet.
            std::vector<SgpuRay> rays;
            for (int i = 0; i < 20; ++i) {
                SgpuRay r = down(0.25f + 0.01f * static_cast<float>(i), -0.5f, 0xFF, c.flags);
                r.tMax = c.tMax;
                rays.push_back(r);
            }
            std::uint32_t mode = batch | kCandidates | (c.occluded ? kOccluded | kWantHits : 0u);
            std::vector<QueryRecord> q = query(tlas.get(), rays, mode, c.answers);
            for (const QueryRecord& r : q) {
                ASSERT_EQ(r.hit, c.hit ? 1u : 0u);
                if (!c.hit) continue;
                EXPECT_EQ(r.committed.geometryIndex, c.geometry);
                EXPECT_EQ(r.committed.primitiveIndex, c.primitive);
                EXPECT_FLOAT_EQ(r.committed.t, c.t);
                EXPECT_EQ(r.committed.instanceId, 42u);
                EXPECT_EQ(r.committed.instanceContribution, 0xABCDEFu);
            }
        }

    // With every candidate ignored the search meets each non-opaque triangle once, and each
    // candidate tells where it was met: (0.25, -0.5) is u = v = 0.375 in every triangle.
    for (std::uint32_t batch : {0u, kBatched | kCoherent}) {
        std::vector<QueryRecord> q =
            query(tlas.get(), {down(0.25f, -0.5f), down(0.25f, -0.5f)}, batch | kCandidates, answers(ignore, ignore, ignore));
        for (const QueryRecord& r : q) {
            ASSERT_EQ(r.candidateCount, 3u);
            bool seen[3] = {false, false, false};
            for (std::uint32_t k = 0; k < 3; ++k) {
                const SgpuCandidate& c = r.candidates[k];
                ASSERT_LT(c.primitiveIndex, 3u);
                seen[c.primitiveIndex] = true;
                EXPECT_EQ(c.instanceIndex, 0u);
                EXPECT_EQ(c.instanceId, 42u);
                EXPECT_EQ(c.instanceContribution, 0xABCDEFu);
                EXPECT_EQ(c.geometryIndex, 0u);
                EXPECT_FLOAT_EQ(c.t, 5.0f - static_cast<float>(c.primitiveIndex));
                EXPECT_FLOAT_EQ(c.u, 0.375f);
                EXPECT_FLOAT_EQ(c.v, 0.375f);
                EXPECT_EQ(c.frontFace, 1u);
            }
            EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
        }
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(RayQueryTest, AFirstHitQueryReportsTheHitThatEndedIt) {
    // A shadow ray from above meets glass (instance 7, non-opaque, z = 1) before an opaque
    // quad (instance 9, z = 0); the first accepted hit is reported with its identity.
    Ref<Resource> opaque = buildBlas({quadGeometry(true)});
    Ref<Resource> glass = buildBlas({quadGeometry(false)});
    barrier();
    Ref<Resource> tlas = buildTlas({record({0, 0, 1, 1, 7, 0xFF, 0, 3}, glass->getGPUVirtualAddress()),
                                    record({0, 0, 0, 1, 9, 0xFF, 0, 5}, opaque->getGPUVirtualAddress())});
    const SgpuRay shadow = down(0.3f, 0.4f, 0xFF, SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH);
    for (std::uint32_t mode : kAllModes) {
        if ((mode & kOccluded) && !(mode & kWantHits)) continue;
        SCOPED_TRACE(modeName(mode));
        QueryRecord any = query(tlas.get(), {shadow}, mode)[0];
        ASSERT_EQ(any.hit, 1u);
        ASSERT_TRUE(any.committed.instanceId == 7 || any.committed.instanceId == 9) << any.committed.instanceId;
        EXPECT_FLOAT_EQ(any.committed.t, any.committed.instanceId == 7 ? 4.0f : 5.0f);
        EXPECT_EQ(any.committed.instanceContribution, any.committed.instanceId == 7 ? 3u : 5u);
        EXPECT_LT(any.committed.primitiveIndex, 2u);
        EXPECT_FLOAT_EQ(any.committed.objectToWorld[11], any.committed.instanceId == 7 ? 1.0f : 0.0f);
        // A kernel that lets light through glass learns that the opaque quad blocks the ray;
        // one that stops at glass learns that glass did.
        QueryRecord blocker = query(tlas.get(), {shadow}, mode | kCandidates, 0)[0];
        ASSERT_EQ(blocker.hit, 1u);
        EXPECT_EQ(blocker.committed.instanceId, 9u);
        EXPECT_FLOAT_EQ(blocker.committed.t, 5.0f);
        QueryRecord glassFirst = query(tlas.get(), {shadow}, mode | kCandidates, 0xAAAAAAAAu)[0];
        ASSERT_EQ(glassFirst.hit, 1u);
        if (glassFirst.committed.instanceId == 7) {
            EXPECT_FLOAT_EQ(glassFirst.committed.t, 4.0f);
        }
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(RayQueryTest, BatchesAnswerAsSingleRaysDo) {
    // A bumpy sphere (opaque) and a glass quad, rays from random points in random directions
    // with a mix of flags and masks.
    std::vector<float> v;
    std::vector<std::uint32_t> idx;
    const std::uint32_t rings = 24, segments = 32;
    for (std::uint32_t r = 0; r <= rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            double th = M_PI * r / rings, ph = 2 * M_PI * s / segments;
            double rad = 1.0 + 0.1 * std::sin(5 * th) * std::cos(7 * ph);
            v.insert(v.end(), {static_cast<float>(rad * std::sin(th) * std::cos(ph)), static_cast<float>(rad * std::cos(th)),
                               static_cast<float>(rad * std::sin(th) * std::sin(ph))});
        }
    for (std::uint32_t r = 0; r < rings; ++r)
        for (std::uint32_t s = 0; s < segments; ++s) {
            std::uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
            idx.insert(idx.end(), {a, a + segments, b, b, a + segments, b + segments});
        }
    Ref<Resource> sv = upload(v), si = upload(idx);
    Ref<Resource> sphere = buildBlas({triangles(sv.get(), static_cast<std::uint32_t>(v.size() / 3), si.get(),
                                                static_cast<std::uint32_t>(idx.size()))});
    Ref<Resource> glass = buildBlas({quadGeometry(false)});
    barrier();
    // Each instance reports a contribution of its own, so that a hit's instance fields show
    // whose they are.
    Ref<Resource> tlas = buildTlas({record({0, 0, 0, 1, 1, 0x01, 0, 0x11}, sphere->getGPUVirtualAddress()),
                                    record({2.5f, 0, 0, 1, 2, 0x02, 0, 0x22}, sphere->getGPUVirtualAddress()),
                                    record({1, 0, 0, 3, 3, 0x04, 0, 0x33}, glass->getGPUVirtualAddress())});
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-2.0f, 4.0f), dir(-1.0f, 1.0f);
    const std::uint32_t flagChoices[] = {0, 0, 0, SGPU_RAY_FLAG_CULL_BACK_FACING_TRIANGLES, SGPU_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES,
                                         SGPU_RAY_FLAG_CULL_NON_OPAQUE, SGPU_RAY_FLAG_FORCE_NON_OPAQUE};
    std::vector<SgpuRay> rays;
    for (int i = 0; i < 1000; ++i) {
        SgpuRay r{{pos(rng), pos(rng) - 1.0f, 4.0f}, 0.0f, {0.3f * dir(rng), 0.3f * dir(rng), -1.0f}, 1e30f,
                  i % 5 == 0 ? 0x03u : 0xFFu, flagChoices[rng() % 7]};
        if (i % 3 == 0) { // some from inside the scene, in any direction
            r.origin[2] = dir(rng);
            r.direction[2] = dir(rng);
        }
        rays.push_back(r);
    }
    const std::uint32_t answers = 0x11111111u; // accept even primitives, ignore odd ones, never end the search
    for (std::uint32_t extra : {0u, kCandidates}) {
        std::vector<QueryRecord> single = query(tlas.get(), rays, extra, answers);
        std::vector<QueryRecord> singleAny = query(tlas.get(), rays, extra | kOccluded, answers);
        int hits = 0;
        // Both packet fills: the processor's widest stores (64 or 32 bytes, with AVX2 into packets
        // of eight) and the narrow one (packets of sixteen).
        for (const bool wide : {true, false}) {
            for (std::uint32_t batch : {kBatched | kCoherent, kBatched, kBatched | kCoherent | kPathFields}) {
                SCOPED_TRACE(modeName(batch) + (extra ? " with candidates" : "") + (batch & kPathFields ? ", path fields" : "") +
                             (wide ? "" : ", narrow packet fill"));
                const bool facing = !(batch & kPathFields);
                sgpu::AccelerationStructure::setWidePacketStoresForTests(wide);
                std::vector<QueryRecord> batched = query(tlas.get(), rays, batch | extra, answers);
                std::vector<QueryRecord> batchedAny = query(tlas.get(), rays, batch | extra | kOccluded, answers);
                sgpu::AccelerationStructure::setWidePacketStoresForTests(true);
                for (std::size_t i = 0; i < rays.size(); ++i) {
                    ASSERT_EQ(batched[i].hit, single[i].hit) << i;
                    ASSERT_EQ(batchedAny[i].hit, singleAny[i].hit) << i;
                    EXPECT_EQ(singleAny[i].hit, single[i].hit) << i;
                    if (!single[i].hit) continue;
                    ++hits;
                    const SgpuHit& a = single[i].committed;
                    const SgpuHit& b = batched[i].committed;
                    EXPECT_EQ(b.t, a.t) << i;
                    EXPECT_EQ(b.u, a.u) << i;
                    EXPECT_EQ(b.v, a.v) << i;
                    EXPECT_EQ(b.instanceIndex, a.instanceIndex) << i;
                    EXPECT_EQ(b.instanceId, a.instanceId) << i;
                    EXPECT_EQ(b.instanceContribution, a.instanceContribution) << i;
                    EXPECT_EQ(b.geometryIndex, a.geometryIndex) << i;
                    EXPECT_EQ(b.primitiveIndex, a.primitiveIndex) << i;
                    EXPECT_EQ(std::memcmp(b.objectToWorld, a.objectToWorld, sizeof a.objectToWorld), 0) << i;
                    // A batch that does not ask for the facing leaves it as it was (zero here).
                    const float none[3] = {0, 0, 0};
                    EXPECT_EQ(b.frontFace, facing ? a.frontFace : 0u) << i;
                    EXPECT_EQ(std::memcmp(b.normal, facing ? a.normal : none, sizeof a.normal), 0) << i;
                }
            }
        }
        EXPECT_GT(hits, 300);
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(RayQueryTest, RaysAnswerAlikeSinglyAndInBatchesAtTheEndsOfTheirIntervals) {
    // Quads at z = 0 (mask 1) and z = -2 (mask 2), opaque, then glass that a candidate
    // function accepts: a ray straight down from z = 5 meets the first at exactly t = 5 and
    // the second at t = 7. Each case of the table lands in many lanes of coherent groups (sun
    // shadows sharing a direction, point-light shadows sharing an origin) and of scattered
    // ones; rays that are not numbers miss without stopping the program, a start before the
    // origin is the origin, and a hit at a ray's far end counts in a batch as it does for the
    // ray alone.
    Ref<Resource> opaque = buildBlas(), glass = buildBlas({quadGeometry(false)});
    barrier();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float tMin, tMax;
        std::uint32_t mask;
        float hitT; // of a ray straight down: 0 for a miss, -1 where either answer is Embree's to give
        float originZ = 5.0f, directionZ = -1.0f;
    };
    const Case cases[] = {
        {"open", 0.0f, inf, 0xFF, 5.0f},
        {"ends at the hit", 0.0f, 5.0f, 0xFF, 5.0f},
        {"ends short of the hit", 0.0f, std::nextafter(5.0f, 0.0f), 0xFF, 0.0f},
        {"starts at the hit", 5.0f, 100.0f, 0xFF, -1.0f},
        {"starts just past the hit", std::nextafter(5.0f, inf), 100.0f, 0xFF, 7.0f},
        {"empty at the hit", 5.0f, 5.0f, 0xFF, -1.0f},
        {"inverted", 6.0f, 4.0f, 0xFF, 0.0f},
        {"zero length", 0.0f, 0.0f, 0xFF, 0.0f},
        {"negative end", 0.0f, -1.0f, 0xFF, 0.0f},
        {"minus infinity end", 0.0f, -inf, 0xFF, 0.0f},
        {"negative start", -3.0f, 100.0f, 0xFF, 5.0f},
        {"negative start, ends before the origin", -30.0f, -1.0f, 0xFF, 0.0f},
        {"not a number end", 0.0f, nan, 0xFF, 0.0f},
        {"not a number start", nan, 100.0f, 0xFF, 0.0f},
        {"origin not a number", 0.0f, 100.0f, 0xFF, 0.0f, nan},
        {"direction not a number", 0.0f, 100.0f, 0xFF, 0.0f, 5.0f, nan},
        {"origin out of range", 0.0f, inf, 0xFF, 0.0f, 1e30f},
        {"direction out of range", 0.0f, inf, 0xFF, 0.0f, 5.0f, -1e30f},
        {"masked out", 0.0f, 100.0f, 0x00, 0.0f},
        {"second quad only", 0.0f, 100.0f, 0x02, 7.0f},
    };
    constexpr int kCases = sizeof cases / sizeof cases[0];
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> spot(-3.0f, 3.0f);
    std::vector<SgpuRay> rays;
    std::vector<int> caseOf;
    std::vector<bool> straightDown;
    auto add = [&](SgpuRay r, int c, bool down) {
        r.tMin = cases[c].tMin;
        r.tMax = cases[c].tMax;
        r.instanceMask = cases[c].mask;
        if (cases[c].originZ != 5.0f) r.origin[2] = cases[c].originZ;
        if (cases[c].directionZ != -1.0f) r.direction[2] = cases[c].directionZ;
        rays.push_back(r);
        caseOf.push_back(c);
        straightDown.push_back(down);
    };
    // Sun shadows: one direction, origins on a grid off the quads' diagonals (where which of
    // two triangles at the same distance is the hit is Embree's choice), 16 rays a group.
    for (int i = 0; i < 16 * 15; ++i)
        add(down(-3.0f + 0.35f * (i % 16), -1.99f + 0.3f * (i / 16)), static_cast<int>(rng() % kCases), true);
    // Point-light shadows: one origin, targets scattered over the quads.
    for (int i = 0; i < 16 * 15; ++i) {
        const float d[3] = {spot(rng) - 0.5f, spot(rng) + 0.25f, -5.0f};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        add(SgpuRay{{0.5f, -0.25f, 5.0f}, 0, {d[0] / len, d[1] / len, d[2] / len}, 0, 0, 0}, static_cast<int>(rng() % kCases),
            false);
    }
    // Scattered rays; the last group is short, so its packets have lanes past the batch.
    for (int i = 0; i < 16 * 15 + 37; ++i) add(down(spot(rng), spot(rng)), static_cast<int>(rng() % kCases), true);
    const std::uint32_t acceptAll = 0x55555555u;
    for (Resource* blas : {opaque.get(), glass.get()}) {
        const bool candidates = blas == glass.get();
        SCOPED_TRACE(candidates ? "glass with candidates" : "opaque");
        Ref<Resource> tlas = buildTlas(blas->getGPUVirtualAddress(), {{0, 0, 0, 4, 1, 0x01, 0}, {0, 0, -2, 4, 2, 0x02, 0}});
        const std::uint32_t extra = candidates ? kCandidates : 0u;
        const std::vector<QueryRecord> single = query(tlas.get(), rays, extra, acceptAll);
        const std::vector<QueryRecord> singleAny = query(tlas.get(), rays, extra | kOccluded | kWantHits, acceptAll);
        const std::vector<QueryRecord> singleShadow = query(tlas.get(), rays, extra | kOccluded, acceptAll);
        int hits = 0;
        for (std::size_t i = 0; i < rays.size(); ++i) {
            const Case& c = cases[caseOf[i]];
            SCOPED_TRACE(std::string(c.what) + ", single ray " + std::to_string(i));
            EXPECT_EQ(singleAny[i].hit, single[i].hit);
            EXPECT_EQ(singleShadow[i].hit, single[i].hit);
            hits += static_cast<int>(single[i].hit);
            if (!straightDown[i] || c.hitT < 0.0f) continue;
            ASSERT_EQ(single[i].hit, c.hitT > 0.0f ? 1u : 0u);
            if (c.hitT > 0.0f) {
                EXPECT_FLOAT_EQ(single[i].committed.t, c.hitT);
            }
        }
        EXPECT_GT(hits, 150);
        // Each ray that hit, again, ending at its hit and one step short of it, where whether
        // the hit counts is Embree's call by a hair: the batches make the single rays' call.
        std::vector<SgpuRay> atHit;
        for (std::size_t i = 0; i < rays.size(); ++i)
            if (single[i].hit && single[i].committed.t > rays[i].tMin)
                for (float end : {single[i].committed.t, std::nextafter(single[i].committed.t, 0.0f)}) {
                    atHit.push_back(rays[i]);
                    atHit.back().tMax = end;
                }
        const std::vector<QueryRecord> singleAtHit = query(tlas.get(), atHit, extra, acceptAll);
        for (std::uint32_t batch : {kBatched | kCoherent, kBatched}) {
            SCOPED_TRACE(modeName(batch) + ", ending at the hit");
            const std::vector<QueryRecord> records = query(tlas.get(), atHit, batch | extra, acceptAll);
            for (std::size_t i = 0; i < atHit.size(); ++i) {
                ASSERT_EQ(records[i].hit, singleAtHit[i].hit) << i;
                if (records[i].hit) {
                    EXPECT_EQ(records[i].committed.t, singleAtHit[i].committed.t) << i;
                }
            }
        }
        // Both packet fills: the processor's widest stores (64 or 32 bytes, with AVX2 into packets
        // of eight) and the narrow one (packets of sixteen).
        struct Batching {
            std::uint32_t mode;
            bool wide;
        };
        for (const Batching b :
             {Batching{kBatched | kCoherent, true}, {kBatched, true}, {kBatched | kCoherent, false}, {kBatched, false}}) {
            const std::uint32_t batch = b.mode | extra;
            SCOPED_TRACE(modeName(batch) + (b.wide ? "" : ", narrow packet fill"));
            sgpu::AccelerationStructure::setWidePacketStoresForTests(b.wide);
            const std::vector<QueryRecord> batched = query(tlas.get(), rays, batch, acceptAll);
            const std::vector<QueryRecord> batchedAny = query(tlas.get(), rays, batch | kOccluded | kWantHits, acceptAll);
            const std::vector<QueryRecord> batchedShadow = query(tlas.get(), rays, batch | kOccluded, acceptAll);
            sgpu::AccelerationStructure::setWidePacketStoresForTests(true);
            for (std::size_t i = 0; i < rays.size(); ++i) {
                SCOPED_TRACE(std::string(cases[caseOf[i]].what) + ", ray " + std::to_string(i));
                ASSERT_EQ(batched[i].hit, single[i].hit);
                ASSERT_EQ(batchedAny[i].hit, singleAny[i].hit);
                ASSERT_EQ(batchedShadow[i].hit, singleShadow[i].hit);
                if (!single[i].hit) continue;
                EXPECT_EQ(batched[i].committed.t, single[i].committed.t);
                EXPECT_EQ(batched[i].committed.instanceId, single[i].committed.instanceId);
                EXPECT_EQ(batched[i].committed.primitiveIndex, single[i].committed.primitiveIndex);
            }
        }
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(RayQueryTest, BatchesWriteOnlyTheAskedFieldsOfTheRaysThatHit) {
    // Rays straight down onto a quad at z = 0 (t = 5) in even lanes, beside it in odd lanes;
    // lane 10 ends exactly at its hit (traced again alone). Fields a batch does not ask for,
    // the hits of rays that missed and every bit past the batch's count are left alone.
    Ref<Resource> blas = buildBlas();
    barrier();
    Ref<Resource> tlas = buildTlas(blas->getGPUVirtualAddress(), {{0, 0, 0, 1, 7, 0xFF, 0}});
    submit();
    std::shared_ptr<sgpu::AccelerationStructure> as = sgpu::commands::accelAt(*device, tlas->getGPUVirtualAddress());
    ASSERT_TRUE(as);
    SgpuRay rays[SGPU_RAY_BATCH_MAX];
    for (std::uint32_t i = 0; i < SGPU_RAY_BATCH_MAX; ++i) {
        rays[i] = down(i % 2 ? 3.0f : 0.5f, 0.01f * static_cast<float>(i));
        if (i == 10) rays[i].tMax = 5.0f;
        rays[i].instanceMask = 0xFF;
        rays[i].flags = SGPU_RAY_FLAG_NONE;
    }
    SgpuRayBatch batch{};
    batch.rays = rays;
    SgpuHit untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    for (std::uint32_t count : {1u, 11u, 16u, 37u, 64u})
        for (std::uint32_t coherence : {SGPU_RAYS_INCOHERENT, SGPU_RAYS_COHERENT})
            for (std::uint32_t fields : {0u, 1u, 2u, 3u}) {
                SCOPED_TRACE("count " + std::to_string(count) + ", coherence " + std::to_string(coherence) + ", fields " +
                             std::to_string(fields));
                batch.count = count;
                batch.coherence = coherence;
                batch.hitFields = fields;
                const std::uint64_t even = 0x5555555555555555ull & (count == 64 ? ~0ull : (1ull << count) - 1);
                SgpuHit hits[SGPU_RAY_BATCH_MAX];
                for (SgpuHit& h : hits) h = untouched;
                EXPECT_EQ(as->traceBatch(batch, nullptr, hits), even);
                EXPECT_EQ(as->occludedBatch(batch, nullptr, nullptr), even);
                for (std::uint32_t i = 0; i < SGPU_RAY_BATCH_MAX; ++i) {
                    SCOPED_TRACE("ray " + std::to_string(i));
                    const SgpuHit& h = hits[i];
                    if (!(even >> i & 1u)) {
                        EXPECT_EQ(std::memcmp(&h, &untouched, sizeof h), 0);
                        continue;
                    }
                    EXPECT_FLOAT_EQ(h.t, 5.0f);
                    EXPECT_EQ(h.instanceId, 7u);
                    EXPECT_EQ(h.frontFace == untouched.frontFace, !(fields & SGPU_HIT_FIELD_FACING));
                    EXPECT_EQ(std::memcmp(h.normal, untouched.normal, sizeof h.normal) == 0, !(fields & SGPU_HIT_FIELD_FACING));
                    EXPECT_EQ(std::memcmp(h.objectToWorld, untouched.objectToWorld, sizeof h.objectToWorld) == 0,
                              !(fields & SGPU_HIT_FIELD_TRANSFORM));
                }
            }
}

TEST_F(RayQueryTest, BatchesReadTheirRaysWhereTheCallerKeepsThemAndNoFurther) {
    // The rays of a batch lie in the caller's memory, at any 4-byte boundary; the last ray's
    // record ends where a page no one may read begins. Every packet fill answers as the
    // single rays do, per lane by mask and flags: even lanes hit the quad, lanes of every
    // third ray carry a mask no instance shares, lanes of every fifth cull the front.
    Ref<Resource> blas = buildBlas();
    barrier();
    Ref<Resource> tlas = buildTlas(blas->getGPUVirtualAddress(), {{0, 0, 0, 1, 7, 0x01, 0}});
    submit();
    std::shared_ptr<sgpu::AccelerationStructure> as = sgpu::commands::accelAt(*device, tlas->getGPUVirtualAddress());
    ASSERT_TRUE(as);
    const long page = sysconf(_SC_PAGESIZE);
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
    for (bool wide : {true, false})
        for (std::uint32_t count : {1u, 7u, 9u, 16u, 37u, 64u})
            for (std::uint32_t coherence : {SGPU_RAYS_INCOHERENT, SGPU_RAYS_COHERENT}) {
                SCOPED_TRACE(std::string(wide ? "widest" : "narrow") + " fill, count " + std::to_string(count) +
                             ", coherence " + std::to_string(coherence));
                auto* rays = reinterpret_cast<SgpuRay*>(static_cast<char*>(pages) + page - count * sizeof(SgpuRay));
                for (std::uint32_t i = 0; i < count; ++i)
                    rays[i] = down(i % 2 ? 3.0f : 0.5f, 0.01f * static_cast<float>(i), i % 3 == 2 ? 0x02u : 0xFFu,
                                   i % 5 == 4 ? std::uint32_t{SGPU_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES} : 0u);
                SgpuRayBatch batch{};
                batch.rays = rays;
                batch.count = count;
                batch.coherence = coherence;
                batch.hitFields = SGPU_HIT_FIELDS_ALL;
                sgpu::AccelerationStructure::setWidePacketStoresForTests(wide);
                SgpuHit hits[SGPU_RAY_BATCH_MAX];
                const std::uint64_t closest = as->traceBatch(batch, nullptr, hits);
                const std::uint64_t blocked = as->occludedBatch(batch, nullptr, nullptr);
                sgpu::AccelerationStructure::setWidePacketStoresForTests(true);
                std::uint64_t expected = 0;
                for (std::uint32_t i = 0; i < count; ++i) {
                    SCOPED_TRACE("ray " + std::to_string(i));
                    SgpuHit alone;
                    const int hit = as->trace(rays[i], nullptr, &alone);
                    EXPECT_EQ(as->occluded(rays[i], nullptr, nullptr), hit);
                    expected |= std::uint64_t(hit) << i;
                    if (!hit) continue;
                    EXPECT_EQ(hits[i].t, alone.t);
                    EXPECT_EQ(hits[i].primitiveIndex, alone.primitiveIndex);
                    EXPECT_EQ(hits[i].frontFace, alone.frontFace);
                }
                EXPECT_EQ(closest, expected);
                EXPECT_EQ(blocked, expected);
                EXPECT_NE(expected, 0u);
            }
    munmap(pages, 2 * page);
    EXPECT_EQ(messages(), "");
}
