/*
 * Checks the lighting settings block, a fixed array of float words addressed by index, together
 * with the table that gives each word its key, label, kind, range and default. Some words are not
 * plain numbers: one packs two half floats and another packs flags with a step, so the tests cover
 * encoding and decoding as a pair. Further tests cover the word lists that copyEnvironment,
 * copyLook and copyPost carry over, and equality, which compares bits and not float values.
 */
#include "app/records/lighting_settings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace {

// Every word whose default is not 0; all other words default to 0.
const std::map<int, float> kNonZeroDefaults = {
    {1, 1.0f}, {3, 1.0f}, {4, 216.1f}, {5, 53.7f}, {6, 0.266f}, {7, 1.0f}, {8, 1.0f}, {9, 5500.0f},
    {10, 45.0f}, {11, 1.0f}, {12, 1.0f}, {13, 1.0f}, {14, 1.0f}, {15, 3.0f}, {17, 1.0f}, {18, 0.18f},
    {19, 0.18f}, {20, 0.18f}, {22, 1.0f}, {25, 6500.0f}, {29, 2.5f}, {30, 0.2f}, {32, 0.5f}, {33, 0.6f},
    {34, 0.8f}, {37, 0.07f}, {38, 1.0f}, {39, 3.0f}, {41, 0.5f}, {42, 2.0f}, {43, 4.0f}, {44, 45.0f},
    {45, 0.95f}, {46, 4.0f}, {48, 5.6f}, {49, 10.0f}, {78, 1.0f}, {79, 0.35f}, {80, 2.0f}, {82, 0.5f},
    {83, 1500.0f}, {84, 1100.0f}, {85, 2.0f}, {86, 1.0f}, {87, 0.5f}, {89, 90.0f}, {94, 1.0f}, {99, 1.0f},
    {109, 50.0f}, {110, 1.0f}, {111, 1.0f}, {112, 1.0f}, {114, 100.0f}, {117, 1.0f}, {118, 1.0f},
    {126, 60000.0f}, {127, 6000.0f}, {128, 1.0f}, {131, 5.0f}, {169, 2.0f}, {170, 6.0f}, {171, 0.35f},
    {172, 1.0f}, {176, 8.0f}, {177, 0.15f}, {178, 0.8f}, {179, 0.02f}, {181, 1.0f}, {182, 1.0f},
    {185, 1.0f}, {186, 1.0f}, {188, 1.0f}, {189, 1.0f}};

// Comparing bits tells -0 from 0 and lets a NaN match itself, neither of which a float comparison
// does.
std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(LightingSettings, DefaultBlockMatchesGoldenDefaultsWordForWord) {
    const LightingSettings settings;
    for (int w = 0; w < lighting::kWordCount; ++w) {
        // A word missing from the map is expected to be 0, so a new non-zero default must be added
        // to the map as well.
        auto it = kNonZeroDefaults.find(w);
        const float expected = it == kNonZeroDefaults.end() ? 0.0f : it->second;
        EXPECT_EQ(bitsOf(settings[w]), bitsOf(expected)) << "word " << w;
    }
    // The loop works by index only; these lines tie a few names to their places, such as
    // sunAzimuth to word 4.
    EXPECT_EQ(settings[lighting::word::sunAzimuth], 216.1f);
    EXPECT_EQ(settings[lighting::word::skyModel], 5.0f);
    EXPECT_EQ(settings[lighting::word::watermarkPosition], 8.0f);
    EXPECT_EQ(bitsOf(settings[lighting::word::domeFiniteCentre]), 0u);
}

