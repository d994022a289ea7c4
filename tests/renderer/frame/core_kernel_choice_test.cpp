// The reduced kernel build a viewport frame takes: the first candidate the scene leaves free.
// While that one compiles the frame traces the regular kernel and leaves the next candidate
// alone, so one scene compiles one family; only a candidate whose file is missing passes the
// choice on.
#include <gtest/gtest.h>

#include "gpu/shader_warmup.h"
#include "renderer/frame/governor.h"
#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;

bool queued(const std::filesystem::path& folder, const char* family) {
    for (int pass = 0; pass < 4; ++pass)
        if (gpu::ShaderWarmup::instance().queuedResult(folder / passKernelFile(pass, family, false, false))) return true;
    return false;
}

TEST(CoreKernelChoice, ACompilingCandidateHoldsTheSearchAndOnlyAMissingOnePassesItOn) {
    const LegacySamplerPin plainPass;  // the plain builds, whether or not the sampler's kernels are ready
    struct Row {
        const char* name;
        std::vector<std::string> without;  // kernel files left out of the folder
        const char* taken;                 // the family the frames end up with
        const char* untouched;             // the family never compiled, or null
    };
    const Row rows[] = {
        {"core free, compiling on the first frame", {}, "-core", "-lean"},
        {"core's files missing", {"-core"}, "-lean", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gpu::ShaderWarmup::instance().reset();  // the next renderer lends the warm-up its device
        const std::filesystem::path folder = kernelFolderWithout(std::string("core-choice") + row.taken, row.without);
        Renderer r(0, *quadAhead(), folder / "ray.dxil", 32, 24);
        ASSERT_EQ(r.sceneFeatures(), 0u) << "no feature blocks either candidate";
        LogCapture log;
        r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(60, 32, 24));
        EXPECT_TRUE(queued(folder, row.taken));
        if (row.untouched) {
            EXPECT_FALSE(queued(folder, row.untouched)) << "queued beside the family the frames take";
        }
        // Once compiled, the next frame takes it, and the other family is still never asked for.
        gpu::ShaderWarmup::instance().waitAll();
        r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(60, 32, 24));
        EXPECT_EQ(log.count(std::string("KERNEL ") + (row.taken + 1) + " blockers=none"), 1u) << log.last("KERNEL");
        if (row.untouched) {
            EXPECT_FALSE(queued(folder, row.untouched));
        }
    }
    gpu::ShaderWarmup::instance().reset();
}

}  // namespace
