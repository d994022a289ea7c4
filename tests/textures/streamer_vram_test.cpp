// The renderer's video-memory policy with a real tiled streamer, on injected clocks: the
// census and the status line carry the streamer's figures, the texture budget follows the
// adapter's budget (a lower one after 1.5 s, a higher one after 3 s, none while the policy
// is off), and idle maintenance releases stale mips and writes "TEXTURE IDLE".
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "gpu/vram_accounting.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"
#include "scene/asset.h"
#include "scene/texture_bc_cache.h"
#include "support/bc_cache_writer.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "textures/texture_providers.h"
#include "textures/tiled_streamer.h"

namespace {

namespace fs = std::filesystem;
using texture_streaming::TiledStreamer;
constexpr std::uint64_t kMiB = 1ull << 20;

std::string mb(std::uint64_t bytes) { return std::to_string(vram_accounting::roundMiB(bytes)); }

class StreamerVram : public ::testing::Test {
protected:
    void SetUp() override {
        textures::installTextureProviders();
        bc_cache_writer::Array array;
        array.kind = texture_bc::kKindAlbedo;
        array.size = 1024;
        array.layers.assign(3, bc_cache_writer::Layer{77, texture_bc::kLayerStreamerBit, {}});
        const fs::path path = fs::path(test_support::freshFolder("streamer-vram")) / "materials.k4bc";
        bc_cache_writer::writeCache(path, {array});
        std::unique_ptr<Asset> asset = Asset::makeEmpty(5);
        asset->textureSize = 1024;
        asset->textureLayerCount = asset->materialLayerCount = 3;
        asset->bcCache = std::make_shared<texture_bc::CacheFile>(texture_bc::readCacheFile(path));
        asset->surfaceTable.assign(4 * 4, 0u);
        asset->surfaceTable[0] = 1024;
        asset->textureTexels.clear();
        asset->surfaceTexels = {0};
        asset->materialRows.assign(4 * kMaterialRowWords, 0u);
        TiledStreamer::setClock([this] { return streamerMs; });
        r = std::make_unique<Renderer>(0, *asset, fs::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
        texture_streaming::setStreamerFactory(nullptr);
        texsvc::setServiceFactory(nullptr);
        r->setClock([this] { return rendererNow; });
        s = dynamic_cast<TiledStreamer*>(r->textureStreamer());
        ASSERT_TRUE(s);
    }
    void TearDown() override {
        r.reset();
        TiledStreamer::setClock(nullptr);
    }

    // The frame's side of the streamer, played on the renderer's own list and queue.
    void feedbackFrame(const std::vector<std::uint32_t>& words) {
        std::vector<std::uint32_t> all(std::size_t(s->feedbackEntryCount()) * 2, ~0u);
        std::copy(words.begin(), words.end(), all.begin());
        r->resetCommandList();
        s->uploadResidency(r->commandList(), ~0ull);
        sgpu::HeapProperties upload;
        upload.type = sgpu::HeapType::Upload;
        sgpu::Ref<sgpu::Resource> up;
        ASSERT_GE(r->device()->createCommittedResource(upload, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(all.size() * 4),
                                                      sgpu::ResourceStates::GenericRead, nullptr, up.put()),
                  0);
        void* p = nullptr;
        ASSERT_GE(up->map(0, nullptr, &p), 0);
        std::memcpy(p, all.data(), all.size() * 4);
        up->unmap(0, nullptr);
        auto b = sgpu::ResourceBarrier::transition(s->feedbackBuffer(), sgpu::ResourceStates::UnorderedAccess,
                                                   sgpu::ResourceStates::CopyDest);
        r->commandList()->resourceBarrier(1, &b);
        r->commandList()->copyBufferRegion(s->feedbackBuffer(), 0, up.get(), 0, all.size() * 4);
        std::swap(b.stateBefore, b.stateAfter);
        r->commandList()->resourceBarrier(1, &b);
        s->recordFeedbackCopy(r->commandList());
        r->submitAndWait();
        s->processFeedback(true);
    }
    void install() {
        s->finishFrame();
        r->resetCommandList();
        s->uploadResidency(r->commandList(), ~0ull);
        r->submitAndWait();
    }
    void advance(int ms) { rendererNow += std::chrono::milliseconds(ms); }
    sgpu::Adapter* adapter() { return r->device()->adapter(); }
    std::uint64_t usage() {
        sgpu::QueryVideoMemoryInfo info;
        EXPECT_GE(adapter()->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &info), 0);
        return info.currentUsage;
    }
    // What the policy aims at for a budget: its room beside everything but the heaps and a
    // reserve, never below what is resident.
    std::uint64_t targetFor(std::uint64_t budget) {
        const std::uint64_t reserve = std::max<std::uint64_t>(budget * 6 / 100, 512 * kMiB);
        const std::uint64_t other = usage() - s->heapBytes();
        return std::max(budget - other - reserve, s->residentBytes());
    }

