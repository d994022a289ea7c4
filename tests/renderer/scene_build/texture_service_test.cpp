// The texture service start with a service double (options, the bitmap file test, the
// descriptor slots, rebuilds, failures), the per-frame budget, and the reflection bitmaps
// the renderer uploads itself when no service runs.
#include <gtest/gtest.h>

#include <fstream>

#include "app/process/switches.h"
#include "renderer/scene_build/texture_arrays.h"
#include "renderer/scene_build/texture_services.h"
#include "renderer/texture_test_support.h"
#include "scene/asset.h"
#include "scene/texture_bc_cache.h"
#include "support/bc_cache_writer.h"
#include "support/process_driver.h"
#include "support/texture_service_double.h"

namespace {

namespace fs = std::filesystem;
using texture_test::LogCapture;
using texture_test::viewAt;

// Sets a variable for a scope. The switches are reset after each change, so a value they read
// earlier cannot outlast it. The destructor unsets the variable instead of restoring an earlier
// value, and it needs the name's own copy because the caller's pointer may be gone by then.
struct ScopedEnvironment {
    std::string name;
    ScopedEnvironment(const char* n, const char* value) : name(n) {
        setenv(n, value, 1);
        switches::resetForTests();
    }
    ~ScopedEnvironment() {
        unsetenv(name.c_str());
        switches::resetForTests();
    }
};

// Records what the renderer tells the service, in order where the order matters, and answers with
// fixed values that the tests can recognise in logs and results.
class ServiceDouble : public test_support::NullTextureService {
public:
    explicit ServiceDouble(const texsvc::ServiceOptions& o) : options(o) {}
    void beginSceneChange() override { calls.push_back("beginSceneChange"); }
    void endSceneChange() override { calls.push_back("endSceneChange"); }
    // Handles count up from 1, so no registration gets 0, and the same bitmap registered twice
    // gets two handles.
    std::uint32_t registerBitmap(const texsvc::BitmapRequest&) override { return ++handles; }
    void adoptRfb1(const fs::path& file) override { calls.push_back("adoptRfb1 " + file.filename().string()); }
    void bindDescriptors(sgpu::CpuDescriptorHandle table, sgpu::CpuDescriptorHandle residency,
                         sgpu::CpuDescriptorHandle feedback, sgpu::CpuDescriptorHandle mean) override {
        // The handles are stored before the failure is raised, so bound shows that binding was
        // reached even when it throws.
        bound = {table.ptr, residency.ptr, feedback.ptr, mean.ptr};
        if (failBinding) throw std::runtime_error("the bitmap table could not be bound");
    }
    std::string statsText() const override { return "TEXSVC bitmaps=3 takeovers=0"; }
    std::uint32_t largestMipRefinement() const override { return 5; }
    std::vector<texsvc::Issue> takeIssues() override { return {{1, "a.png", "decode failed"}}; }
    // The two quality settings are kept as flags: highQuality is true for sharpen level 1 and no
    // other level, and suspended mirrors the unlimited switch.
    void setSharpen(int levels) override { highQuality = levels == 1; }
    void setUnlimited(bool on) override { suspended = on; }
    void setResolutionCap(int t) override { limit = static_cast<std::uint32_t>(t); }
    void setBudgetBytes(std::uint64_t b) override { budget = b; }
    void setBudgetCap(std::uint64_t b) override { cap = b; }

    texsvc::ServiceOptions options;
    std::vector<std::string> calls;
    std::vector<std::size_t> bound;
    bool failBinding = false, highQuality = false, suspended = false;
    std::uint32_t limit = 0, handles = 0;
    std::uint64_t budget = 0, cap = 0;
};

// Installs a factory for the life of the object. The lambda holds this, so the object must stay
// where it is, and the destructor removes the factory before that pointer goes stale. made shares
// ownership with the renderer, which lets a test inspect the double after the renderer has let go
// of it.
struct ServiceFactory {
    std::shared_ptr<ServiceDouble> made;
    bool failBinding = false;
    ServiceFactory() {
        texsvc::setServiceFactory([this](sgpu::Device*, sgpu::CommandQueue*, const texsvc::ServiceOptions& o) {
            made = std::make_shared<ServiceDouble>(o);
            // Copied when the service is made, so a test has to set failBinding before it starts
            // the service.
            made->failBinding = failBinding;
            return made;
        });
    }
    ~ServiceFactory() { texsvc::setServiceFactory(nullptr); }
};

// A streamer with only the figures the budget reads.
class StreamerFigures : public texture_streaming::Streamer {
public:
    // All bits set means that the streamer has no byte cap.
    std::uint64_t heaps = 0, capBytes = ~0ull;
    TextureArrayUpload albedo;
    TextureArrayUpload albedoArrayView() const override { return albedo; }
    TextureArrayUpload surfaceArrayViewA() const override { return {}; }
    TextureArrayUpload surfaceArrayViewB() const override { return {}; }
    // Reports work at all times, which lets the budget test see through isTextureStreamingBusy
    // that the renderer really took this streamer.
    bool hasQueuedJobs() const override { return true; }
    std::uint64_t heapBytes() const override { return heaps; }
    std::string logStats() const override { return "size=0 starved_ms=0"; }
    std::uint64_t byteCap() const override { return capBytes; }
    std::uint32_t largestMipRefinement() const override { return 1; }
    sgpu::Resource* residencyBuffer() const override { return nullptr; }
    sgpu::Resource* feedbackBuffer() const override { return nullptr; }
    std::uint32_t feedbackEntryCount() const override { return 0; }
    void freeze() override {}
};

// The folder is what counts in this scene: the start looks there for reflection-bitmaps.bin and
// derives the texture-cache search folder from it.
std::unique_ptr<Asset> sceneIn(const fs::path& folder) {
    std::unique_ptr<Asset> asset = Asset::makeEmpty(5);
    asset->folder = folder;
    return asset;
}

}  // namespace

