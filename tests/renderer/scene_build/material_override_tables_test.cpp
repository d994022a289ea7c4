// The table work of material overrides: the whole-list check, parameter words with
// colour-correction entries, water records and keys, the emission mix, and the coat and
// rough-glass lobes on records of their own.
#include "renderer/scene_build/material_override_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "renderer/scene_build/coat_fit.h"
#include "support/peer_tools.h"

namespace {

std::uint32_t w(float f) { return std::bit_cast<std::uint32_t>(f); }
float f(std::uint32_t w) { return std::bit_cast<float>(w); }

MaterialOverride on(std::uint32_t layer) {
    MaterialOverride o;
    o.layer = layer;
    return o;
}

bool refused(const std::vector<MaterialOverride>& list, std::uint32_t layers = 4) {
    try {
        checkMaterialOverrides(list, layers);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid material override");
        return true;
    }
    return false;
}

}  // namespace

TEST(MaterialOverrideTables, EveryBadValueIsRefusedBeforeAnyTable) {
    EXPECT_FALSE(refused({on(1), on(3)}));
    EXPECT_TRUE(refused({on(0)}));
    EXPECT_TRUE(refused({on(4)}));
    EXPECT_TRUE(refused({on(2), on(1), on(2)}));
    // One bad field per row; a good value at each range's edge passes.
    const std::vector<std::pair<std::function<void(MaterialOverride&)>, bool>> cases = {
        {[](auto& o) { o.tint = 0x1000000; }, true},          {[](auto& o) { o.tint = 0xFFFFFF; }, false},
        {[](auto& o) { o.roughness = 0.039f; }, true},        {[](auto& o) { o.roughness = NAN; }, true},
        {[](auto& o) { o.normalStrength = 10.5f; }, true},    {[](auto& o) { o.ior = 100.0f; }, false},
        {[](auto& o) { o.ior = 0.99f; }, true},               {[](auto& o) { o.baseColor = Vec3f{0, 1.01f, 0}; }, true},
        {[](auto& o) { o.emissionIntensity = INFINITY; }, true}, {[](auto& o) { o.opacity = -0.01f; }, true},
        {[](auto& o) { o.waveSize = 0.0f; }, true},           {[](auto& o) { o.windDirection = -360.0f; }, false},
        {[](auto& o) { o.waterClarity = 1001.0f; }, true},    {[](auto& o) { o.waterType = MaterialWaterType(5); }, true},
        {[](auto& o) { o.uvTilingU = 0.0f; }, true},          {[](auto& o) { o.uvOffsetV = 1000.5f; }, true},
        {[](auto& o) { o.uvRotation = 361.0f; }, true},       {[](auto& o) { o.baseCC = MaterialColorCorrection{}; }, false},
        {[](auto& o) { o.baseCC = MaterialColorCorrection{}; o.baseCC->gamma = 0.05f; }, true},
        {[](auto& o) { o.baseCC = MaterialColorCorrection{}; o.baseCC->hue = 181.0f; }, true},
        {[](auto& o) { o.caustics = 100.0f; }, false},        {[](auto& o) { o.coatAmount = 1.5f; }, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        MaterialOverride o = on(2);
        cases[i].first(o);
        EXPECT_EQ(refused({on(1), o}), cases[i].second) << "case " << i;
    }
}

TEST(MaterialOverrideTables, ParametersTintRoughnessAndCorrectionEntries) {
    // Three layers; word 2 of layer 2 is a normal strength of 2.
    const std::vector<std::uint32_t> host{0, 0, 0, 0, 0, 7, w(1.0f), w(0.5f), 0, 9, w(2.0f), w(0.5f)};
    MaterialOverride plain = on(1);  // tint none: bit 3 clear, word 1 kept
    MaterialOverride tinted = on(2);
    tinted.tint = 0x102030;
    tinted.normalStrength = 1.5f;
    tinted.overrideRoughness = true;
    tinted.roughness = 0.2f;
    tinted.baseCC = MaterialColorCorrection{};  // identity, no base colour: no entry
    std::vector<std::uint32_t> p = buildOverrideParameters(std::vector{plain, tinted}, host, {});
    ASSERT_EQ(p.size(), host.size());
    EXPECT_EQ(p[4], 0u);
    EXPECT_EQ(p[5], 7u);
    EXPECT_EQ(p[8], 1u << 3 | 1u << 2 | 1u << 15);  // bit 15: the roughness stands over a record's
    EXPECT_EQ(p[9], 0x102030u);
    EXPECT_EQ(f(p[10]), 3.0f);
    EXPECT_EQ(f(p[11]), 0.2f);

    // A base colour on layer 1 appends an entry that keeps the tint word it replaced. On
    // layer 2 the override's own identity correction wins over the live one: no entry.
    plain.baseColor = Vec3f{0.1f, 0.2f, 0.3f};
    MaterialColorCorrection live;
    live.brightness = 50;
    live.gamma = 2.0f;
    live.tint = Vec3f{0, 1, 0};
    p = buildOverrideParameters(std::vector{plain, tinted}, host, {{2, live}, {0, live}, {7, live}});
    ASSERT_EQ(p.size(), host.size() + 12);
    EXPECT_EQ(p[4], 1u << 9);
    EXPECT_EQ(p[5], 3u);  // index in 16-byte units
    EXPECT_EQ(p[12], 1u);  // base colour given, correction identity
    EXPECT_EQ(f(p[12 + 9]), 0.2f);
    EXPECT_EQ(p[12 + 11], 7u);
    EXPECT_EQ(p[9], 0x102030u);
    // Without its own correction, layer 2 takes the live one, after layer 1's entry.
    tinted.baseCC.reset();
    p = buildOverrideParameters(std::vector{plain, tinted}, host, {{2, live}});
    ASSERT_EQ(p.size(), host.size() + 24);
    EXPECT_EQ(p[9], 6u);
    EXPECT_EQ(p[24], 8u | 16u);
    EXPECT_EQ(f(p[24 + 4]), 120.0f);  // hue of the tint colour
    EXPECT_EQ(f(p[24 + 5]), 0.5f);
    EXPECT_EQ(f(p[24 + 7]), 0.5f);
    EXPECT_EQ(p[24 + 11], 0x102030u);
}

TEST(MaterialOverrideTables, WaterKeysEqualZlibCrc) {
    const std::vector<std::string> names{"Pool water", "Wasser \xC3\xBC", "\xF0\x9F\x8C\x8A sea", "a"};
    std::vector<std::string> args;
    for (const std::string& n : names) args.push_back(n);
    const std::string out = peers::python(R"(
import sys, zlib
for name in sys.argv[1:]:
    units = name.encode("utf-16-le")
    text = bytes(units[i] if units[i + 1] == 0 and units[i] < 128 else 63 for i in range(0, len(units), 2))
    print(zlib.crc32(text))
)",
                                          args);
    std::istringstream in(out);
    for (const std::string& n : names) {
        std::uint32_t expected = 0;
        in >> expected;
        EXPECT_EQ(waterNameKey(n, 9), expected) << n;
    }
    EXPECT_EQ(waterNameKey("", 9), 9u);
}

