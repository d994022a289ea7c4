// The renderer's texture sets from the block-compressed cache: the three albedo modes,
// compacted and kind-2 surfaces, 2048-slice arrays with their view tables, the streamer
// switch and double, and the restore after a failed upload.
#include <gtest/gtest.h>

#include <random>

#include "app/process/switches.h"
#include "renderer/scene_build/bc_upload.h"
#include "renderer/scene_build/texture_arrays.h"
#include "renderer/scene_build/texture_services.h"
#include "renderer/texture_test_support.h"
#include "scene/asset.h"
#include "support/bc_cache_writer.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;
using bc_cache_writer::Array;
using bc_cache_writer::Layer;
using texture_test::LogCapture;
using texture_test::viewAt;

// Builds an Array whose layers all carry the same format and flags, leaving the third Layer member
// at its default. An array format of 0 stands for a mixed array, where the load picks the albedo
// mode from the layers' own formats and flags; a nonzero one declares the format for the whole
// array.
Array uniformArray(std::uint32_t kind, std::uint32_t format, std::uint32_t size, std::uint32_t layers,
                   std::uint32_t layerFormat, std::uint32_t flags = 0) {
    Array a;
    a.kind = kind;
    a.format = format;
    a.size = size;
    a.layers.assign(layers, Layer{layerFormat, flags, {}});
    return a;
}

// A scene of `layers` layers of side `size` whose texture cache holds `arrays`; layers whose
// index is in `withSurface` have surface maps (header word 0 bits 0-1).
std::unique_ptr<Asset> bcScene(const std::string& name, const std::vector<Array>& arrays, std::uint32_t size,
                               std::uint32_t layers, const std::vector<std::uint32_t>& withSurface = {}) {
    // The arrays go to disk and come back through readCacheFile, so a load works on what the real
    // reader makes of them. The file name matters: the tests look up log lines by "TEXTURE CACHE
    // materials.k4bc ".
    const fs::path path = fs::path(test_support::freshFolder(name)) / "materials.k4bc";
    bc_cache_writer::writeCache(path, arrays);
    std::unique_ptr<Asset> asset = Asset::makeEmpty(5);
    asset->textureSize = size;
    asset->textureLayerCount = asset->materialLayerCount = layers;
    asset->bcCache = std::make_shared<texture_bc::CacheFile>(texture_bc::readCacheFile(path));
    // Four words per record and one record in front for the whole table, so layer l starts at word
    // 4 * (l + 1): with 5 layers the table has 24 words and layer 4 starts at word 20.
    asset->surfaceTable.assign(4 * (std::size_t(layers) + 1), 0u);
    asset->surfaceTable[0] = size;
    // The flag is 2 for layers 2, 5, 8 and so on and 1 for the others, so {1, 2, 4} gives 1, 2, 1
    // and both header bits get used.
    for (std::uint32_t l : withSurface) asset->surfaceTable[4 * (l + 1)] = 1 + (l % 3 == 2);
    asset->surfaceMapsInBcCache = !withSurface.empty();
    // No RGBA8 albedo texels are left in the asset, so the albedo has nothing but the cache to
    // come from.
    asset->textureTexels.clear();
    asset->surfaceTexels = {0};
    // Rows are offset by one like the surface records: layer l uses row l + 1.
    asset->materialRows.assign((std::size_t(layers) + 1) * kMaterialRowWords, 0u);
    return asset;
}

// What one load gave: whether the cache was used, and the surface headers as the load left them.
struct Loaded {
    bool used = false;
    std::vector<std::uint32_t> headers;
};

// Runs one cache load from a reset command list to a finished submission. The load may rewrite the
// headers, so it gets a copy and the asset's own table stays as the reference to compare with. The
// submission also runs after a refused load, so several loads can follow one another on the same
// renderer.
Loaded load(Renderer& r, const Asset& asset) {
    Loaded out;
    out.headers = asset.surfaceTable;
    r.resetCommandList();
    out.used = r.loadBcTextureCache(asset, out.headers);
    r.submitAndWait();
    return out;
}