TEST(LightingSettings, TableNamesLabelsAndRangesAreConsistent) {
    struct Case { int index; std::string_view key; std::string_view label; };
    const Case cases[] = {
        {0, "exposure", "Exposure"},           {1, "environmentIntensity", "Sky intensity"},
        {9, "temperature", "Sun temperature"}, {12, "normalMapStrength", "Bump strength"},
        {19, "backgroundGreen", "Background color"}, {31, "physicalSunSky", "Physical sun & sky"},
        {93, "cloudTime", "Setting"},          {94, "cloudShadows", "Cloud shadows"},
        {95, "domeFiniteCentre", "Finite dome center"}, {129, "giEnvironmentScale", "Setting"},
        {169, "glareMode", "Glare type"},      {170, "glareBlades", "Aperture blades"},
        {259, "horizontalTilt", "Horizontal tilt"}, {262, "sunDiscInvisible", "Invisible sun disc"},
    };
    // Key and index must map to each other both ways. Words 93 and 129 have no label of their own
    // and share "Setting" with an invalid index such as -1.
    for (const Case& c : cases) {
        EXPECT_EQ(lighting::kWords[c.index].key, c.key);
        EXPECT_EQ(lighting::wordLabel(c.index), c.label) << c.index;
        EXPECT_EQ(lighting::wordIndex(c.key), c.index);
    }
    EXPECT_EQ(lighting::wordLabel(-1), "Setting");
    EXPECT_EQ(lighting::wordLabel(263), "Setting");
    EXPECT_EQ(lighting::wordIndex("noSuchWord"), -1);

    std::set<std::string_view> keys;
    for (const auto& info : lighting::kWords) {
        // insert reports false when the key is already there, which would make a lookup by key
        // ambiguous.
        EXPECT_TRUE(keys.insert(info.key).second) << info.key;
        // A HalfPair word holds two packed numbers, so its value as one float says nothing about
        // the range.
        if (info.hasRange() && info.kind != lighting::WordKind::HalfPair) {
            EXPECT_LE(info.minimum, info.defaultValue) << info.key;
            EXPECT_GE(info.maximum, info.defaultValue) << info.key;
        }
    }
    // Spot checks of kinds, rounding and ranges.
    EXPECT_EQ(lighting::kWords[lighting::word::sunElevation].minimum, 1.0);
    EXPECT_EQ(lighting::kWords[lighting::word::glareFade].maximum, 0.999);
    EXPECT_EQ(lighting::kWords[lighting::word::backplateFlip].kind, lighting::WordKind::BitSet);
    EXPECT_TRUE(lighting::kWords[lighting::word::backplateFlip].rounded);
    EXPECT_FALSE(lighting::kWords[lighting::word::lutPath].hasRange());
    EXPECT_TRUE(lighting::kWords[lighting::word::cloudShadows].rounded);
    EXPECT_FALSE(lighting::kWords[lighting::word::bloomEnabled].rounded);

    struct RangeCase { int index; double value; double tolerance; bool within; };
    // The tolerance widens both ends: with a minimum of 1 and 1e-4 allowed, 0.99995 passes because
    // it is above 0.9999, but it fails with tolerance 0. NaN is outside every range tested, and a
    // word without a range accepts any number.
    const RangeCase ranges[] = {
        {lighting::word::sunElevation, 0.0, 1e-4, false},      {lighting::word::sunElevation, 0.99995, 1e-4, true},
        {lighting::word::sunElevation, 0.99995, 0.0, false},   {lighting::word::exposure, 16.0001, 1e-4, true},
        {lighting::word::exposure, std::nan(""), 1e-4, false}, {lighting::word::lutPath, 7.0, 0.0, true},
        {lighting::word::domeFiniteCentre, -60000.0, 0.0, true}, {263, 0.0, 0.0, false},
    };
    for (const RangeCase& r : ranges)
        EXPECT_EQ(lighting::withinRange(r.index, r.value, r.tolerance), r.within) << r.index << " " << r.value;
}

TEST(LightingSettings, HalfPackingOfDomeCentre) {
    struct Case { float x, y; std::uint16_t lowHalf, highHalf; float readX, readY; };
    // Halves between 512 and 1024 are 0.5 apart, so 1001.3 becomes 1001.5. Between 2048 and 4096
    // they are 2 apart: 2049 is a tie that goes to 2048, and 2051 a tie that goes to 2052. 65520
    // lies halfway between the largest finite half, 65504, and 65536, and rounds to infinity.
    const Case cases[] = {
        {1001.3f, -60000.0f, 0x63D3, 0xFB53, 1001.5f, -60000.0f},
        {60000.0f, 60000.0f, 0x7B53, 0x7B53, 60000.0f, 60000.0f},
        {0.0f, -0.0f, 0x0000, 0x8000, 0.0f, -0.0f},
        {1.0f, -2.5f, 0x3C00, 0xC100, 1.0f, -2.5f},
        {2049.0f, 2051.0f, 0x6800, 0x6802, 2048.0f, 2052.0f},  // ties go to even
        {70000.0f, 65520.0f, 0x7C00, 0x7C00, std::numeric_limits<float>::infinity(),
         std::numeric_limits<float>::infinity()},              // overflow
        {5.9604645e-8f, 2.9802322e-8f, 0x0001, 0x0000, 5.9604645e-8f, 0.0f},  // subnormal; tie to zero
    };
    for (const Case& c : cases) {
        const float word = lighting::packDomeCentre(c.x, c.y);
        // x sits in the low 16 bits and y in the high 16. The packed word means nothing as a
        // float, so it is taken apart by its bits.
        const std::uint32_t bits = bitsOf(word);
        EXPECT_EQ(bits & 0xFFFFu, c.lowHalf) << c.x;
        EXPECT_EQ(bits >> 16, c.highHalf) << c.y;
        const lighting::DomeCentre centre = lighting::unpackDomeCentre(word);
        // Bits again, so that a lost sign on -0 is noticed.
        EXPECT_EQ(bitsOf(centre.x), bitsOf(c.readX)) << c.x;
        EXPECT_EQ(bitsOf(centre.y), bitsOf(c.readY)) << c.y;
    }
    LightingSettings settings;
    lighting::setDomeCentre(settings, 1001.3f, -60000.0f);
    EXPECT_EQ(lighting::domeCentre(settings).x, 1001.5f);
    EXPECT_TRUE(std::isnan(lighting::floatFromHalf(lighting::halfFromFloat(std::nanf("")))));
}

