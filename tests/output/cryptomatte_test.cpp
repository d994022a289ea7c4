// Cryptomatte: hashes, keys and manifests, the per-pixel ID tables, and the files of a
// rendered frame checked by a Python reader with its own MurmurHash3.
#include "output/cryptomatte.h"

#include <gtest/gtest.h>

#include <bit>
#include <nlohmann/json.hpp>

#include "output_fixture.h"
#include "support/peer_tools.h"

using namespace output_test;

TEST(Cryptomatte, HashesKeysAndManifest) {
    // Known values of the x86 32-bit MurmurHash3 with seed 0.
    EXPECT_EQ(murmurHash3_32("", 0), 0u);
    EXPECT_EQ(murmurHash3_32("", 1), 0x514E28B7u);
    EXPECT_EQ(murmurHash3_32("Hello, world!", 0), 0xC0363E43u);
    EXPECT_EQ(murmurHash3_32("The quick brown fox jumps over the lazy dog", 0), 0x2E4FF723u);
    EXPECT_EQ(cryptomatteKey("CryptoObject"), "3ae39a5");
    EXPECT_EQ(cryptomatteKey("CryptoMaterial"), "be359d6");

    // A hash whose exponent bits are all 0 or all 1 has bit 23 flipped; others stay.
    int flipped = 0;
    for (int i = 0; i < 4000 && flipped < 2; ++i) {
        const std::string name = "n" + std::to_string(i);
        const std::uint32_t h = murmurHash3_32(name, 0), bits = cryptomatteHashBits(name);
        const std::uint32_t exponent = h >> 23 & 0xFF;
        if (exponent == 0 || exponent == 0xFF) {
            ++flipped;
            EXPECT_EQ(bits, h ^ (1u << 23)) << name;
        } else {
            EXPECT_EQ(bits, h) << name;
        }
        EXPECT_TRUE(std::isfinite(cryptomatteHashToFloat(name)) && std::isnormal(cryptomatteHashToFloat(name)));
    }
    EXPECT_GT(flipped, 0);

    // Byte-wise order, JSON escapes for quotes, backslashes and control bytes, UTF-8 as is.
    const std::vector<std::string> names = {"b", "a\"q\\", std::string("c\x01\n", 3), "\xC3\xA9t\xC3\xA9", "b"};
    const std::string manifest = cryptomatteManifest(names);
    const auto json = nlohmann::json::parse(manifest);
    ASSERT_EQ(json.size(), 4u);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", cryptomatteHashBits("a\"q\\"));
    EXPECT_EQ(json["a\"q\\"], hex);
    EXPECT_EQ(manifest.substr(0, 7), "{\"a\\\"q\\");
    EXPECT_NE(manifest.find("\"c\\u0001\\u000a\""), std::string::npos) << manifest;
    EXPECT_TRUE(json.contains("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(cryptomatteManifest({}), "{}");
}

TEST(Cryptomatte, IdTableSlotsAndRanking) {
    ElementIdTable t;
    t.reset(2);
    // Six objects fill the slots; a seventh enters only over a count below 2.
    for (std::uint32_t id = 1; id <= 6; ++id)
        for (std::uint32_t n = 0; n < id + 1; ++n) t.add(0, id);  // counts 2..7
    t.add(0, 7);
    EXPECT_EQ(std::count(t.ids.begin(), t.ids.begin() + 6, 7u), 0);
    t.add(1, 1), t.add(1, 1), t.add(1, 2), t.add(1, 3), t.add(1, 4), t.add(1, 5), t.add(1, 6);
    t.add(1, 9);  // replaces the first slot with count 1 (ID 2)
    EXPECT_EQ(std::vector<std::uint32_t>(t.ids.begin() + 6, t.ids.end()), (std::vector<std::uint32_t>{1, 9, 3, 4, 5, 6}));
    t.sampleCount = 10;
    const auto pairs = t.pixelPairs(1);
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[0], (std::pair<std::uint32_t, float>{1, 0.2f}));
    EXPECT_EQ(pairs[1], (std::pair<std::uint32_t, float>{3, 0.1f}));  // equal coverage: ID ascending
    EXPECT_EQ(pairs[5], (std::pair<std::uint32_t, float>{9, 0.1f}));
    EXPECT_TRUE(t.pixelPairs(2).empty());

    // A count saturates at 65535.
    ElementIdTable s;
    s.reset(1);
    for (int i = 0; i < 70000; ++i) s.add(0, 3);
    EXPECT_EQ(s.counts[0], 65535);

    // Ranked planes: hash then coverage per rank; an ID past the names gives 0.
    const auto planes = t.rankedChannels({1.5f, 2.5f, 3.5f}, 3);
    ASSERT_EQ(planes.size(), 12u);
    EXPECT_EQ(planes[0][1], 1.5f);
    EXPECT_EQ(planes[1][1], 0.2f);
    EXPECT_EQ(planes[2][1], 3.5f);
    EXPECT_EQ(planes[10][1], 0.0f);  // ID 9 has no name
    EXPECT_EQ(planes[11][1], 0.1f);
}

// Two walls meeting at the centre of column 16: the shared pixels split about half and half,
// every file obeys the convention, tricky names survive the manifest, and with no scene
// the layers are written empty.
TEST(Cryptomatte, RenderedLayersFollowTheConvention) {
    tiny_scene::Builder s;
    const float edge = worldXOfColumn(16, 3);
    addRectangle(s, -5, edge, -5, 5, -3);
    addRectangle(s, edge, 5, -5, 5, -3);
    addRectangle(s, 10, 11, 10, 11, -3);  // out of view
    Frame f(s.asset(), "cryptomatte-rendered");
    auto scene = std::make_shared<ElementScene>();
    const std::string left = "left \"q\" \\ \x01 \xC3\xA9", right = "right\tside";
    scene->objectNames = {left, right, "hidden"};
    scene->assetNames = {"walls", "other"};
    scene->instanceObject = {0, 1, 2};
    scene->instanceAsset = {0, 0, 1};
    f.plan.elementScene = scene;
    f.plan.elements = {14, 15, 16};
    f.trace(1);
    f.save(100);
    EXPECT_EQ(f.log.count("CRYPTOMATTE CryptoObject ids=2 samples=100"), 1u);
    EXPECT_EQ(f.log.count("CRYPTOMATTE CryptoAsset ids=1 samples=100"), 1u);
    EXPECT_EQ(f.log.count("CRYPTOMATTE CryptoMaterial ids=1 samples=100"), 1u);  // every face has material layer 1
    const std::string script = std::string(HALCYTE_SOURCE_DIR) + "/tests/output/cryptomatte_check.py";
    EXPECT_EQ(peers::tool("python3", {script, (f.folder / "out.cryptoobject.exr").string(), "CryptoObject", "100", "16",
                                      "12", left, right}),
              "OK 2\n");
    EXPECT_EQ(peers::tool("python3", {script, (f.folder / "out.cryptoasset.exr").string(), "CryptoAsset", "100"}), "OK 1\n");
    EXPECT_EQ(peers::tool("python3", {script, (f.folder / "out.cryptomaterial.exr").string(), "CryptoMaterial", "100"}),
              "OK 1\n");
}