TEST(TextureService, StaysOffWhenSwitchedOffOrWithPreparedMaterials) {
    auto r = texture_test::emptyRenderer();  // before the factory: its own build starts no service
    LogCapture log;
    ServiceFactory factory;
    const auto asset = sceneIn(test_support::freshFolder("texsvc-off"));
    {
        const ScopedEnvironment service("HALCYTE_TEXTURE_SERVICE", "0");
        r->startTextureService(*asset);
        EXPECT_FALSE(r->textureService());
    }
    {
        // The service switch was unset when the scope above ended, so here the prepared load model
        // has to keep the service off by itself.
        const ScopedEnvironment model("HALCYTE_LOAD_MODEL", "prepared");
        r->startTextureService(*asset);
        EXPECT_FALSE(r->textureService());
    }
    // A null made proves that the factory was not even called, which is stronger than a service
    // created and then dropped.
    EXPECT_FALSE(factory.made);
    EXPECT_EQ(log.count("TEXSVC"), 0u);
    EXPECT_TRUE(r->textureServiceEntries().empty());
}

TEST(TextureService, StartsWithItsOptionsAndKeepsItsServiceOnRebuilds) {
    auto r = texture_test::emptyRenderer();  // its own build starts no service
    LogCapture log;
    ServiceFactory factory;
    const ScopedEnvironment service("HALCYTE_TEXTURE_SERVICE", "1");
    const fs::path folder = test_support::freshFolder("texsvc-start");
    // Four bytes are enough, since the double notes the file name and does not read the content.
    std::ofstream(folder / "reflection-bitmaps.bin") << "RFB1";
    const auto asset = sceneIn(folder);
    // The cap is read while the service starts and ends up in maxDimension. It can be cleared
    // straight after, before the assertions, so that a failing one does not leave it set for later
    // tests.
    setMaxTextureSize(2048);
    r->startTextureService(*asset);
    setMaxTextureSize(0);
    ASSERT_TRUE(factory.made);
    ASSERT_EQ(r->textureService(), factory.made.get());
    const texsvc::ServiceOptions& o = factory.made->options;
    EXPECT_EQ(o.searchFolders, std::vector<fs::path>{folder / "texture-cache"});
    EXPECT_EQ(o.loaderThreads, 0);
    EXPECT_EQ(o.videoMemoryBytes, r->dedicatedVideoMemory());
    // The start passes no budget of its own. The figure arrives later through
    // updateTextureServiceBudget, which the budget test covers.
    EXPECT_EQ(o.budgetBytes, 0u);
    EXPECT_EQ(o.uploadRingBytes, 256ull << 20);
    EXPECT_EQ(o.frameUploadBytes, 256ull << 20);
    EXPECT_EQ(o.maxDimension, 2048u);
    EXPECT_TRUE(o.writeCache);
    EXPECT_TRUE(o.allowSourceDecode);
    EXPECT_EQ(log.count("TEXSVC on cache=" + o.cacheFolder.string() + " max_bitmaps=16384"), 1u);
    EXPECT_EQ(factory.made->calls, std::vector<std::string>{"adoptRfb1 reflection-bitmaps.bin"});
    const std::uint32_t base = r->descriptorBase();
    // The bitmap table starts at base + 118 and has 16384 entries, the max_bitmaps of the log
    // line, so it ends right before the residency slot: 118 + 16384 = 16502. Changing the table
    // size therefore moves the slots behind it. The order is table, residency, feedback, mean,
    // although the mean slot comes directly after residency.
    EXPECT_EQ(factory.made->bound, (std::vector<std::size_t>{r->uavDescriptor(base + 118).ptr, r->uavDescriptor(base + 16502).ptr,
                                                             r->uavDescriptor(base + 16508).ptr,
                                                             r->uavDescriptor(base + 16503).ptr}));
    EXPECT_EQ(r->textureServiceEntries().size(), 1u);
    // This is the 5 that the double's largestMipRefinement returns, passed on by the renderer.
    EXPECT_EQ(r->textureRefinementStep(), 5u);

    // A rebuild keeps the service: the scene's bitmaps and the list are registered again.
    const std::shared_ptr<ServiceDouble> first = factory.made;
    fs::remove(folder / "reflection-bitmaps.bin");
    // A directory now has the bitmap file's name, so a test for mere existence would accept it. It
    // must be a regular file to be handed over.
    fs::create_directory(folder / "reflection-bitmaps.bin");
    r->startTextureService(*asset);
    EXPECT_EQ(factory.made, first);
    // The list still begins with the first start's adoption, and the rebuild adds just the begin
    // and end of the scene change. That there is no second adoption shows the directory was
    // skipped.
    EXPECT_EQ(first->calls, (std::vector<std::string>{"adoptRfb1 reflection-bitmaps.bin", "beginSceneChange",
                                                      "endSceneChange"}));
    EXPECT_EQ(log.last("TEXSVC scene change "), "TEXSVC scene change TEXSVC bitmaps=3 takeovers=0");
    EXPECT_EQ(log.count("TEXSVC on cache="), 1u);

    // A symbolic link to a bitmap file is not handed over either.
    fs::remove(folder / "reflection-bitmaps.bin");
    // The link's target is a regular file that would have been adopted under the right name, so
    // the refusal must come from looking at the link itself and not at what it points to.
    std::ofstream(folder / "elsewhere.bin") << "RFB1";
    fs::create_symlink(folder / "elsewhere.bin", folder / "reflection-bitmaps.bin");
    first->calls.clear();
    r->startTextureService(*asset);
    EXPECT_EQ(first->calls, (std::vector<std::string>{"beginSceneChange", "endSceneChange"}));
}

