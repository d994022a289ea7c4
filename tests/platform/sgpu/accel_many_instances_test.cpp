// Top levels of thousands of instances, whose records are read and whose instances are
// made on several threads: every instance keeps its own place, id and bottom level through
// a build and an update, a bad record is reported by the lowest index as a loop in order
// would, and a top level holding the last references to its bottom levels still answers
// and lets them go.

#include <cmath>

#include "accel_fixture.h"

using namespace sgpu_test;

namespace {

constexpr std::uint32_t kCount = 3000;
constexpr std::uint32_t kRow = 60;

float centreX(std::uint32_t k) { return 3.0f * float(k % kRow); }
float centreY(std::uint32_t k) { return 3.0f * float(k / kRow); }

// Instance k over the flat quad or the raised one (top at z = 1), or none.
enum class Names { Flat, Raised, None };

std::vector<InstanceDesc> records(GpuVirtualAddress flat, GpuVirtualAddress raised, std::uint32_t idBase,
                                  Names (*names)(std::uint32_t)) {
    std::vector<InstanceDesc> out;
    for (std::uint32_t k = 0; k < kCount; ++k) {
        const Names n = names(k);
        out.push_back(record({centreX(k), centreY(k), 0, 1, idBase + k, 0xFF, 0},
                             n == Names::Flat ? flat : n == Names::Raised ? raised : 0));
    }
    return out;
}

Names firstLayout(std::uint32_t k) { return k % 7 == 3 ? Names::None : k % 11 == 5 ? Names::Raised : Names::Flat; }
Names secondLayout(std::uint32_t k) { return k % 5 == 1 ? Names::None : k % 3 == 0 ? Names::Raised : Names::Flat; }

}  // namespace

class ManyInstancesTest : public AccelTest {
protected:
    Ref<Resource> raisedBlas() {
        std::vector<float> lifted = kQuad;
        for (std::size_t i = 2; i < lifted.size(); i += 3) lifted[i] = 1.0f;
        liftedVertices = upload(lifted);
        return buildBlas({triangles(liftedVertices.get(), 4, indices.get(), 6)});
    }

    // A ray down onto the middle of every instance finds it, at its height, or nothing.
    void expectHits(Resource* tlas, std::uint32_t idBase, Names (*names)(std::uint32_t)) {
        std::vector<SgpuRay> rays;
        for (std::uint32_t k = 0; k < kCount; ++k) rays.push_back(down(centreX(k) + 0.5f, centreY(k) + 0.25f));
        const std::vector<SgpuHit> hits = cast(tlas, rays);
        std::uint32_t wrong = 0;
        for (std::uint32_t k = 0; k < kCount; ++k) {
            const Names n = names(k);
            // Embree's distance, within its rounding.
            const float height = n == Names::Raised ? 4.0f : 5.0f;
            const bool ok = n == Names::None ? hits[k].t < 0
                                             : std::fabs(hits[k].t - height) <= 4e-6f * height &&
                                                   hits[k].instanceIndex == k && hits[k].instanceId == idBase + k;
            if (!ok && wrong++ < 5) ADD_FAILURE() << "instance " << k << " t=" << hits[k].t << " index=" << hits[k].instanceIndex;
        }
        EXPECT_EQ(wrong, 0u);
    }

    Ref<Resource> liftedVertices;
};

TEST_F(ManyInstancesTest, EveryInstanceKeepsItsPlaceIdAndBottomLevelThroughABuildAndAnUpdate) {
    Ref<Resource> flat = buildBlas();
    Ref<Resource> raised = raisedBlas();
    barrier();
    const GpuVirtualAddress f = flat->getGPUVirtualAddress(), r = raised->getGPUVirtualAddress();
    Ref<Resource> tlas = buildTlas(records(f, r, 100000, firstLayout), nullptr, AccelerationStructureBuildFlags::AllowUpdate);
    barrier();
    expectHits(tlas.get(), 100000, firstLayout);

    // In place: other ids, other bottom levels, other instances without one.
    buildTlas(records(f, r, 200000, secondLayout), tlas.get(),
              AccelerationStructureBuildFlags::AllowUpdate | AccelerationStructureBuildFlags::PerformUpdate);
    barrier();
    expectHits(tlas.get(), 200000, secondLayout);
    EXPECT_EQ(messages(), "");
}

TEST_F(ManyInstancesTest, TheLowestBadRecordIsNamed) {
    Ref<Resource> flat = buildBlas();
    barrier();
    std::vector<InstanceDesc> list = records(flat->getGPUVirtualAddress(), 0, 0, [](std::uint32_t) { return Names::Flat; });
    // Addresses inside buffers that hold no structure, far apart so that different tasks meet them.
    list[2900].accelerationStructure = vertices->getGPUVirtualAddress();
    list[700].accelerationStructure = indices->getGPUVirtualAddress();
    list[1800].accelerationStructure = vertices->getGPUVirtualAddress();
    buildTlas(list);
    submit();
    const std::string text = messages();
    EXPECT_NE(text.find("instance 700 names no bottom-level structure"), std::string::npos) << text;
    EXPECT_EQ(text.find("instance 1800"), std::string::npos) << text;
    EXPECT_EQ(text.find("instance 2900"), std::string::npos) << text;
}

TEST_F(ManyInstancesTest, ATopLevelHoldingTheLastReferencesToItsBottomLevelsAnswersAndLetsThemGo) {
    Ref<Resource> tlas;
    {
        Ref<Resource> flat = buildBlas();
        Ref<Resource> raised = raisedBlas();
        barrier();
        tlas = buildTlas(records(flat->getGPUVirtualAddress(), raised->getGPUVirtualAddress(), 7, firstLayout));
        submit();
    }
    // The bottom-level buffers are gone; their structures live on in the top level.
    expectHits(tlas.get(), 7, firstLayout);
    // A new top level in the same buffer replaces the old one, which takes the last
    // references with it; the new one answers on its own bottom level.
    Ref<Resource> flat = buildBlas();
    barrier();
    buildTlas(records(flat->getGPUVirtualAddress(), 0, 9, [](std::uint32_t) { return Names::Flat; }), tlas.get());
    barrier();
    expectHits(tlas.get(), 9, [](std::uint32_t) { return Names::Flat; });
    EXPECT_EQ(messages(), "");
}