// Reads one "key=value" field of a log line. The space before the key keeps "bytes" from matching
// inside "vram_bytes=", and the + 2 skips that space and the '='. For the last field find gives
// npos, and substr cuts the huge count at the end of the line. A missing key gives "?", which no
// expected value equals.
std::string field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "?";
    const std::size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

}  // namespace

// The blocks share one renderer, so each load also has to replace what the block before it left
// behind.
TEST(BcTextureLoad, TheAlbedoModeFollowsTheCache) {
    LogCapture log;
    auto r = texture_test::emptyRenderer();
    {
        // Mixed, all BC1, none punch-through: uploaded as BC3.
        const auto asset = bcScene("bc-load-mixed", {uniformArray(1, 0, 16, 3, 71)}, 16, 3);
        EXPECT_TRUE(load(*r, *asset).used);
        const std::string line = log.last("TEXTURE CACHE materials.k4bc ");
        EXPECT_EQ(field(line, "albedo"), "BC3");
        EXPECT_EQ(field(line, "surface"), "RGBA8");
        EXPECT_EQ(field(line, "compacted_surface_layers"), "0");
        EXPECT_EQ(field(line, "streaming"), "0");
        // The byte count is that of the albedo array alone; the flat normals made below are not in
        // it.
        EXPECT_EQ(field(line, "vram_bytes"), std::to_string(r->textures().fallback->allocationSize()));
        // The resource is typeless and the view names the sRGB format, so the two are checked
        // apart.
        EXPECT_EQ(r->textures().fallback->getDesc().format, sgpu::Format::BC3_TYPELESS);
        EXPECT_EQ(viewAt(*r, 1).format, 78u);
        EXPECT_EQ(r->textures().albedoLayerCount, 3u);
        // rfind with position 0 is a starts-with test. A side of 16 has 5 mips: 16, 8, 4, 2, 1.
        EXPECT_EQ(log.last("Texture array 1 ").rfind("Texture array 1 BC3_SRGB size=16 layers=3 mips=5 vram_bytes=", 0), 0u);
        // Without surface maps: a flat normal per layer.
        ASSERT_EQ(r->textures().surface.size(), 1u);
        // One texel is enough for a flat normal, but there is still a slice per layer, so a
        // layer's index stays a valid slice.
        EXPECT_EQ(r->textures().surface[0]->getDesc().width, 1u);
        EXPECT_EQ(r->textures().surface[0]->getDesc().depthOrArraySize, 3u);
        // With no roughness array the slot still gets a null view with a format of its own.
        EXPECT_EQ(viewAt(*r, r->descriptorBase() + 10).resource, nullptr);
        EXPECT_EQ(viewAt(*r, r->descriptorBase() + 10).format, 78u);
    }
    {
        // All BC1 with a punch-through layer: BC1 sRGB.
        auto asset = bcScene("bc-load-bc1", {uniformArray(1, 0, 16, 2, 71, texture_bc::kLayerPunchThrough)}, 16, 2);
        // The flag is set on both layers here. Punch-through alpha rules out the move to BC3 that
        // the block above made, so the view format is 72 and not 78.
        EXPECT_TRUE(load(*r, *asset).used);
        EXPECT_EQ(field(log.last("TEXTURE CACHE materials.k4bc "), "albedo"), "BC1");
        EXPECT_EQ(viewAt(*r, 1).format, 72u);
        EXPECT_EQ(log.count("Texture array 1 BC1_SRGB "), 1u);
    }
    {
        // Declared BC1 without punch-through: the BC3 upload refuses, the load falls back.
        const auto asset = bcScene("bc-load-bc1-array", {uniformArray(1, 71, 16, 2, 71)}, 16, 2, {0});
        // The array format is 71 here, not 0, so this is not the mixed case. Layer 0 is given a
        // surface flag so that the header comparison below is not between all-zero layer records.
        const Loaded out = load(*r, *asset);
        EXPECT_FALSE(out.used);
        EXPECT_EQ(log.last("TEXTURE CACHE upload failed ("),
                  "TEXTURE CACHE upload failed (texture_bc: forceBC3 on non-colour array), loading RGBA8 arrays");
        // A refused load hands the headers back unchanged, fit for the RGBA8 path that follows.
        EXPECT_EQ(out.headers, asset->surfaceTable);
        // The two loads before this one had filled these sets, so finding them empty shows that a
        // failure also drops the earlier textures.
        EXPECT_FALSE(r->textures().fallback);
        EXPECT_TRUE(r->textures().albedo.empty());
        EXPECT_TRUE(r->textures().surface.empty());
        EXPECT_EQ(r->textures().albedoLayerCount, 0u);
    }
    {
        // A punch-through BC1 layer beside a BC3 layer cannot become BC3.
        Array a = uniformArray(1, 0, 16, 2, 71, texture_bc::kLayerPunchThrough);
        // Layer 0 stays BC1 and layer 1 becomes BC3. One array has one format: BC1 cannot hold
        // layer 1, and layer 0's punch-through alpha stops it from going to BC3.
        a.layers[1].format = 77;
        // The temporary Asset lives to the end of the full expression, and by then load has
        // submitted and waited.
        EXPECT_FALSE(load(*r, *bcScene("bc-load-punch-bc3", {a}, 16, 2)).used);
        EXPECT_NE(log.last("TEXTURE CACHE upload failed (").find("punch-through BC1 cannot be transcoded"), std::string::npos);
    }
}

