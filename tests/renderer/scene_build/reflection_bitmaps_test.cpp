// Reflection bitmaps as one texture each at base + 119 + n: formats, mips read back, null
// views, the maximum size, and payloads read after a texture service failed to start.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "app/process/switches.h"
#include "renderer/scene_build/texture_arrays.h"
#include "renderer/texture_test_support.h"
#include "scene/asset.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;
using texture_test::LogCapture;
using texture_test::viewAt;

// Types 3 and 4 both take four bytes; any other value would fall into that case too.
std::uint32_t texelBytes(std::uint32_t type) { return type == 1 ? 1 : type == 2 ? 2 : 4; }

// Counts the halvings of the longer edge down to 1: 8 x 4 gives 8, 4, 2, 1 and so 4 levels.
std::uint32_t fullMips(std::uint32_t w, std::uint32_t h) {
    std::uint32_t m = std::max(w, h), n = 1;
    while (m > 1) m >>= 1, ++n;
    return n;
}

// The shorter edge reaches 1 first and is held there: level 3 of 8 x 4 is 1 x 1, not 1 x 0. The
// cast comes first so that the product is computed in 64 bits.
std::uint64_t levelBytes(std::uint32_t type, std::uint32_t w, std::uint32_t h, std::uint32_t level) {
    return std::uint64_t(std::max(w >> level, 1u)) * std::max(h >> level, 1u) * texelBytes(type);
}

// Makes a full mip chain, largest level first, with no padding between rows or levels. For type 3
// at 8 x 4 that is (32 + 8 + 2 + 1) * 4 = 172 bytes. The fixed seed gives the same bytes on each
// run.
ReflectionBitmap bitmap(std::uint32_t type, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    ReflectionBitmap b{type, w, h, fullMips(w, h), {}};
    std::uint64_t bytes = 0;
    for (std::uint32_t m = 0; m < b.mipCount; ++m) bytes += levelBytes(type, w, h, m);
    std::mt19937 rng(seed);
    b.payload.resize(bytes);
    for (auto& v : b.payload) v = static_cast<std::uint8_t>(rng());
    return b;
}

// The payload bytes of level `level`.
std::vector<std::uint8_t> level(const ReflectionBitmap& b, std::uint32_t level) {
    // A level starts after the sum of all larger ones, the same packing that bitmap() produces.
    std::uint64_t at = 0;
    for (std::uint32_t m = 0; m < level; ++m) at += levelBytes(b.format, b.width, b.height, m);
    return {b.payload.begin() + static_cast<std::ptrdiff_t>(at),
            b.payload.begin() + static_cast<std::ptrdiff_t>(at + levelBytes(b.format, b.width, b.height, level))};
}

// reflection-bitmaps.bin with one record per bitmap, rows 1.. pointing at them.
void writeRfb1(const fs::path& file, const std::vector<ReflectionBitmap>& bitmaps, std::uint32_t floor) {
    // One row more than there are records, because row 0 refers to none and row r holds the number
    // r.
    const std::uint32_t B = static_cast<std::uint32_t>(bitmaps.size()), C = B, R = B + 1;
    std::string payloads;
    std::vector<std::uint64_t> offsets;
    for (const ReflectionBitmap& b : bitmaps) {
        // Offsets count from the start of the file, so the 64-byte header is included.
        offsets.push_back(64 + payloads.size());
        payloads.append(b.payload.begin(), b.payload.end());
    }
    const std::uint64_t T = 64 + payloads.size();
    std::string out(64, '\0');
    std::memcpy(&out[0], "RFB1", 4);
    const std::uint32_t head[] = {1, R, B, C, 0};
    std::memcpy(&out[4], head, sizeof head);
    std::memcpy(&out[24], &T, 8);
    std::memcpy(&out[32], &floor, 4);
    out += payloads;
    for (std::uint32_t r = 0; r < R; ++r) out.append(reinterpret_cast<const char*>(&r), 4);
    for (std::uint32_t c = 0; c < C; ++c) {
        // Only the first word is set, to the bitmap's index; the other eleven are zero.
        std::uint32_t record[12] = {c};
        out.append(reinterpret_cast<const char*>(record), 48);
    }
    for (std::uint32_t b = 0; b < B; ++b) {
        const ReflectionBitmap& e = bitmaps[b];
        const std::uint32_t words[4] = {e.format, e.width, e.height, e.mipCount};
        const std::uint64_t where[2] = {offsets[b], e.payload.size()};
        out.append(reinterpret_cast<const char*>(words), 16);
        out.append(reinterpret_cast<const char*>(where), 16);
    }
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // function returns.
    std::ofstream(file, std::ios::binary) << out;
}

