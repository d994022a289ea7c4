// The light cache: its switches and pass constants, what a settings change restarts or
// resets, the allocation and statistics lines, the sample limit, missing kernel files, and
// its effect on a window-lit room (a depth cap of 2 with the cache keeps the mean of the
// full-depth render that the same cap without the cache loses).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "kernels/frame/light_cache_contract.h"
#include "kernels/frame/nee_visibility_contract.h"
#include "renderer/cache_test_support.h"
#include "renderer/gpu_buffer_io.h"
#include "support/process_driver.h"

namespace {

using namespace cache_test;
namespace fs = std::filesystem;

TEST(LightCache, SwitchesFillTheSettings) {
    struct Case {
        std::map<std::string, std::string> env;
        std::function<bool(const LightCacheSettings&)> holds;
        const char* what;
    };
    const std::vector<Case> cases = {
        {{}, [](const LightCacheSettings& s) { return !s.enabled && !s.finals && !s.log && s.cellSize == 64 && s.update == 0.125f && s.footprint == 1 && s.clamp == 256 && s.minSamples == 4 && s.maxCount == 65535 && s.log2Cells == 20 && s.maxSamples == 0 && s.hardCap == 0; }, "defaults"},
        {{{"HALCYTE_LIGHT_CACHE", "finals"}}, [](const LightCacheSettings& s) { return s.enabled && s.finals; }, "finals"},
        {{{"HALCYTE_LIGHT_CACHE", "0"}}, [](const LightCacheSettings& s) { return !s.enabled && !s.finals; }, "0"},
        {{{"HALCYTE_LIGHT_CACHE", "00"}}, [](const LightCacheSettings& s) { return s.enabled && !s.finals; }, "00"},
        {{{"HALCYTE_FINAL_LIGHT_CACHE", "1"}}, [](const LightCacheSettings& s) { return s.finals && !s.enabled; }, "final 1"},
        {{{"HALCYTE_FINAL_LIGHT_CACHE", "11"}}, [](const LightCacheSettings& s) { return !s.finals; }, "final 11"},
        {{{"HALCYTE_LIGHT_CACHE_LOG", "yes"}}, [](const LightCacheSettings& s) { return s.log; }, "log"},
        {{{"HALCYTE_LIGHT_CACHE_CELL", "1"}}, [](const LightCacheSettings& s) { return s.cellSize == 2; }, "cell 1"},
        {{{"HALCYTE_LIGHT_CACHE_CELL", "1000"}}, [](const LightCacheSettings& s) { return s.cellSize == 256; }, "cell 1000"},
        {{{"HALCYTE_LIGHT_CACHE_CELL", "nan"}}, [](const LightCacheSettings& s) { return s.cellSize == 64; }, "cell nan"},
        {{{"HALCYTE_LIGHT_CACHE_UPDATE", "NAN"}, {"HALCYTE_LIGHT_CACHE_CLAMP", "0"}},
         [](const LightCacheSettings& s) { return s.update == 0.125f && s.clamp == 1; }, "update nan, clamp 0"},
        {{{"HALCYTE_LIGHT_CACHE_HARD_CAP", "20"}}, [](const LightCacheSettings& s) { return s.hardCap == 15; }, "cap 20"},
        {{{"HALCYTE_LIGHT_CACHE_MAX_SAMPLES", "-5"}}, [](const LightCacheSettings& s) { return s.maxSamples == 0; }, "max -5"},
        {{{"HALCYTE_LIGHT_CACHE_MIN_SAMPLES", "abc"}}, [](const LightCacheSettings& s) { return s.minSamples == 1; }, "min abc"},
        {{{"HALCYTE_LIGHT_CACHE_MAX_COUNT", "99999"}, {"HALCYTE_LIGHT_CACHE_FOOTPRINT", "-1"}},
         [](const LightCacheSettings& s) { return s.maxCount == 65535 && s.footprint == 0; }, "count, footprint"},
    };
    for (const Case& c : cases) {
        Env env(c.env);
        EXPECT_TRUE(c.holds(LightCacheSettings::fromEnvironment())) << c.what;
    }
}

TEST(LightCache, PassConstantsFollowTheSettings) {
    LightCacheSettings s;
    s.log = true;
    const light_cache::Constants c = makeLightCacheConstants(s, 1.0f, light_cache::kModeReset, true, 20);
    EXPECT_EQ(c.flags, 0x7u | (15u << 8));
    EXPECT_EQ(c.cellMask, 0xFFFFFu);
    EXPECT_EQ(c.scale, 1024.0f);
    EXPECT_EQ(c.cellSize, 64.0f);
    EXPECT_EQ(c.minSize, 0.005f);
    EXPECT_EQ(c.clamp, 256.0f * 512);
    EXPECT_EQ(c.maxAge, 120u);
    EXPECT_EQ(c.mode, 1u);
    EXPECT_EQ(makeLightCacheConstants(s, NAN, 0, false, 0).scale, 512.0f);
    EXPECT_EQ(makeLightCacheConstants(s, 100.0f, 0, false, 0).scale, 512.0f * std::exp2(30.0f));
    EXPECT_EQ(makeLightCacheConstants(s, 0, 0, false, 3).flags, 0x5u | (3u << 8));
    EXPECT_EQ(lightCacheBytes(s), 54526208u);  // 2^20 cells of 52 bytes and the 256-byte header
}

// A renderer of a small lit room drawing final frames (they load the cache's kernels
// without waiting for a background warm-up).
struct RoomFrames {
    std::unique_ptr<Renderer> renderer;
    LightingSettings settings;
    CameraState camera = explicitCamera({0.5f, 0, 0}, {-1, 0, 0}, {0, 1, 0});
    std::vector<std::string> commands;
    explicit RoomFrames(const fs::path& folder = kernelFolder(), int side = 16) {
        renderer = std::make_unique<Renderer>(0, *windowRoom(), folder / "ray.dxil", side, side);
        settings = roomSettings(side, 8);
        renderer->setCommandLog(&commands);
        renderer->resetAccumulation(true);
    }
    void draw(int frames) {
        for (int k = 0; k < frames; ++k) renderer->draw(camera, Vec3f{0, 0, 0}, settings);
    }
    // Dispatches of kernel files whose names begin with `prefix`.
    std::size_t dispatches(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& c : commands) n += c.rfind("dispatch " + prefix, 0) == 0;
        return n;
    }
};