// Layers 1, 2 and 4 of 5 have surface maps, so they take slices 0, 1 and 2 in layer order. The
// kind-3 and kind-4 arrays form the BC5 and BC4 pair, which share this numbering.
TEST(BcTextureLoad, CompactedSurfacesTakeOnlyTheLayersWithSurfaceMaps) {
    LogCapture log;
    auto r = texture_test::emptyRenderer();
    const auto asset = bcScene("bc-load-compacted",
                               {uniformArray(1, 77, 16, 5, 77), uniformArray(3, 83, 16, 5, 83), uniformArray(4, 80, 16, 5, 80)},
                               16, 5, {1, 2, 4});
    const Loaded out = load(*r, *asset);
    ASSERT_TRUE(out.used);
    // Header words: the compacted slice in bits 16-31, the record-0 flag at byte 8.
    EXPECT_EQ(out.headers[2] & 1u, 1u);
    // Layer 1 is at word 4 * 2 with flag 1 and slice 0. Layer 2 follows with 2 + 65536 = 65538,
    // and layer 4 with 1 + 131072 = 131073.
    EXPECT_EQ(out.headers[4 * 2], 1u | (0u << 16));
    EXPECT_EQ(out.headers[4 * 3], 2u | (1u << 16));
    EXPECT_EQ(out.headers[4 * 5], 1u | (2u << 16));
    // Layer 0 has no maps and its word stays 0. Its slice bits then look like slice 0, so they
    // mean something only when a flag bit is set.
    EXPECT_EQ(out.headers[4 * 1], 0u);
    const std::string line = log.last("TEXTURE CACHE materials.k4bc ");
    EXPECT_EQ(field(line, "surface"), "BC5+BC4");
    EXPECT_EQ(field(line, "compacted_surface_layers"), "3");
    // The space after "layers=3" ends the number, so 30 or 35 layers would not match.
    EXPECT_EQ(log.count("Texture array 2 BC5 size=16 layers=3 "), 1u);
    EXPECT_EQ(log.count("Texture array 26 BC4 size=16 layers=3 "), 1u);
    EXPECT_EQ(viewAt(*r, 2).format, 83u);
    EXPECT_EQ(viewAt(*r, r->descriptorBase() + 10).format, 80u);
    EXPECT_EQ(viewAt(*r, r->descriptorBase() + 10).resource, r->textures().roughnessArray.get());
    EXPECT_EQ(r->textures().surface[0]->getDesc().depthOrArraySize, 3u);

    // Kind-2 surfaces when the pair is missing: every layer as BC3.
    const auto packed = bcScene("bc-load-kind2", {uniformArray(1, 77, 16, 5, 77), uniformArray(2, 77, 16, 5, 77)}, 16, 5, {1});
    // Loaded on the same renderer, right after the compacted pair, so the roughness array of that
    // load has to be gone at the end.
    const Loaded kind2 = load(*r, *packed);
    ASSERT_TRUE(kind2.used);
    EXPECT_EQ(kind2.headers[2] & 1u, 0u);
    // Nothing is compacted, so a layer's slice is its own index and the headers need no rewriting,
    // although just layer 1 has a surface map.
    EXPECT_EQ(kind2.headers, packed->surfaceTable);
    EXPECT_EQ(field(log.last("TEXTURE CACHE materials.k4bc "), "surface"), "BC3");
    EXPECT_EQ(r->textures().surface[0]->getDesc().depthOrArraySize, 5u);
    EXPECT_FALSE(r->textures().roughnessArray);
}