    double streamerMs = 1000;
    std::chrono::steady_clock::time_point rendererNow = std::chrono::steady_clock::now();
    std::unique_ptr<Renderer> r;
    TiledStreamer* s = nullptr;
};

TEST_F(StreamerVram, TheCensusAndTheStatusLineCarryTheStreamersFigures) {
    test_support::LogCapture log;
    vram_accounting::Snapshot snapshot;
    r->collectVramSnapshot(snapshot);
    const texture_streaming::TileTotals totals = s->tileTotals();
    using namespace vram_accounting;
    EXPECT_EQ(snapshot.bytes[kTexAlbedo], totals.albedoBytes);
    EXPECT_EQ(snapshot.bytes[kTexSurface], 0u);
    EXPECT_EQ(snapshot.bytes[kTexHeapFree], s->heapBytes() - totals.albedoBytes);
    EXPECT_EQ(snapshot.bytes[kTexStreaming], s->bufferBytes(true));
    EXPECT_EQ(snapshot.texturesRamBytes, s->bufferBytes(false));
    EXPECT_EQ(snapshot.texturesFullBytes, s->snapshotStats().fullBytes);
    EXPECT_EQ(snapshot.textures, 3u);

    r->setInteractive(true);
    const std::uint64_t budget = usage() + 3 * 1024 * kMiB;
    adapter()->setBudget(sgpu::MemorySegmentGroup::Local, budget);
    const std::uint64_t target = targetFor(budget);
    advance(600);
    r->updateVramBudget();
    EXPECT_EQ(s->byteCap(), target);  // the first target applies at once
    const std::string status = log.last("VRAM adapter=");
    EXPECT_NE(status.find(" textures_mb=64 texture_cap_mb=" + mb(target) + " texture_floor_mb=" + mb(s->residentBytes()) +
                          " "),
              std::string::npos)
        << status;
    AdaptiveStatus adaptive;
    r->adaptiveStatus(adaptive);
    EXPECT_TRUE(adaptive.streaming);
    EXPECT_EQ(adaptive.textureBudget, static_cast<std::int64_t>(target));
    EXPECT_EQ(adaptive.streamerHeapBytes, 64 * kMiB);
    EXPECT_EQ(adaptive.textureMaxPx, 128u);  // packed tails only
}

TEST_F(StreamerVram, TheTextureBudgetLowersAfterOneAndAHalfSecondsAndRisesAfterThree) {
    test_support::LogCapture log;
    r->setInteractive(true);
    const std::uint64_t high = usage() + 3 * 1024 * kMiB, low = high - 1024 * kMiB;
    adapter()->setBudget(sgpu::MemorySegmentGroup::Local, high);
    advance(600);
    r->updateVramBudget();
    const std::uint64_t first = s->byteCap();
    ASSERT_EQ(first, targetFor(high));

    // Lower: seen at 0, still waiting at 0.6 and 1.2 s, applied at 1.8 s with a status line.
    adapter()->setBudget(sgpu::MemorySegmentGroup::Local, low);
    for (int step = 0; step < 3; ++step) {
        advance(600);
        r->updateVramBudget();
        EXPECT_EQ(s->byteCap(), first) << step;
    }
    advance(600);
    r->updateVramBudget();
    const std::uint64_t lowered = targetFor(low);
    EXPECT_EQ(s->byteCap(), lowered);
    EXPECT_EQ(log.count("VRAM adapter="), 2u);
    EXPECT_NE(log.last("VRAM adapter=").find(" texture_cap_mb=" + mb(lowered) + " "), std::string::npos);

    // A drop that comes back within 1.5 s is never applied.
    adapter()->setBudget(sgpu::MemorySegmentGroup::Local, low - 1024 * kMiB);
    advance(600);
    r->updateVramBudget();
    adapter()->setBudget(sgpu::MemorySegmentGroup::Local, low);
    for (int step = 0; step < 5; ++step) {
        advance(600);
        r->updateVramBudget();
        EXPECT_EQ(s->byteCap(), lowered) << step;
    }

    // Higher: applied at the first update 3 s after it was first seen.
    adapter()->setBudget(sgpu::MemorySegmentGroup::Local, high);
    for (int step = 0; step < 5; ++step) {  // seen at 0, waiting up to 2.4 s
        advance(600);
        r->updateVramBudget();
        EXPECT_EQ(s->byteCap(), lowered) << step;
    }
    advance(600);
    r->updateVramBudget();
    EXPECT_EQ(s->byteCap(), targetFor(high));

    // The policy off (its video-memory switch, or interactivity): the streamer's own budget.
    AdaptiveSettings off = r->adaptiveSettings();
    off.vram = false;
    r->setAdaptiveSettings(off);
    EXPECT_EQ(s->byteCap(), ~0ull);
    EXPECT_EQ(log.count("TEXTURE IDLE"), 0u);
}

TEST_F(StreamerVram, IdleMaintenanceReleasesStaleMipsAndWritesTheIdleLine) {
    test_support::LogCapture log;
    feedbackFrame({~0u, ~0u, 0, ~0u, 0, ~0u});
    install();
    ASSERT_EQ(s->units()[0].residentMip, 0);
    for (int f = 0; f < 61; ++f) feedbackFrame({});

    // A batch renderer runs no maintenance at all.
    advance(600);
    r->maintainVram();
    EXPECT_EQ(log.count("VRAM "), 0u);

    r->setInteractive(true);
    r->censusUnusedTextures();  // without a live scene the census turns idle release off
    s->setUnusedTextures({0, 1, 0, 0});
    streamerMs += 10000;
    const std::uint64_t resident = s->residentBytes();
    advance(600);
    r->maintainVram();
    EXPECT_EQ(s->units()[0].residentMip, 3);  // mips 0 to 2 released, the packed tail stays
    EXPECT_FALSE(r->idleTexturesRequested());
    const std::string idle = log.last("TEXTURE IDLE");
    EXPECT_EQ(idle.substr(0, idle.find(" release_max_ms=")),
              "TEXTURE IDLE released_mb=1 released_total_mb=1 unused_resident_mb=0 heaps_mb=64 resident_mb=" +
                  std::to_string((resident - 21 * texture_streaming::kTileBytes) >> 20) + " compacted_heaps=0");
    EXPECT_NE(idle.find(" compact_max_ms=0 usage_mb=" + std::to_string(usage() >> 20)), std::string::npos) << idle;

    // Within 500 ms nothing runs; later, with nothing stale, nothing is written.
    feedbackFrame({~0u, ~0u, ~0u, ~0u, 0, ~0u});
    install();
    s->setUnusedTextures({0, 1, 1, 0});
    for (int f = 0; f < 61; ++f) feedbackFrame({});
    streamerMs += 10000;
    advance(100);
    r->maintainVram();
    EXPECT_EQ(s->units()[1].residentMip, 0);
    advance(600);
    r->maintainVram();
    EXPECT_EQ(s->units()[1].residentMip, 3);
    EXPECT_EQ(log.last("TEXTURE IDLE").substr(0, 46), "TEXTURE IDLE released_mb=1 released_total_mb=2");
    advance(600);
    r->maintainVram();
    EXPECT_EQ(log.count("TEXTURE IDLE"), 2u);
}

}  // namespace