TEST(MaterialOverrideTables, WaterRecordOnAndOff) {
    // Layer 1 is glass without a record.
    std::vector<std::uint32_t> words(2 * 28, 0);
    words[28 + 1] = w(0.9f);
    words[28 + 24] = 3;  // lobe kind 3
    const std::uint32_t result = buildWaterRecord(words, 1, 2, 2, 0x80000005u, 52, false, nullptr);
    EXPECT_EQ(result, 0x101u);
    ASSERT_EQ(words.size(), 56u + 192);
    EXPECT_EQ(words[28 + 24], 14u << 10 | 3);
    EXPECT_EQ(f(words[28]), 1.333f);
    EXPECT_EQ(f(words[28 + 23]), 1.333f);
    EXPECT_EQ(words[28 + 19], 1u);
    const std::uint32_t* r = &words[56];
    EXPECT_EQ(r[0], 1u << 21);
    const float type2[] = {0.04f, 0.8f, 0.02f, 0.0f, 20 * static_cast<float>(M_PI) / 180, 0.8f, 0.9f};
    for (int k = 0; k < 7; ++k) EXPECT_FLOAT_EQ(f(r[176 + k]), type2[k]) << k;
    EXPECT_EQ(r[183], 0x00800005u);
    EXPECT_EQ(f(r[184]), 0.08f);
    EXPECT_EQ(f(r[187]), 0.5f);
    EXPECT_EQ(f(r[188]), 1.6f);
    // Type 0 later takes it off: a new record without bit 21 and a zero block.
    EXPECT_EQ(buildWaterRecord(words, 1, 2, 0, 5, 192, false, nullptr), 1u);
    const std::uint32_t* off = &words[(words[28 + 24] >> 10) * 4];
    EXPECT_EQ(off[0], 0u);
    for (int k = 176; k < 192; ++k) EXPECT_EQ(off[k], 0u);
    EXPECT_EQ(words[28 + 19], 0u);
    // Refusals change nothing.
    const std::vector<std::uint32_t> before = words;
    EXPECT_EQ(buildWaterRecord(words, 0, 2, 1, 5, 52, false, nullptr), 0u);
    EXPECT_EQ(buildWaterRecord(words, 1, 2, 5, 5, 52, false, nullptr), 0u);
    EXPECT_EQ(buildWaterRecord(words, 1, 1, 1, 5, 52, false, nullptr), 0u);
    EXPECT_EQ(words, before);
}