TEST(BcTextureLoad, CompactedSurfacesKeepTheLayersWithRoughnessMapsToo) {
    // The BC4 set carries a layer's alpha, a roughness as well as a height: a layer whose
    // only surface map is its roughness (bit 2) gets its slice like the others.
    LogCapture log;
    auto r = texture_test::emptyRenderer();
    // Passing {0} makes bcScene mark the surface maps as held by the cache; the flag words it
    // writes are replaced below.
    auto asset = bcScene("bc-load-compacted-roughness",
                         {uniformArray(1, 77, 16, 4, 77), uniformArray(3, 83, 16, 4, 83), uniformArray(4, 80, 16, 4, 80)},
                         16, 4, {0});
    // Flags 4, 0, 5 and 2: layer 1 is skipped, so layers 0, 2 and 3 get slices 0, 1 and 2. Layer
    // 2's word becomes 5 + 65536 = 65541.
    const std::uint32_t flags[4] = {4, 0, 1 | 4, 2};
    for (std::uint32_t l = 0; l < 4; ++l) asset->surfaceTable[4 * (l + 1)] = flags[l];
    const Loaded out = load(*r, *asset);
    ASSERT_TRUE(out.used);
    EXPECT_EQ(out.headers[4 * 1], 4u | (0u << 16));
    EXPECT_EQ(out.headers[4 * 2], 0u);
    EXPECT_EQ(out.headers[4 * 3], 5u | (1u << 16));
    EXPECT_EQ(out.headers[4 * 4], 2u | (2u << 16));
    EXPECT_EQ(field(log.last("TEXTURE CACHE materials.k4bc "), "compacted_surface_layers"), "3");
    EXPECT_EQ(log.count("Texture array 26 BC4 size=16 layers=3 "), 1u);
    // The trace kernels' view tables of the two sets: surface at base + 53, roughness at base + 85.
    EXPECT_EQ(viewAt(*r, r->descriptorBase() + 53).format, 83u);
    EXPECT_EQ(viewAt(*r, r->descriptorBase() + 85).format, 80u);
    // The first slot of this table shows the same array that the compacted test finds at base +
    // 10.
    EXPECT_EQ(viewAt(*r, r->descriptorBase() + 85).resource, r->textures().roughnessArray.get());
}

// 5000 layers split at 2048 slices: 2048 + 2048 + 904. A side of 4 is one compressed block per
// mip, which keeps so many layers small.
TEST(BcTextureLoad, FiveThousandLayersFillThreeArrays) {
    auto r = texture_test::emptyRenderer();
    const std::uint32_t base = r->descriptorBase();
    const auto asset = bcScene("bc-load-5000", {uniformArray(1, 77, 4, 5000, 77)}, 4, 5000);
    ASSERT_TRUE(load(*r, *asset).used);
    const auto& albedo = r->textures().albedo;
    ASSERT_EQ(albedo.size(), 3u);
    EXPECT_EQ(albedo[0]->name(), "BC texture array");
    EXPECT_EQ(albedo[2]->name(), "BC texture array chunk");
    const std::uint32_t slices[] = {2048, 2048, 904};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(albedo[i]->getDesc().depthOrArraySize, slices[i]);
        EXPECT_EQ(viewAt(*r, base + 21 + i).resource, albedo[i].get());
        EXPECT_EQ(viewAt(*r, base + 21 + i).arraySize, slices[i]);
    }
    // The slot after the last array holds a null view with a format, not a leftover resource.
    EXPECT_EQ(viewAt(*r, base + 24).resource, nullptr);
    EXPECT_EQ(viewAt(*r, base + 24).format, 78u);
    // Layer 2048 is the first of the second array, since 2048 / 2048 = 1, and 4999 / 2048 = 2
    // picks the third. An index past the last layer gets the fallback array instead of an index
    // out of range.
    EXPECT_EQ(r->textureArrayFor(2048).get(), albedo[1].get());
    EXPECT_EQ(r->textureArrayFor(4999).get(), albedo[2].get());
    EXPECT_EQ(r->textureArrayFor(70000).get(), r->textures().fallback.get());
}