// Sets the size limit for one scope. The destructor puts back 0 even when an ASSERT leaves the
// test early, so the limit does not reach later tests.
struct MaxSize {
    explicit MaxSize(std::uint32_t size) { setMaxTextureSize(size); }
    ~MaxSize() { setMaxTextureSize(0); }
};

}  // namespace

TEST(ReflectionBitmaps, EachBitmapGetsItsOwnTextureAndSlot) {
    LogCapture log;
    auto r = texture_test::emptyRenderer();
    const std::uint32_t base = r->descriptorBase() + 119;
    // The second entry has sizes but no payload: it gets no texture, yet its slot stays reserved,
    // so five bitmaps give four textures.
    std::vector<ReflectionBitmap> bitmaps = {bitmap(3, 8, 4, 1), ReflectionBitmap{1, 4, 4, 3, {}}, bitmap(1, 16, 16, 2),
                                             bitmap(2, 4, 8, 3), bitmap(4, 2, 2, 4)};
    r->resetCommandList();
    r->uploadReflectionBitmaps(bitmaps);
    r->submitAndWait();
    const auto& textures = r->textures().reflectionBitmaps;
    ASSERT_EQ(textures.size(), 4u);
    // Indexed by bitmap number. The 0 belongs to the bitmap without payload and is not compared.
    const std::uint32_t formats[] = {28, 0, 61, 56, 29};
    std::uint64_t vram = 0;
    // `n` counts slots and `t` counts textures. They part after the skipped bitmap: bitmap 2 is
    // textures[1] but is viewed at base + 2.
    for (std::uint32_t n = 0, t = 0; n < bitmaps.size(); ++n) {
        if (n == 1) {
            EXPECT_EQ(viewAt(*r, base + 1).resource, nullptr);
            continue;
        }
        const ResourceRef& texture = textures[t++];
        vram += texture->allocationSize();
        EXPECT_EQ(texture->name(), "reflection bitmap " + std::to_string(n));
        EXPECT_EQ(texture->getDesc().depthOrArraySize, 1u);
        EXPECT_EQ(viewAt(*r, base + n).resource, texture.get());
        EXPECT_EQ(viewAt(*r, base + n).format, formats[n]);
        const auto mips = texture_test::readSubresources(r->device(), texture.get());
        ASSERT_EQ(mips.size(), bitmaps[n].mipCount);
        for (std::uint32_t m = 0; m < mips.size(); ++m) EXPECT_EQ(mips[m], level(bitmaps[n], m)) << n << " " << m;
    }
    EXPECT_EQ(log.last("REFLECTION BITMAPS "), "REFLECTION BITMAPS uploaded=4 vram_bytes=" + std::to_string(vram));

    // The next scene without bitmaps: no line, null views where bitmaps were.
    r->resetCommandList();
    r->uploadReflectionBitmaps({});
    r->submitAndWait();
    EXPECT_EQ(log.count("REFLECTION BITMAPS "), 1u);
    EXPECT_TRUE(r->textures().reflectionBitmaps.empty());
    for (std::uint32_t n = 0; n < 5; ++n) EXPECT_EQ(viewAt(*r, base + n).resource, nullptr) << n;

    // A bitmap after a skipped one is cleared when the next scene has only the first.
    r->resetCommandList();
    r->uploadReflectionBitmaps({ReflectionBitmap{1, 4, 4, 3, {}}, bitmap(1, 4, 4, 5)});
    // The first upload made one texture, but in slot 1. Clearing only as many slots as there were
    // textures would leave that view in place.
    r->uploadReflectionBitmaps({bitmap(1, 4, 4, 6)});
    r->submitAndWait();
    EXPECT_NE(viewAt(*r, base).resource, nullptr);
    EXPECT_EQ(viewAt(*r, base + 1).resource, nullptr);
}