TEST(LightCache, SettingChangesRestartOrResetOnlyWhatTheyMust) {
    Env env(Vars{{"HALCYTE_LIGHT_CACHE", "finals"}});
    RoomFrames f;
    f.draw(2);
    ASSERT_EQ(f.dispatches("light-cache-begin.dxil"), 2u);
    const LightCacheState& state = f.renderer->lightCacheState();
    struct Case {
        const char* what;
        std::function<void(LightCacheSettings&)> change;
        bool restart, reset, cleared;
    };
    const std::vector<Case> cases = {
        {"nothing", [](LightCacheSettings&) {}, false, false, false},
        {"hard cap", [](LightCacheSettings& s) { s.hardCap = 3; }, false, false, false},
        {"update", [](LightCacheSettings& s) { s.update = 0.5f; }, false, false, false},
        {"min samples", [](LightCacheSettings& s) { s.minSamples = 9; }, false, true, false},
        {"cell size", [](LightCacheSettings& s) { s.cellSize = 8; }, false, false, true},
        {"enabled", [](LightCacheSettings& s) { s.enabled = false; }, true, false, false},
        {"max samples", [](LightCacheSettings& s) { s.maxSamples = 4; }, true, false, false},
        // Last: a NaN never compares equal, so every later change would clear the cache too.
        {"clamp NaN", [](LightCacheSettings& s) { s.clamp = NAN; }, false, false, true},
    };
    for (const Case& c : cases) {
        f.draw(1);  // the begin pass: initialised, no reset pending
        LightCacheSettings next = state.settings;
        c.change(next);
        f.renderer->setLightCacheSettings(next);
        EXPECT_EQ(!f.renderer->frameState().accumulation.historyValid, c.restart) << c.what;
        EXPECT_EQ(state.resetRequested, c.reset) << c.what;
        EXPECT_EQ(!state.initialised, c.cleared) << c.what;
        f.renderer->frameState().accumulation.historyValid = true;
    }
}

TEST(LightCache, AllocatesOnceAndLogsItsStatisticsEveryThirtyFrames) {
    Env env(Vars{{"HALCYTE_LIGHT_CACHE", "finals"}, {"HALCYTE_LIGHT_CACHE_LOG", "1"}});
    LogCapture log;
    RoomFrames f;
    f.draw(62);
    EXPECT_EQ(log.count("LIGHT CACHE allocated"), 1u);
    EXPECT_EQ(log.last("LIGHT CACHE allocated"), "LIGHT CACHE allocated cells=1048576 mb=52");
    std::vector<std::string> frames;
    for (const auto& l : log.lines())
        if (l.rfind("LIGHT CACHE frame=", 0) == 0) frames.push_back(l.substr(0, l.find(" cells=")));
    EXPECT_EQ(frames, (std::vector<std::string>{"LIGHT CACHE frame=1", "LIGHT CACHE frame=31", "LIGHT CACHE frame=61"}));
    // The counters are the kernels': paths fed the cache, cells grew warm and ended paths.
    const std::string last = log.last("LIGHT CACHE frame=61");
    unsigned cells = 0, mature = 0, ended = 0, update = 0, miss = 0, writes = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "LIGHT CACHE frame=61 cells=%u mature=%u ended=%u update=%u miss=%u writes=%u",
                          &cells, &mature, &ended, &update, &miss, &writes), 6) << last;
    EXPECT_GT(cells, 0u);
    EXPECT_GT(mature, 0u);
    EXPECT_LE(mature, cells);
    EXPECT_GT(ended, 0u);
    EXPECT_GT(writes, 0u);
}