namespace {

// A streamer double that owns real arrays for its sets.
class StreamerDouble : public texture_streaming::Streamer {
public:
    // Copies the options, so the test can still inspect them after the load, and sizes the albedo
    // by the layer count of the cache's first array. The feedback buffer alone allows unordered
    // access.
    StreamerDouble(sgpu::Device* device, const texture_streaming::StreamerOptions& options) : options_(options) {
        albedo_ = set(device, sgpu::Format::BC3_TYPELESS, 78, options.cache->arrays[0].layerCount);
        residency_ = buffer(device, sgpu::ResourceFlags::None);
        feedback_ = buffer(device, sgpu::ResourceFlags::AllowUnorderedAccess);
    }
    TextureArrayUpload albedoArrayView() const override { return albedo_; }
    // Both surface views are empty: this double streams the albedo and nothing else.
    TextureArrayUpload surfaceArrayViewA() const override { return {}; }
    TextureArrayUpload surfaceArrayViewB() const override { return {}; }
    bool hasQueuedJobs() const override { return false; }
    // 3 GiB is above 2^31, so a signed 32-bit value on the way to streamingHeapBytes would show up
    // in the test.
    std::uint64_t heapBytes() const override { return 3ull << 30; }
    std::string logStats() const override { return "size=1 starved_ms=0"; }
    std::uint64_t byteCap() const override { return ~0ull; }
    std::uint32_t largestMipRefinement() const override { return 2; }
    sgpu::Resource* residencyBuffer() const override { return residency_.get(); }
    sgpu::Resource* feedbackBuffer() const override { return feedback_.get(); }
    std::uint32_t feedbackEntryCount() const override { return 16; }
    void freeze() override { ++frozen; }
    texture_streaming::StreamerOptions options_;
    int frozen = 0;

private:
    // Makes a set from one real texture, listed as its own single chunk. Side 16 and 5 mips are
    // fixed, so the double fits scenes of that side.
    static TextureArrayUpload set(sgpu::Device* device, sgpu::Format format, std::uint32_t view, std::uint32_t layers) {
        TextureArrayUpload u;
        sgpu::HeapProperties heap;
        gpu::throwIfFailed(device->createCommittedResource(heap, sgpu::HeapFlags::None,
                                                           sgpu::ResourceDesc::texture2D(format, 16, 16, layers, 5),
                                                           sgpu::ResourceStates::NonPixelShaderResource, nullptr,
                                                           u.texture.put()),
                           "double");
        u.arrays = {u.texture};
        u.viewFormat = view;
        u.size = 16;
        u.layerCount = layers;
        u.mipCount = 5;
        return u;
    }
    static sgpu::Ref<sgpu::Resource> buffer(sgpu::Device* device, sgpu::ResourceFlags flags) {
        sgpu::Ref<sgpu::Resource> b;
        sgpu::HeapProperties heap;
        gpu::throwIfFailed(device->createCommittedResource(heap, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(4096, flags),
                                                           sgpu::ResourceStates::Common, nullptr, b.put()),
                           "double");
        return b;
    }
    TextureArrayUpload albedo_;
    sgpu::Ref<sgpu::Resource> residency_, feedback_;
};

// Sets a switch for one scope. The reset has to come after the change at both ends, so that the
// switches are read again from the new environment. The destructor unsets the variable and does
// not put an earlier value back.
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

}  // namespace