TEST(LightingSettings, HalfConversionRoundTripsEveryFiniteHalf) {
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (std::uint32_t h = 0; h < 0x10000u; ++h) {
        const auto half = static_cast<std::uint16_t>(h);
        // Only NaNs are skipped, since their payload bits need not survive. The infinities 0x7C00
        // and 0xFC00 have an empty mantissa and are still checked.
        if ((half & 0x7C00u) == 0x7C00u && (half & 0x3FFu) != 0) continue;  // NaN payloads
        ASSERT_EQ(lighting::halfFromFloat(lighting::floatFromHalf(half)), half) << std::hex << h;
    }
}

TEST(LightingSettings, CloudShadowsPacking) {
    struct Case { float word; bool shadow, cover; int step; float factor; };
    // The word is shadow + 2 * cover + 4 * step, and the factor is 1 - step / 20. So 42 = 2 + 4 *
    // 10 means cover without shadow at step 10, factor 0.5, and 83 = 1 + 2 + 4 * 20 sets both
    // flags with factor 0.
    const Case cases[] = {
        {1.0f, true, false, 0, 1.0f},  // default: shadow the sun, keep it clear, step 0
        {0.0f, false, false, 0, 1.0f},
        {3.0f, true, true, 0, 1.0f},
        {42.0f, false, true, 10, 0.5f},
        {83.0f, true, true, 20, 0.0f},
    };
    for (const Case& c : cases) {
        const lighting::CloudShadows s = lighting::decodeCloudShadows(c.word);
        EXPECT_EQ(s.shadowSun, c.shadow) << c.word;
        EXPECT_EQ(s.coverSun, c.cover) << c.word;
        EXPECT_EQ(s.step, c.step) << c.word;
        EXPECT_FLOAT_EQ(s.factor(), c.factor) << c.word;
        EXPECT_EQ(lighting::packCloudShadows(s), c.word);
    }
}

TEST(LightingSettings, PhysicalExposure) {
    struct Case { float iso, shutter, fNumber, expected; };
    // Each field falls back on its own: an ISO of -5 is replaced while the given shutter and
    // f-number stay in use. Four times the ISO adds log2(4) = 2 to the result.
    const Case cases[] = {
        {100, 125, 8, -3.8131f},
        {0, 0, 0, -3.8131f},       // 100, 1/125 s and f/8 stand in for values not above 0
        {-5, 125, 8, -3.8131f},
        {400, 125, 8, -1.8131f},   // two stops more sensitive
        {100, 1000000, 128, -16.0f},  // limited to -16
        {409600, 1, 0.5f, 16.0f},  // limited to 16
    };
    for (const Case& c : cases) {
        LightingSettings s;
        s[lighting::word::physicalIso] = c.iso;
        s[lighting::word::physicalShutter] = c.shutter;
        s[lighting::word::physicalFNumber] = c.fNumber;
        // The expected values carry four decimals, so the tolerance is half of the last one.
        EXPECT_NEAR(lighting::physicalExposure(s), c.expected, 5e-5) << c.iso << " " << c.shutter << " " << c.fNumber;
    }
}

