/*
 * Checks how a scene's size is judged against graphics limits and memory, how the verdict is
 * worded, and how reflection maps get a memory budget and are shrunk. Counts go through an
 * estimate to a verdict and then to a message; one test loads a written fixture to see that
 * message arrive as a notice. Memory figures can come from environment variables or from an
 * adapter source shared by the whole process, so a test that sets either must clear it before
 * later tests run.
 */
#include "scene/scene_capacity.h"
#include "scene/texture_budget.h"
#include "image/half_float.h"
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::uint64_t GiB = 1ull << 30, MiB = 1ull << 20;

}  // namespace

TEST(SceneCapacity, VerdictRules) {
    struct Case {
        const char* name;
        SceneCounts counts;
        MemoryCapacity capacity;
        CapacityVerdictKind verdict;
    };
    // Even 100 triangles are refused with 512 MiB of system memory below, so the estimate is far
    // more than the bare scene data.
    const SceneCounts small{1, 1, 100, 100, 100};
    const SceneCounts big{10, 10, 50000000, 100000000, 20000000};
    // Memory figures are in the order graphics, shared, system, and 0 means not measured. The
    // second and fourth rows differ in the system figure alone: without it the shortage of
    // graphics memory is not judged and the scene fits, with 64 GiB it spills. The overLimit rows
    // leave memory at 0 because the API limits apply whatever the memory; 16777217 instances is
    // 2^24 + 1.
    const Case cases[] = {
        {"fits", small, {8 * GiB, 8 * GiB, 16 * GiB}, CapacityVerdictKind::fits},
        {"not measured", big, {1 * MiB, 0, 0}, CapacityVerdictKind::fits},
        {"spills into shared memory", big, {1 * MiB, 64 * GiB, 64 * GiB}, CapacityVerdictKind::spills},
        {"spills with no shared figure", big, {1 * MiB, 0, 64 * GiB}, CapacityVerdictKind::spills},
        {"shared memory too small", big, {1 * MiB, 1 * GiB, 64 * GiB}, CapacityVerdictKind::tooLarge},
        {"system memory too small", small, {8 * GiB, 0, 512 * MiB}, CapacityVerdictKind::tooLarge},
        {"300 million triangles", {1, 1, 3, 300000000, 300000000}, {0, 0, 0}, CapacityVerdictKind::overLimit},
        {"too many instances", {1, 16777217, 3, 1, 1}, {0, 0, 0}, CapacityVerdictKind::overLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeSceneCapacity(c.counts, estimateSceneMemory(c.counts), c.capacity).verdict, c.verdict);
    }
}

TEST(SceneCapacity, Messages) {
    // 999999 is still printed in full, while 1000000 becomes 1.0 million. The limits in the text
    // keep each buffer just under 2^32 bytes: 268435455 triangles x 16 = 4294967280 and 357913941
    // vertices x 12 = 4294967292.
    const SceneCounts counts{3, 999999, 1000000, 300000000, 300000000};
    const MemoryNeed need = estimateSceneMemory(counts);
    const CapacityVerdict over = judgeSceneCapacity(counts, need, {});
    EXPECT_EQ(over.reason,
              "300000000 unique triangles / 1000000 vertices (Halcyte keeps them in one GPU buffer each, at most 268435455 "
              "triangles / 357913941 vertices: buffers of 4 GB or more are not addressed reliably)");
    EXPECT_EQ(sceneCapacityMessage(counts, need, {}, over),
              "This scene is larger than the graphics API allows: " + over.reason +
                  ". Optimise the scene in 3ds Max or Blender (fewer or simpler Forest / proxy objects, lower displacement "
                  "detail, hide what the camera does not see) and update it.\n\nThe scene has 300.0 million unique "
                  "triangles, 1.0 million vertices, 3 meshes and 999999 instances.");
    const SceneCounts small{1, 1, 8, 12, 12};
    // 1 MiB is printed as 0.0 GB. The system figure must not be 0 here, or the scene would count
    // as unmeasured and fit.
    const MemoryCapacity tiny{1 * MiB, 0, 64 * GiB};
    const std::string spill = sceneCapacityMessage(small, estimateSceneMemory(small), tiny,
                                                   judgeSceneCapacity(small, estimateSceneMemory(small), tiny));
    EXPECT_EQ(spill, "This scene needs about 1.5 GB of graphics memory; the GPU has 0.0 GB. Halcyte keeps the rest in "
                     "system memory: the scene renders at full quality, but slower. The scene has 12 unique triangles, 8 "
                     "vertices, 1 meshes and 1 instances.");
}

TEST(SceneCapacity, SpillingSceneLoadsWithTheSpillAsItsFirstNotice) {
    const auto folder = scene_test::writeFixture("spill", scene_writer::makeCubeScene());
    scene_test::ScopedSwitch gpu("HALCYTE_CAPACITY_GPU_MB", "1");
    Asset a(folder / "scene.pgr");
    ASSERT_FALSE(a.notices.empty());
    // rfind from position 0 can match only at the start, so this compares the prefix and leaves
    // out the figures that follow.
    EXPECT_EQ(a.notices[0].rfind("This scene needs about ", 0), 0u);
    setenv("HALCYTE_CAPACITY_RAM_MB", "lots", 1);
    EXPECT_EQ(queryMemoryCapacity().system, 0u);  // not a number: not measured, so the scene fits
    unsetenv("HALCYTE_CAPACITY_RAM_MB");
}