TEST(LightCache, MaxSamplesServesTheFirstSamplesAndThenStopsWithoutARestart) {
    Env env(Vars{{"HALCYTE_LIGHT_CACHE", "finals"}, {"HALCYTE_LIGHT_CACHE_MAX_SAMPLES", "16"}});
    RoomFrames f;
    f.draw(18);
    EXPECT_EQ(f.dispatches("light-cache-begin.dxil"), 16u);
    EXPECT_EQ(f.dispatches("light-cache-resolve.dxil"), 16u);
    EXPECT_EQ(f.renderer->frameState().accumulation.sampleCount, 18u);
    EXPECT_FALSE(f.renderer->lightCacheState().active);
}

TEST(LightCache, MissingFilesAreReportedOnceAndTheFramesGoOn) {
    // The passes: reported once, not again on later frames.
    const fs::path noPasses = test_support::freshFolder("kernels-no-light-cache-passes");
    for (const auto& e : fs::directory_iterator(kernelFolder()))
        if (e.is_regular_file() && e.path().filename() != "light-cache-resolve.dxil")
            fs::copy_file(e.path(), noPasses / e.path().filename());
    {
        Env env(Vars{{"HALCYTE_LIGHT_CACHE", "finals"}});
        RoomFrames f(noPasses);
        testing::internal::CaptureStderr();
        f.draw(3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "LIGHT CACHE passes missing: the viewport traces without the light cache\n");
        EXPECT_EQ(f.dispatches("light-cache-begin.dxil"), 0u);
        EXPECT_EQ(f.dispatches("ray-lc"), 0u);
        EXPECT_GE(f.dispatches("ray"), 3u);  // a trace every frame (in bands)
    }
    // The trace kernels of the family.
    const fs::path noFamily = kernelFolderWithout("no-light-cache-family", {"-lc"});
    {
        Env env(Vars{{"HALCYTE_LIGHT_CACHE", "finals"}});
        RoomFrames f(noFamily);
        testing::internal::CaptureStderr();
        f.draw(3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "LIGHT CACHE kernels missing (" + (noFamily / "ray-lc.dxil").string() +
                      "): the viewport traces without the light cache\n");
        EXPECT_EQ(f.dispatches("light-cache-begin.dxil"), 0u);
    }
}

// The room through the window: the cache with a depth cap of 2 keeps the mean of the
// uncapped render; the same cap without the cache (direct light only) is much darker.
TEST(LightCache, AWindowLitRoomKeepsItsMeanUnderTheHardCap) {
    const int side = 48, frames = 48;
    const CameraState camera = explicitCamera({0.6f, 0, 0}, {-1, 0, 0}, {0, 1, 0});
    double cached = 0, full = 0, shallow = 0;
    {
        Env env(Vars{{"HALCYTE_FINAL_LIGHT_CACHE", "1"}, {"HALCYTE_LIGHT_CACHE_HARD_CAP", "2"},
                 {"HALCYTE_LIGHT_CACHE_CELL", "4"}});
        Renderer r(0, *windowRoom(), kernelFolder() / "ray.dxil", side, side);
        cached = mean(finalRender(r, camera, roomSettings(side, 8), frames));
        EXPECT_TRUE(r.lightCacheState().active);
    }
    {
        Renderer r(0, *windowRoom(), kernelFolder() / "ray.dxil", side, side);
        full = mean(finalRender(r, camera, roomSettings(side, 8), frames));
        shallow = mean(finalRender(r, camera, roomSettings(side, 2), frames));
        EXPECT_FALSE(r.lightCacheState().active);
    }
    ASSERT_GT(full, 0.01);
    EXPECT_NEAR(cached / full, 1.0, 0.05) << "cached " << cached << " full " << full;
    EXPECT_LT(shallow / full, 0.9) << "shallow " << shallow << " full " << full;
}