TEST(TextureService, AFailedStartLeavesTheRendererWithoutService) {
    LogCapture log;
    const ScopedEnvironment service("HALCYTE_TEXTURE_SERVICE", "1");
    auto r = texture_test::emptyRenderer();
    const auto asset = sceneIn(test_support::freshFolder("texsvc-fail"));
    // No factory is installed at this point, so the start fails before any service exists.
    r->startTextureService(*asset);
    EXPECT_FALSE(r->textureService());
    EXPECT_EQ(log.last("TEXSVC off: "), "TEXSVC off: this program has no bitmap texture service");
    {
        ServiceFactory factory;
        // Now the service is created and fails later, while its descriptors are bound. The
        // renderer must drop the service it already holds and report the exception's text as the
        // reason.
        factory.failBinding = true;
        r->startTextureService(*asset);
        EXPECT_FALSE(r->textureService());
        EXPECT_EQ(log.last("TEXSVC off: "), "TEXSVC off: the bitmap table could not be bound");
    }
    // The record tables stay unbound: null views at their slots.
    for (std::uint32_t slot = 16504; slot <= 16507; ++slot)
        EXPECT_EQ(viewAt(*r, r->descriptorBase() + slot).resource, nullptr) << slot;
}

TEST(TextureService, TheFrameBudgetLeavesRoomForTheStreamerHeaps) {
    ServiceFactory factory;
    const ScopedEnvironment service("HALCYTE_TEXTURE_SERVICE", "1");
    auto r = texture_test::emptyRenderer();
    // Every budget below is worked out from 8 GiB, so another size would make the later figures
    // meaningless. Hence an assertion that stops the test.
    ASSERT_EQ(r->dedicatedVideoMemory(), 8ull << 30);
    r->startTextureService(*sceneIn(test_support::freshFolder("texsvc-budget")));
    ASSERT_TRUE(factory.made);
    ServiceDouble& s = *factory.made;

    // No streamer: half the video memory, no cap.
    r->updateTextureServiceBudget(false);
    EXPECT_EQ(s.budget, 4ull << 30);
    EXPECT_EQ(s.cap, ~0ull);
    EXPECT_FALSE(s.highQuality);
    EXPECT_FALSE(s.suspended);
    EXPECT_EQ(s.limit, 0u);

    // A streamer's tile heaps come off the budget, never below 256 MiB.
    auto streamer = std::make_shared<StreamerFigures>();
    const fs::path cacheFolder = test_support::freshFolder("texsvc-budget-cache");
    // The smallest cache that loadBcTextureCache takes: one albedo layer with a side of 4, the
    // same side as the scene's textureSize. It is there to bring the streamer into the renderer,
    // and its content does not matter.
    bc_cache_writer::Array albedo;
    albedo.format = 77;
    albedo.size = 4;
    albedo.layers.assign(1, bc_cache_writer::Layer{77, 0, {}});
    bc_cache_writer::writeCache(cacheFolder / "materials.k4bc", {albedo});
    std::unique_ptr<Asset> scene = Asset::makeEmpty(5);
    scene->textureSize = 4;
    scene->bcCache = std::make_shared<texture_bc::CacheFile>(texture_bc::readCacheFile(cacheFolder / "materials.k4bc"));
    sgpu::HeapProperties heap;
    // Side 4 has three mips (4, 2, 1), and the view's layerCount and mipCount below must describe
    // this same texture.
    gpu::throwIfFailed(r->device()->createCommittedResource(heap, sgpu::HeapFlags::None,
                                                            sgpu::ResourceDesc::texture2D(sgpu::Format::BC3_TYPELESS, 4, 4, 1, 3),
                                                            sgpu::ResourceStates::NonPixelShaderResource, nullptr,
                                                            streamer->albedo.texture.put()),
                       "double");
    streamer->albedo.arrays = {streamer->albedo.texture};
    streamer->albedo.viewFormat = 78;
    streamer->albedo.layerCount = 1;
    streamer->albedo.mipCount = 3;
    // Hands out the one streamer the test holds, so that its figures can still be changed after
    // the load. The lambda refers to a local variable, which is why the factory is removed again
    // as soon as the cache is loaded.
    texture_streaming::setStreamerFactory([&](sgpu::Device*, sgpu::CommandQueue*, const texture_streaming::StreamerOptions&,
                                              std::uint64_t) { return streamer; });
    std::vector<std::uint32_t> headers = scene->surfaceTable;
    r->resetCommandList();
    ASSERT_TRUE(r->loadBcTextureCache(*scene, headers));
    r->submitAndWait();
    texture_streaming::setStreamerFactory(nullptr);
    EXPECT_TRUE(r->isTextureStreamingBusy());

    // The default budget is 4 GiB less the heaps: 3 GiB of heaps leave 1 GiB, and 4 GiB leave
    // nothing, so the 256 MiB floor applies. The cap is the streamer's cap less its heaps: 5 - 3 =
    // 2 GiB. With 2 - 3 it stops at 0 instead of wrapping around, without a floor, and an uncapped
    // streamer leaves it unlimited.
    struct Case {
        std::uint64_t heaps, streamerCap, budget, cap;
    } cases[] = {{3ull << 30, ~0ull, 1ull << 30, ~0ull},
                 {4ull << 30, ~0ull, 256ull << 20, ~0ull},
                 {3ull << 30, 5ull << 30, 1ull << 30, 2ull << 30},
                 {3ull << 30, 2ull << 30, 1ull << 30, 0}};
    for (const Case& c : cases) {
        streamer->heaps = c.heaps;
        streamer->capBytes = c.streamerCap;
        r->updateTextureServiceBudget(false);
        EXPECT_EQ(s.budget, c.budget) << c.heaps;
        EXPECT_EQ(s.cap, c.cap) << c.heaps;
    }
    // A set texture budget replaces the default one.
    setTextureBudgetBytes(6ull << 30);
    // The heaps are still the 3 GiB of the last case, so 6 GiB leave 3. Passing true also asks for
    // sharpen level 1 and lifts the budget limit. The setting is cleared before the checks because
    // it is global to the process.
    r->updateTextureServiceBudget(true);
    setTextureBudgetBytes(0);
    EXPECT_EQ(s.budget, 3ull << 30);
    EXPECT_TRUE(s.highQuality);
    EXPECT_TRUE(s.suspended);

    // Interactive adaptive quality without its VRAM adaptation suspends the budget and passes
    // the texture limit.
    AdaptiveSettings adaptive;
    adaptive.vram = false;
    adaptive.textureLimit = 1024;
    r->setAdaptiveSettings(adaptive);
    // The adaptive settings count here while the renderer is interactive, so the mode is switched
    // on before the update and off again at the end.
    r->setInteractive(true);
    r->updateTextureServiceBudget(false);
    EXPECT_TRUE(s.suspended);
    EXPECT_EQ(s.limit, 1024u);
    // Turning the VRAM adaptation back on is the sole change, so it alone must bring the budget
    // back into force.
    adaptive.vram = true;
    r->setAdaptiveSettings(adaptive);
    r->updateTextureServiceBudget(false);
    EXPECT_FALSE(s.suspended);
    r->setInteractive(false);
}