TEST(MaterialOverrideTables, EmissionMix) {
    // Layer 1 a light-mix row (flag bit 6), layer 2 a plain emitter, layer 3 not emissive.
    std::vector<std::uint32_t> words(4 * 28, 0);
    for (int layer = 1; layer <= 3; ++layer)
        for (int k = 0; k < 3; ++k) words[layer * 28 + 4 + k] = w(2.0f);
    words[28 + 7] = 1u << 6 | 1;
    words[56 + 7] = 1;
    std::map<std::uint32_t, EmissionMixEntry> mix{{0, {{0.5f, 1, 1}, 1}}, {1, {{1, 0.5f, 1}, 1}},
                                                  {0x10000, {{1, 1, 1}, 0.0f}}};
    applyEmissionMix(mix, words, 4);
    EXPECT_EQ(f(words[28 + 4]), 1.0f);
    EXPECT_EQ(f(words[28 + 5]), 1.0f);
    EXPECT_EQ(f(words[28 + 6]), 2.0f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f(words[56 + 4 + k]), 0.0f);  // intensity 0: black
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f(words[84 + 4 + k]), 2.0f);
    // A group colour keeps the luminance times the intensity.
    const auto c = mixEmissionGroup({{0x10000, {{1, 0, 0}, 2.0f}}}, 5, {1, 1, 1});
    EXPECT_NEAR(0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2], 2.0f, 1e-5);
    EXPECT_EQ(c[1], 0.0f);
}

TEST(MaterialOverrideTables, RowsTakeIorColoursEmissionWaterAndRoughGlass) {
    // Layer 1 glass with lobe kind 3, layer 2 an emissive row, layer 3 opaque with source reflection.
    std::vector<std::uint32_t> words(4 * 28, 0);
    words[28 + 24] = 3;
    for (int k = 0; k < 3; ++k) words[56 + 4 + k] = w(k == 0 ? 4.0f : 2.0f);
    words[56 + 7] = 1;
    words[84 + 24] = 1;
    OverrideRowContext context{4, 0, [](std::uint32_t layer) { return layer == 1; }, {}};
    MaterialOverride glass = on(1), emitter = on(2), opaque = on(3);
    glass.ior = 1.2f;
    glass.refraction = Vec3f{0.1f, 0.2f, 0.3f};
    glass.waterType = MaterialWaterType::Pond;
    glass.waveSize = 2.0f;
    glass.waterClarity = 4.0f;
    glass.refractionGlossiness = 0.7f;
    emitter.emissionIntensity = 8.0f;  // keeps its colour direction
    emitter.refraction = Vec3f{1, 1, 1};  // not glass: ignored
    opaque.reflection = Vec3f{0.5f, 0.5f, 0.5f};
    opaque.ior = 2.0f;
    EXPECT_TRUE(applyOverrideRows(std::vector{opaque, emitter, glass}, words, context));
    // The water record sets IOR 1.333 first; the override's IOR then wins, in words 0 and 23.
    EXPECT_EQ(f(words[28]), 1.2f);
    EXPECT_EQ(f(words[28 + 23]), 1.2f);
    EXPECT_EQ(f(words[28 + 2]), 0.2f);
    const std::uint32_t* r = &words[(words[28 + 24] >> 10) * 4];
    EXPECT_EQ(r[0] & (1u << 21 | 1u << 4), 1u << 21 | 1u << 4);
    EXPECT_FLOAT_EQ(f(r[177]), 1.6f);
    EXPECT_FLOAT_EQ(f(r[188]), 0.4f);
    EXPECT_FLOAT_EQ(f(r[15]), 0.3f);
    EXPECT_EQ(f(words[56 + 4]), 8.0f);
    EXPECT_EQ(f(words[56 + 5]), 4.0f);
    EXPECT_EQ(f(words[56 + 1]), 0.0f);
    EXPECT_EQ(f(words[84 + 21]), 0.5f);
    EXPECT_EQ(f(words[84]), 2.0f);
    EXPECT_EQ(f(words[84 + 23]), 0.0f);  // lobe kind 1
    // Rough glass of glossiness 0.9995 on a layer without a record adds none.
    std::vector<std::uint32_t> plain(2 * 28, 0);
    MaterialOverride smooth = on(1);
    smooth.refractionGlossiness = 0.9995f;
    EXPECT_FALSE(applyOverrideRows(std::vector{smooth}, plain, {2, 0, [](std::uint32_t) { return true; }, {}}));
    EXPECT_EQ(plain.size(), 56u);
}