TEST(LightingSettings, FieldSetsCopyExactlyTheirWords) {
    // The sizes catch a word added to or dropped from a list by mistake. A deliberate change must
    // update them along with the sets below.
    EXPECT_EQ(lighting::kEnvironmentWords.size(), 71u);
    EXPECT_EQ(lighting::kLookWords.size(), 146u);
    EXPECT_EQ(lighting::kPostWords.size(), 142u);

    // A source that differs from the defaults in every word.
    LightingSettings source;
    // The index is part of the value, so a word copied to the wrong place shows up as well as one
    // not copied.
    for (int w = 0; w < lighting::kWordCount; ++w) source[w] = 1000.0f + static_cast<float>(w);

    const std::set<int> envLeftOut = {0, 8, 93, 129, 130, 260};
    const std::set<int> lookLeftOut = {173, 174, 175, 176, 177, 178, 179, 180, 184};

    LightingSettings env;
    lighting::copyEnvironment(source, env);
    LightingSettings look;
    lighting::copyLook(source, look);
    LightingSettings post;
    lighting::copyPost(source, post);
    const LightingSettings defaults;

    const std::set<int> envSet(lighting::kEnvironmentWords.begin(), lighting::kEnvironmentWords.end());
    const std::set<int> lookSet(lighting::kLookWords.begin(), lighting::kLookWords.end());
    for (int w = 0; w < lighting::kWordCount; ++w) {
        // Words outside the set must still hold the target's defaults, so copying too much fails
        // just as copying too little does.
        EXPECT_EQ(env[w], envSet.count(w) ? source[w] : defaults[w]) << w;
        EXPECT_EQ(look[w], lookSet.count(w) ? source[w] : defaults[w]) << w;
        // The post set is the look set without words 59 to 62, which matches the sizes: 146 - 4 =
        // 142.
        const bool inPost = lookSet.count(w) && (w < 59 || w > 62);
        EXPECT_EQ(post[w], inPost ? source[w] : defaults[w]) << w;
    }
    for (int w : envLeftOut) EXPECT_FALSE(envSet.count(w)) << w;
    for (int w : lookLeftOut) EXPECT_FALSE(lookSet.count(w)) << w;
    // The environment set never carries exposure; the look set does.
    EXPECT_EQ(env[lighting::word::exposure], 0.0f);
    EXPECT_EQ(look[lighting::word::exposure], source[lighting::word::exposure]);
    // Only the listed words are compared: the two blocks match on the environment words and still
    // differ on the look words, exposure among them.
    EXPECT_TRUE(lighting::equalWords(env, source, lighting::kEnvironmentWords));
    EXPECT_FALSE(lighting::equalWords(env, source, lighting::kLookWords));
}

TEST(LightingSettings, CopiesAreIndependentAndEqualityIsBitwise) {
    LightingSettings a;
    LightingSettings b = a;
    EXPECT_EQ(a, b);
    b[lighting::word::exposure] = 2.0f;
    EXPECT_EQ(a[lighting::word::exposure], 0.0f);
    EXPECT_FALSE(a == b);

    LightingSettings n;
    n[lighting::word::contrast] = std::nanf("");
    const LightingSettings m = n;
    EXPECT_EQ(n, m);  // the same bits compare equal, a NaN word included
    LightingSettings z;
    z[lighting::word::contrast] = -0.0f;
    // Minus zero has its sign bit set, which no default does, so the blocks differ even where a
    // float comparison would see 0 == 0.
    EXPECT_FALSE(z == LightingSettings());
}

}  // namespace

// Fog and aerial perspective follow the same rule: the switch counts as on from 0.5 upwards, so
// 0.49 is off, and the distance must be above 0. A distance of 1e-6 is enough, while 0 or a
// negative one disables the effect even with the switch on.
TEST(LightingSettings, FogAndAerialActivity) {
    const struct {
        float on, distance;
        bool active;
    } cases[] = {{1, 50, true}, {0.5f, 1e-6f, true}, {0.49f, 50, false}, {1, 0, false}, {1, -1, false}};
    for (const auto& c : cases) {
        LightingSettings s;
        s[lighting::word::fogEnabled] = c.on;
        s[lighting::word::fogDistance] = c.distance;
        s[lighting::word::aerialEnabled] = c.on;
        s[lighting::word::aerialVisibility] = c.distance;
        EXPECT_EQ(s.fogActive(), c.active) << c.on << ' ' << c.distance;
        EXPECT_EQ(s.aerialPerspectiveActive(), c.active) << c.on << ' ' << c.distance;
    }
}
