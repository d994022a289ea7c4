// The light cache's warm word: the begin pass keeps the mature count of the last resolve, 0
// after a reset, and the trace kernels look nothing up while it is 0 (the first frame after a
// reset still counts its misses); the next frame serves from the cells the first one filled.
#include <gtest/gtest.h>

#include <cstring>

#include "kernels/frame/light_cache_contract.h"
#include "renderer/cache_test_support.h"
#include "renderer/gpu_buffer_io.h"

namespace {

using namespace cache_test;

TEST(LightCacheWarm, LookupsWaitForAResolveThatLeftWarmCells) {
    const int side = 32;
    Env env(Vars{{"HALCYTE_FINAL_LIGHT_CACHE", "1"}, {"HALCYTE_LIGHT_CACHE_HARD_CAP", "2"}, {"HALCYTE_LIGHT_CACHE_CELL", "4"}});
    Renderer r(0, *windowRoom(), kernelFolder() / "ray.dxil", side, side);
    const CameraState camera = explicitCamera({0.6f, 0, 0}, {-1, 0, 0}, {0, 1, 0});
    const LightingSettings settings = roomSettings(side, 8);
    auto header = [&r] {
        const auto bytes = gpu_buffer_io::read(r, r.lightCacheBuffer(), sgpu::ResourceStates::UnorderedAccess);
        std::vector<std::uint32_t> words(light_cache::kHeaderBytes / 4);
        std::memcpy(words.data(), bytes.data(), light_cache::kHeaderBytes);
        return words;
    };
    using namespace light_cache::header;
    for (int accumulation = 0; accumulation < 2; ++accumulation) {
        finalRender(r, camera, settings, 1);
        ASSERT_TRUE(r.lightCacheState().active);
        const std::vector<std::uint32_t> first = header();
        EXPECT_EQ(first[kWarm], 0u) << accumulation;
        EXPECT_EQ(first[kEnded], 0u) << accumulation;
        EXPECT_GT(first[kMiss], 0u) << accumulation;
        EXPECT_GT(first[kMature], 0u) << accumulation;
        r.draw(camera, Vec3f{0, 0, 0}, settings);
        const std::vector<std::uint32_t> second = header();
        EXPECT_EQ(second[kWarm], first[kMature]) << accumulation;
        EXPECT_GT(second[kEnded], 0u) << accumulation;
    }
}

}  // namespace