// A coat takes the words an override writes on a record of its own, or the record's own coat
// where the record has base, specular or coat values; it never changes another layer's record.
TEST(MaterialOverrideTables, CoatsGoToTheirLayersRecord) {
    // Layers 1-4: 1 without a record; 2 a record with an override coat; 3 a record with base
    // values; 4 sharing layer 2's record (as a viewer material based on it does).
    const std::uint32_t rows = 5 * 28, second = rows / 4, third = second + 13;
    std::vector<std::uint32_t> words(rows + 2 * 52, 0);
    words[2 * 28 + 24] = second << 10;
    words[4 * 28 + 24] = second << 10 | 1;
    words[3 * 28 + 24] = third << 10;
    std::uint32_t* coated = &words[4 * second];
    coated[0] = 1u << 6;
    coated[2] = w(0.4f), coated[7] = w(1.45f), coated[8] = w(0.9f);
    std::uint32_t* base = &words[4 * third];
    base[0] = 0x1;
    base[1] = w(0.2f), base[2] = w(0.3f), base[3] = w(0.4f);
    const std::vector<std::uint32_t> before = words;
    const OverrideRowContext context{5, 0, [](std::uint32_t) { return false; }, {}};
    auto fitOf = [](float roughness, float ior) { return coatLobeFit(roughness, ior); };

    // Coat amount 0 on a layer without a record adds none; 0.5 adds one with index 1.6 and white.
    {
        std::vector<std::uint32_t> t = before;
        MaterialOverride none = on(1);
        none.coatAmount = 0.0f;
        applyOverrideRows(std::vector{none}, t, context);
        EXPECT_EQ(t, before);
        MaterialOverride half = on(1);
        half.coatAmount = 0.5f;
        applyOverrideRows(std::vector{half}, t, context);
        ASSERT_EQ(t.size(), before.size() + 52);
        const std::uint32_t index = t[28 + 24] >> 10;
        EXPECT_EQ(index * 4, before.size());
        const std::uint32_t* r = &t[4 * index];
        EXPECT_EQ(r[0], 1u << 6);
        EXPECT_EQ(f(r[2]), 0.5f);
        EXPECT_EQ(f(r[7]), 1.6f);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f(r[8 + k]), 1.0f);
        EXPECT_EQ(f(r[11]), 0.0f);
        const auto fit = fitOf(0.0f, 1.6f);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f(r[20 + k]), fit[k]);
    }
    // Glossiness alone keeps the record's weight; amount 0 takes the coat off. Layer 2's
    // record is shared with layer 4, so layer 2 gets a copy and layer 4 keeps the original.
    {
        std::vector<std::uint32_t> t = before;
        MaterialOverride glossy = on(2);
        glossy.coatGlossiness = 0.7f;
        applyOverrideRows(std::vector{glossy}, t, context);
        const std::uint32_t index = t[2 * 28 + 24] >> 10;
        ASSERT_NE(index, second);
        EXPECT_EQ(t[4 * 28 + 24], before[4 * 28 + 24]);
        for (std::size_t k = rows; k < before.size(); ++k) EXPECT_EQ(t[k], before[k]) << "word " << k;
        const std::uint32_t* r = &t[4 * index];
        EXPECT_EQ(f(r[2]), 0.4f);
        EXPECT_EQ(f(r[7]), 1.45f);
        EXPECT_EQ(f(r[8]), 0.9f);  // a colour is kept
        EXPECT_EQ(f(r[11]), std::clamp(1.0f - 0.7f, 0.0f, 1.0f));
        const auto fit = fitOf(f(r[11]), 1.45f);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f(r[20 + k]), fit[k]);
        MaterialOverride off = on(2);
        off.coatAmount = 0.0f;
        applyOverrideRows(std::vector{off}, t, context);
        const std::uint32_t* again = &t[4 * (t[2 * 28 + 24] >> 10)];
        EXPECT_EQ(again[0] & (1u << 6), 0u);
        EXPECT_EQ(again[2], 0u);
    }
    // A record with base values takes the coat into its own coat words; words 1-10 stay.
    {
        std::vector<std::uint32_t> t = before;
        MaterialOverride coat = on(3);
        coat.coatAmount = 1.0f;
        coat.coatGlossiness = 0.25f;
        applyOverrideRows(std::vector{coat}, t, context);
        ASSERT_EQ(t.size(), before.size());
        const std::uint32_t* r = &t[4 * third];
        EXPECT_EQ(r[0], 0x1u | 0x4u);
        for (int k = 1; k <= 10; ++k) EXPECT_EQ(r[k], base[k]) << "word " << k;
        EXPECT_EQ(f(r[12]), 1.0f);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f(r[13 + k]), 1.0f);
        EXPECT_EQ(f(r[16]), 0.75f);
        EXPECT_EQ(f(r[17]), 1.6f);
        for (int k = 20; k < 24; ++k) EXPECT_EQ(r[k], 0u);
    }
}