// Both caches read during a frame only what the last resolve published and add integers: a
// final render traced in bands equals one traced whole, and a second run equals the first.
TEST(LightCache, BandedFinalFramesEqualWholeOnesWithBothCaches) {
    const int side = 48;
    const CameraState camera = explicitCamera({0.6f, 0, 0}, {-1, 0, 0}, {0, 1, 0});
    auto render = [&](const char* bands) {
        Vars vars{{"HALCYTE_FINAL_LIGHT_CACHE", "1"}, {"HALCYTE_LIGHT_CACHE_HARD_CAP", "2"}, {"HALCYTE_LIGHT_CACHE_CELL", "4"}};
        if (bands) vars["HALCYTE_HQ_BANDS"] = bands;
        Env env(vars);
        LogCapture log;
        Renderer r(0, *windowRoom(), kernelFolder() / "ray.dxil", side, side);
        const std::vector<float> image = finalRender(r, camera, roomSettings(side, 8), 6);
        EXPECT_TRUE(r.lightCacheState().active);
        EXPECT_TRUE(r.neeVisibilityState().active);
        // How many bands the guard cuts depends on the measured row cost, so only whether it banded.
        EXPECT_EQ(log.count("FRAME GUARD hq bands=") > 0, bands == nullptr);
        return image;
    };
    const std::vector<float> banded = render(nullptr), whole = render("0"), again = render(nullptr);
    EXPECT_TRUE(banded == whole);
    EXPECT_TRUE(banded == again);
}

}  // namespace

namespace {

// The resolves visit only the runs of cells their marks name: after a view change that ages
// cells out and an accumulation reset, each light-cache run's mask names exactly its keyed
// cells, and every NEE-visibility block holding a key is marked as keyed in its run.
TEST(LightCache, RunMarksNameEveryKeyedCellAfterAgingAndResets) {
    const int side = 32;
    // NEE-visibility cells of 4 pixels: the camera's hits, the only vertices it keys, fill 64
    // screen cells of the 32 x 32 frame.
    Env env(Vars{{"HALCYTE_FINAL_LIGHT_CACHE", "1"},
                 {"HALCYTE_LIGHT_CACHE_HARD_CAP", "2"},
                 {"HALCYTE_LIGHT_CACHE_CELL", "4"},
                 {"HALCYTE_NEE_VISIBILITY_CELL", "4"}});
    Renderer r(0, *windowRoom(), kernelFolder() / "ray.dxil", side, side);
    finalRender(r, explicitCamera({0.6f, 0, 0}, {-1, 0, 0}, {0, 1, 0}), roomSettings(side, 8), 10);
    // Long enough elsewhere for the first view's cells to pass the largest age (120 frames).
    finalRender(r, explicitCamera({0.2f, 0.3f, 0.1f}, {-1, 0, 0.2f}, {0, 1, 0}), roomSettings(side, 8), 130);
    ASSERT_TRUE(r.lightCacheState().active);
    ASSERT_TRUE(r.neeVisibilityState().active);
    const auto uav = sgpu::ResourceStates::UnorderedAccess;
    const std::vector<std::uint8_t> lc = gpu_buffer_io::read(r, r.lightCacheBuffer(), uav);
    const std::vector<std::uint8_t> nee = gpu_buffer_io::read(r, r.neeVisibilityState().buffer.get(), uav);
    auto word = [](const std::vector<std::uint8_t>& bytes, std::uint64_t index) {
        std::uint32_t w;
        std::memcpy(&w, bytes.data() + index * 4, 4);
        return w;
    };
    using namespace light_cache;
    const std::uint64_t cells = (lc.size() - kHeaderBytes) / kCellBytes;
    std::uint64_t keyed = 0, wrong = 0;
    for (std::uint64_t run = 0; run < cells / kRunCells; ++run) {
        const std::uint64_t first = kHeaderBytes / 4 + run * kRunCells * kCellWords;
        for (std::uint32_t c = 0; c < kRunCells; ++c) {
            const bool key = word(lc, first + std::uint64_t(c) * kCellWords + cell::kKey) != 0;
            const bool marked = (word(lc, first + runMaskWord(c / 32)) >> (c % 32)) & 1u;
            keyed += key;
            wrong += key != marked;
        }
    }
    EXPECT_GT(keyed, 100u);
    EXPECT_EQ(wrong, 0u);
    namespace nv = nee_visibility;
    const std::uint64_t neeCells = nee.size() / nv::kRecordBytes - nv::kHeadRecords;
    std::uint64_t neeKeyed = 0, unmarked = 0;
    for (std::uint32_t i = 0; i < neeCells; ++i) {
        if (word(nee, nv::blockWord(i) + nv::cell::key(i % nv::kBlockCells)) == 0) continue;
        ++neeKeyed;
        const std::uint32_t bit = i % nv::kRunCells / nv::kBlockCells;
        unmarked += ((word(nee, nv::blockWord(i / nv::kRunCells * nv::kRunCells) + nv::cell::kRunKeyed) >> bit) & 1u) == 0;
    }
    EXPECT_GT(neeKeyed, 10u);
    EXPECT_EQ(unmarked, 0u);
}

}  // namespace