TEST(TextureBudget, BudgetFromVideoMemory) {
    // The four values agree with one sixteenth of the memory, held between 512 MiB and 2 GiB: 4
    // GiB / 16 = 256 MiB is raised to 512 MiB, and 48 GiB / 16 = 3 GiB is cut to 2 GiB.
    EXPECT_EQ(reflectionMapBudgetForMemory(4 * GiB), 512 * MiB);
    EXPECT_EQ(reflectionMapBudgetForMemory(8 * GiB), 512 * MiB);
    EXPECT_EQ(reflectionMapBudgetForMemory(16 * GiB), 1 * GiB);
    EXPECT_EQ(reflectionMapBudgetForMemory(48 * GiB), 2 * GiB);
    setenv("HALCYTE_REFLECTION_MAP_BUDGET_MB", "256", 1);
    EXPECT_EQ(reflectionMapBudgetBytes(), 268435456u);
    // 0 does not mean an empty budget; it counts as no override, and the budget is again derived
    // from the adapter.
    setenv("HALCYTE_REFLECTION_MAP_BUDGET_MB", "0", 1);
    EXPECT_EQ(reflectionMapBudgetBytes(), 512 * MiB);  // no adapter here: the floor
    unsetenv("HALCYTE_REFLECTION_MAP_BUDGET_MB");
}

// The adapter reaches the scene loader through the source the GPU layer hands in; every
// load asks it afresh, so a source set after an earlier load still counts.
TEST(SceneCapacity, AdapterMemoryComesFromTheSourceAtEveryCall) {
    EXPECT_EQ(queryMemoryCapacity().graphics, 0u);  // no source: not measured
    AdapterMemory adapter{16 * GiB, 3 * GiB};
    // The lambda captures by reference, so the change to adapter.dedicated further down is seen
    // without setting the source again. A figure cached from the first call would fail there.
    setAdapterMemorySource([&] { return std::optional<AdapterMemory>(adapter); });
    MemoryCapacity capacity = queryMemoryCapacity();
    EXPECT_EQ(capacity.graphics, 16 * GiB);
    EXPECT_EQ(capacity.shared, 3 * GiB);
    EXPECT_EQ(reflectionMapBudgetBytes(), 1 * GiB);
    adapter.dedicated = 48 * GiB;
    EXPECT_EQ(reflectionMapBudgetBytes(), 2 * GiB);
    {
        scene_test::ScopedSwitch gpu("HALCYTE_CAPACITY_GPU_MB", "1");  // the override still wins
        EXPECT_EQ(queryMemoryCapacity().graphics, 1 * MiB);
    }
    // A source that throws counts as not measured: the exception must not reach the caller, and
    // the budget falls to its floor.
    setAdapterMemorySource([]() -> std::optional<AdapterMemory> { throw std::runtime_error("no adapter"); });
    EXPECT_EQ(queryMemoryCapacity().graphics, 0u);
    EXPECT_EQ(reflectionMapBudgetBytes(), 512 * MiB);
    // Later tests in this process expect no adapter, so the source has to be removed.
    setAdapterMemorySource(nullptr);
}

TEST(TextureBudget, BoxFilterMeansClampsAndRoundsToHalf) {
    // One channel of a 2 x 2 block: 0.5, 1.5, 2.0, 0.0 -> mean 1.0; the others all 0.25.
    const std::uint16_t h05 = 0x3800, h15 = 0x3E00, h2 = 0x4000, h025 = 0x3400;
    const std::vector<std::uint16_t> source = {h05, h025, h025, h025, h15, h025, h025, h025,
                                               h2,  h025, h025, h025, 0,   h025, h025, h025};
    // 0xFFFF is none of the expected values, so a channel left unwritten shows up.
    std::vector<std::uint16_t> out(4, 0xFFFF);
    downsampleReflectionMapRows(source.data(), 2, 2, out.data(), 1, 0, 1);
    // Clamping comes after the mean: (0.5 + 1.5 + 2.0 + 0.0) / 4 = 1.0, which is 0x3C00. Clamping
    // each texel to 1 first would give 2.5 / 4 = 0.625.
    EXPECT_EQ(out, (std::vector<std::uint16_t>{0x3C00, h025, h025, h025}));
    // Factor 1 copies apart from clamping.
    std::vector<std::uint16_t> copy(16);
    downsampleReflectionMapRows(source.data(), 2, 1, copy.data(), 2, 0, 1);
    // Index 4 is the first channel of the second texel, 1.5 in the source and clamped to 1.0.
    EXPECT_EQ(copy[4], 0x3C00);
    EXPECT_EQ(copy[1], h025);
    // Half conversion: round to nearest even, subnormals kept, overflow to infinity.
    EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048), 0x3C00);                // tie to even
    EXPECT_EQ(floatToHalf(1.0f + 3.0f / 2048), 0x3C02);                // tie to even (up)
    EXPECT_EQ(floatToHalf(5.9604645e-8f), 0x0001);                     // smallest subnormal
    EXPECT_EQ(floatToHalf(70000.0f), 0x7C00);
    EXPECT_EQ(halfToFloat(0x0001), 5.9604645e-8f);
    // Covers zero, the subnormals and the finite positive halves. A float holds each of them
    // exactly, so the way back must return the same bits.
    for (std::uint32_t h = 0; h < 0x7C00; ++h) EXPECT_EQ(floatToHalf(halfToFloat(static_cast<std::uint16_t>(h))), h);
}