TEST(ReflectionBitmaps, TheMaximumSizeDropsTopMips) {
    auto r = texture_test::emptyRenderer();
    const MaxSize cap(1024);
    const ReflectionBitmap wide = bitmap(1, 4096, 1024, 7);
    r->resetCommandList();
    r->uploadReflectionBitmaps({wide});
    r->submitAndWait();
    const ResourceRef& texture = r->textures().reflectionBitmaps.at(0);
    EXPECT_EQ(texture->getDesc().width, 1024u);
    EXPECT_EQ(texture->getDesc().height, 256u);
    // 4096 x 1024 has 13 levels. Two halvings bring the longer edge to 1024, so 11 remain, and
    // level 2 of the source becomes level 0 of the texture.
    EXPECT_EQ(texture->getDesc().mipLevels, wide.mipCount - 2);
    EXPECT_EQ(texture_test::readSubresources(r->device(), texture.get())[0], level(wide, 2));
    EXPECT_EQ(r->textures().mipReduction, 0u);
}

TEST(ReflectionBitmaps, PayloadsLeftForAServiceThatCannotStartAreRead) {
    auto r = texture_test::emptyRenderer();  // its own build starts no service
    LogCapture log;
    setenv("HALCYTE_TEXTURE_SERVICE", "1", 1);
    // Switches are reset after each change of the variable, here and at the end, so that a value
    // read earlier does not linger.
    switches::resetForTests();
    const fs::path folder = test_support::freshFolder("reflection-bitmaps-reread");
    // The floor of 16 makes the budget 16 x 16 x 32 / 3 bytes per record.
    const std::vector<ReflectionBitmap> source = {bitmap(3, 64, 64, 8), bitmap(1, 8, 8, 9)};
    writeRfb1(folder / "reflection-bitmaps.bin", source, 16);
    std::unique_ptr<Asset> asset = Asset::makeEmpty(5);
    asset->folder = folder;
    // What the loader keeps when it expects the service: sizes without payloads.
    for (const ReflectionBitmap& b : source) asset->reflectionBitmaps.push_back({b.format, b.width, b.height, b.mipCount, {}});

    r->resetCommandList();
    r->startTextureService(*asset);
    EXPECT_FALSE(r->textureService());
    EXPECT_EQ(log.count("TEXSVC off: "), 1u);
    // With no service running, this call has to take the payloads from the file in the asset's
    // folder.
    r->serveReflectionBitmaps(*asset);
    r->submitAndWait();
    // Restored ahead of the ASSERT below, which could otherwise end the test with the variable
    // still set.
    unsetenv("HALCYTE_TEXTURE_SERVICE");
    switches::resetForTests();

    const auto& textures = r->textures().reflectionBitmaps;
    ASSERT_EQ(textures.size(), 2u);
    // The large bitmap lost its two top levels to the budget, as the loader would drop them.
    EXPECT_EQ(textures[0]->getDesc().width, 16u);
    // Two records make a budget of about 5461 bytes. Without its top level the large bitmap takes
    // 5460, and with the small one's 85 that is 5545, still too much. Without two levels the sum
    // is 1364 + 85 = 1449. The levels left are 16, 8, 4, 2 and 1 wide.
    EXPECT_EQ(textures[0]->getDesc().mipLevels, 5u);
    const auto large = texture_test::readSubresources(r->device(), textures[0].get());
    for (std::uint32_t m = 0; m < 5; ++m) EXPECT_EQ(large[m], level(source[0], m + 2)) << m;
    EXPECT_EQ(texture_test::readSubresources(r->device(), textures[1].get())[0], level(source[1], 0));
    // The dropped levels are 64 * 64 * 4 = 16384 and 32 * 32 * 4 = 4096 bytes, which leaves the
    // 1449 bytes reported. Only the large bitmap counts as reduced.
    EXPECT_EQ(log.last("REFLECTION BITMAPS payloads "),
              "REFLECTION BITMAPS payloads bitmaps=2 bytes=" +
                  std::to_string(source[0].payload.size() - 16384 - 4096 + source[1].payload.size()) +
                  " reduced=1 budget_mb=0 floor=16");
    EXPECT_EQ(log.count("REFLECTION BITMAPS uploaded=2 "), 1u);

    // A file that no longer matches leaves the bitmaps without payload, said once.
    fs::remove(folder / "reflection-bitmaps.bin");
    r->resetCommandList();
    // The asset still carries sizes alone, so this second call goes to the file again and now
    // fails to open it. The textures of the first call must not survive that.
    r->serveReflectionBitmaps(*asset);
    r->submitAndWait();
    EXPECT_TRUE(r->textures().reflectionBitmaps.empty());
    EXPECT_EQ(log.count("REFLECTION BITMAPS payloads unavailable (texture_bc: cannot open "), 1u);
}