// A metalness override is the layer's partial metalness (record flag 0x800, word 58) on a
// record of at least 64 words: a new one, the layer's own when long enough, or a copy of a
// shorter one with its words; glass takes none. The kernels then make that share a conductor.
TEST(MaterialOverrideTables, MetalnessGoesToTheLayersRecordAsItsPartialMetalness) {
    // Layers 1-3: 1 without a record, 2 with a 52-word base record, 3 glass.
    const std::uint32_t rows = 4 * 28, second = rows / 4;
    std::vector<std::uint32_t> words(rows + 52, 0);
    words[2 * 28 + 24] = second << 10 | 0x11u;
    std::uint32_t* base = &words[4 * second];
    base[0] = 0x1;
    base[1] = w(0.2f), base[4] = w(0.3f), base[5] = w(0.9f), base[51] = 7;
    const std::vector<std::uint32_t> before = words;
    const OverrideRowContext context{4, 52, [](std::uint32_t layer) { return layer == 3; }, {}};
    std::vector<MaterialOverride> list{on(1), on(2), on(3)};
    list[0].metalness = 0.3f, list[1].metalness = 0.0f, list[2].metalness = 0.5f;
    applyOverrideRows(list, words, context);

    ASSERT_EQ(words.size(), before.size() + 2 * 64);
    const std::uint32_t one = words[28 + 24] >> 10, two = words[2 * 28 + 24] >> 10;
    EXPECT_EQ(one * 4, before.size());
    EXPECT_EQ(two * 4, before.size() + 64);
    EXPECT_EQ(words[2 * 28 + 24] & 0x3FFu, 0x11u);
    EXPECT_EQ(words[4 * one], 1u << 11);
    EXPECT_EQ(f(words[4 * one + 58]), 0.3f);
    // The copy keeps every word of the short record and adds the partial metalness, 0 here,
    // which stands over the record's metalness of 0.9; the original stays as it was.
    for (int k = 1; k < 52; ++k) EXPECT_EQ(words[4 * two + k], base[k]) << "word " << k;
    EXPECT_EQ(words[4 * two], 0x1u | 1u << 11);
    EXPECT_EQ(f(words[4 * two + 58]), 0.0f);
    EXPECT_TRUE(std::equal(before.begin() + rows, before.end(), words.begin() + rows));
    EXPECT_EQ(words[3 * 28 + 24], 0u);

    // A layer whose record is long enough takes the metalness in place.
    std::vector<std::uint32_t> again = before;
    again.resize(rows + 64, 0);
    const OverrideRowContext live{4, 64, [](std::uint32_t) { return false; }, {}};
    applyOverrideRows(std::vector{list[1]}, again, live);
    ASSERT_EQ(again.size(), rows + 64u);
    EXPECT_EQ(again[4 * second], 0x1u | 1u << 11);
}