// The loads run in order on one renderer: no factory, a factory with a working double, the
// environment switch off, then the mode set to 1. The factory stays installed through the last
// two, so the switch alone decides there.
TEST(BcTextureLoad, TheStreamerTakesTheAlbedoUnlessSwitchedOff) {
    LogCapture log;
    auto r = texture_test::emptyRenderer();
    const auto asset = bcScene("bc-load-streamer", {uniformArray(1, 0, 16, 3, 77, texture_bc::kLayerStreamerBit)}, 16, 3);
    // Row 2 belongs to layer 1. This bit is what turns into the 1 in layerBytes {0, 1, 0} below.
    asset->materialRows[2 * kMaterialRowWords + 7] = 0x20u;

    // No streamer in this program: whole arrays, with the reason.
    ASSERT_TRUE(load(*r, *asset).used);
    EXPECT_EQ(log.last("TEXTURE STREAMING unavailable ("),
              "TEXTURE STREAMING unavailable (texture streaming: this program has no tiled texture streamer), uploading "
              "whole arrays");
    EXPECT_EQ(r->textureStreamingSummary(), "off");
    EXPECT_EQ(r->streamingHeapBytes(), 0u);

    // The factory stores each new streamer here, so a null pointer after a load means that the
    // factory was not called.
    std::shared_ptr<StreamerDouble> made;
    texture_streaming::setStreamerFactory([&](sgpu::Device* device, sgpu::CommandQueue*,
                                              const texture_streaming::StreamerOptions& options, std::uint64_t) {
        made = std::make_shared<StreamerDouble>(device, options);
        return made;
    });
    ASSERT_TRUE(load(*r, *asset).used);
    ASSERT_TRUE(made);
    EXPECT_EQ(field(log.last("TEXTURE CACHE materials.k4bc "), "streaming"), "1");
    EXPECT_NE(log.last("Texture array 1 BC3_SRGB").find(" streamed"), std::string::npos);
    // The renderer uses the streamer's own texture, not an uploaded copy.
    EXPECT_EQ(r->textures().fallback.get(), made->albedoArrayView().texture.get());
    EXPECT_EQ(made->options_.albedoArray, 0);
    // Three layers and the record in front of them.
    EXPECT_EQ(made->options_.headerRecords, 4u);
    // Every layer carries the streamer's flag bit; layer 1's material row needs the GGX table.
    EXPECT_EQ(made->options_.layerBytes, (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(viewAt(*r, r->descriptorBase() + 14).resource, made->residencyBuffer());
    EXPECT_EQ(viewAt(*r, r->descriptorBase() + 15).resource, made->feedbackBuffer());
    EXPECT_EQ(r->streamingHeapBytes(), 3ull << 30);
    EXPECT_EQ(r->textureStreamingSummary(), "size=1 starved_ms=0");
    EXPECT_EQ(r->textureRefinementStep(), 2u);
    EXPECT_EQ(r->takeTextureStreamer().get(), made.get());
    // By the time the streamer has been handed over it has been frozen exactly once.
    EXPECT_EQ(made->frozen, 1);

    {
        const ScopedEnvironment off("K4_TEXTURE_STREAMING", "0");
        // Dropping the earlier streamer first makes the null check after the load meaningful.
        made.reset();
        ASSERT_TRUE(load(*r, *asset).used);
        EXPECT_FALSE(made);
        EXPECT_EQ(log.count("TEXTURE STREAMING disabled by K4_TEXTURE_STREAMING=0"), 1u);
        EXPECT_EQ(field(log.last("TEXTURE CACHE materials.k4bc "), "streaming"), "0");
    }
    setTextureStreamingMode(1);
    ASSERT_TRUE(load(*r, *asset).used);
    EXPECT_FALSE(made);
    setTextureStreamingMode(0);
    // The factory outlives the test and its lambda refers to the local made, so it has to be
    // removed before that variable goes.
    texture_streaming::setStreamerFactory(nullptr);
}