TEST(MaterialOverrideTables, OpacityBetweenZeroAndOneGoesToTheLayersRecord) {
    // Layers 1-5: opaque without a record, one with a 52-word base record, glass, an emissive
    // row, and one given both a metalness and an opacity. Opacity 0 and 1 leave the records
    // alone (the live effects hide a layer at 0).
    const std::uint32_t rows = 6 * 28, second = rows / 4;
    struct Case {
        std::uint32_t layer;
        float opacity;
        bool written;
    };
    const Case cases[] = {{1, 0.3f, true}, {1, 0.7f, true}, {1, 0.0f, false}, {1, 1.0f, false},
                          {2, 0.3f, true}, {3, 0.3f, false}, {4, 0.3f, false}, {5, 0.7f, true}};
    for (const Case& c : cases) {
        std::vector<std::uint32_t> words(rows + 52, 0);
        words[2 * 28 + 24] = second << 10 | 0x11u;
        words[4 * second] = 0x1;
        words[4 * second + 4] = w(0.3f);
        words[4 * 28 + 7] = 1;
        const std::vector<std::uint32_t> before = words;
        const OverrideRowContext context{6, 52, [](std::uint32_t layer) { return layer == 3; }, {}};
        std::vector<MaterialOverride> list{on(c.layer)};
        list[0].opacity = c.opacity;
        if (c.layer == 5) list[0].metalness = 0.4f;
        applyOverrideRows(list, words, context);
        const std::uint32_t record = words[c.layer * 28 + 24] >> 10;
        if (!c.written) {
            EXPECT_EQ(words, before) << c.layer << " " << c.opacity;
            continue;
        }
        // One 64-word record of the layer's own, after the tables, with flag 0x400 and word 59.
        ASSERT_EQ(words.size(), before.size() + 64) << c.layer << " " << c.opacity;
        EXPECT_EQ(record * 4, before.size());
        EXPECT_TRUE(words[4 * record] & (1u << 10));
        EXPECT_EQ(f(words[4 * record + 59]), c.opacity);
        if (c.layer == 2) {
            EXPECT_EQ(words[4 * record + 4], w(0.3f));  // the short record's words copied
        }
        if (c.layer == 5) {
            EXPECT_TRUE(words[4 * record] & (1u << 11));
            EXPECT_EQ(f(words[4 * record + 58]), 0.4f);
        }
    }
}

// The coat fit: the three fixed entries at their knots, bilinear between knots and samples,
// and its arguments kept to their ranges.
TEST(MaterialOverrideTables, CoatFitInterpolatesItsTable) {
    const std::array<float, 4> first = coatLobeFit(0.0f, 1.1f), second = coatLobeFit(0.05f, 1.1f), last = coatLobeFit(0.0f, 3.0f);
    EXPECT_EQ(first, (std::array<float, 4>{-0.0208f, 0.2238f, -1.1448f, 1.8115f}));
    EXPECT_EQ(second, (std::array<float, 4>{-0.0202f, 0.2183f, -1.1207f, 1.7855f}));
    EXPECT_EQ(last, (std::array<float, 4>{0.2353f, 0.1457f, -0.6159f, 1.1382f}));
    EXPECT_EQ(coatLobeFit(-1.0f, 0.5f), first);
    EXPECT_EQ(coatLobeFit(0.0f, 7.0f), last);
    EXPECT_EQ(coatLobeFit(NAN, NAN), first);
    const auto& T = coat_fit::kTable;
    EXPECT_EQ(coatLobeFit(1.0f, 3.0f)[2], T[7][20][2]);
    const std::array<float, 4> mid = coatLobeFit(0.325f, 1.525f);  // between samples 6, 7 and knots 1.45, 1.6
    for (int k = 0; k < 4; ++k) {
        const float a = T[2][6][k] + (T[2][7][k] - T[2][6][k]) * 0.5f, b = T[3][6][k] + (T[3][7][k] - T[3][6][k]) * 0.5f;
        EXPECT_NEAR(mid[k], a + (b - a) * 0.5f, 1e-6f);
    }
}
