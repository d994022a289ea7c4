// The check pass of live material edits: every refusal sentence, and a batch whose new
// emission records together exceed the record pool.
#include "live/material_check.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>

#include "support/process_driver.h"

namespace {

// Layers: 1 plain (texture colour), 2 glass, 3 constant colour (lobe bit 7), 4 delta
// mirror, 5 mixed faces, 6 emissive gradient row, 7 alpha cutout, 8 unused, 9 source
// reflection with a record (index 80), 10 live layer, 11 record colour, 12 pure diffuse.
struct Fixture {
    // Records are addressed in units of four words: index 80 starts at word 320, and 64 more words
    // make the table end at word 384.
    std::vector<std::uint32_t> words = std::vector<std::uint32_t>(80 * 4 + 64, 0);
    std::vector<std::uint32_t> faceWord = std::vector<std::uint32_t>(13, 0);
    // Each layer starts out with one run of one face, and the constructor then takes layer 8's
    // away.
    std::vector<std::vector<FaceRun>> runs = std::vector<std::vector<FaceRun>>(13, {{0, 1}});
    std::vector<std::uint8_t> mixed = std::vector<std::uint8_t>(13, 0);
    std::vector<std::uint8_t> used = std::vector<std::uint8_t>(13, 1);
    LiveMaterialCheckTables t;

    // Plain zeroed layers get one trait at a time, so a refusal in the cases below can be traced
    // to a single bit or flag here.
    Fixture() {
        faceWord[2] = 1u << 28;
        words[3 * 28 + 24] = 0x80;
        words[4 * 28 + 24] = 0x40;
        mixed[5] = 1;
        words[6 * 28 + 7] = 1 | 1u << 4;
        faceWord[7] = 1u << 30;
        used[8] = 0;
        runs[8].clear();
        // Word 24 of a row keeps its flags in the low bits and the record index from bit 10 up,
        // hence 80u << 10.
        words[9 * 28 + 24] = 1 | 80u << 10;
        faceWord[12] = 1u << 27;
        t.words = words;
        // Four words for each of 13 layers. This makes 12 the highest layer an edit may name, and
        // 13 is refused as unknown.
        t.layerParamWords = 13 * 4;
        t.layerFaceWord = faceWord;
        t.layerFaceRuns = runs;
        t.layerMixed = mixed;
        t.layerUsed = used;
        t.liveLayers = {10};
        // The pool position counts words, not records: 264 - 200 leaves 64 words. A batch that
        // needs two new records must therefore fail at its second one.
        t.recordPoolNext = 200;
        t.recordPoolEnd = 264;  // one record
        t.arrayFormat = 71;     // BC1 sRGB: not editable
        t.sliceCapacity = 12;
        t.colourThroughRecords = [](std::uint32_t layer) { return layer == 11; };
        t.isValidRecordIndex = [](std::uint32_t record) { return record == 80; };
    }

    // Turns the outcome into text so that one table can hold both kinds of case: the sentence of
    // the thrown refusal, or "passed" when nothing was thrown.
    std::string check(const std::vector<LiveMaterialEdit>& edits) {
        try {
            checkLiveMaterialEdits(edits, &t);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "passed";
    }
};

LiveMaterialEdit edit(std::uint32_t layer) {
    LiveMaterialEdit e;
    e.layer = layer;
    return e;
}

}  // namespace

TEST(LiveMaterialCheck, EveryRefusal) {
    Fixture f;
    const std::filesystem::path dir = test_support::freshFolder("live_maps");
    const std::filesystem::path map = dir / "map.png", missing = dir / "missing.png";
    // The file holds three letters and is no image. The map cases still pass, so the check pass
    // asks only that the file exists and does not decode it.
    std::ofstream(map) << "png";
    // Builds an edit of one layer with the fields the setter fills in. The rest stay unset, so
    // each case exercises just the rules of its own fields.
    auto with = [](std::uint32_t layer, auto set) {
        LiveMaterialEdit e = edit(layer);
        set(e);
        return e;
    };
    const Vec3f red{1, 0, 0};
    struct Case {
        std::vector<LiveMaterialEdit> edits;
        std::string message;
    };
    // Several cases come in pairs around a limit. On the glass layer 2, metalness 0.5 counts as
    // metal and is refused, while 0.49 does not and passes. In the last pair, black emission on
    // layer 1 takes no record, which leaves the pool's single record for layer 12.
    const std::vector<Case> cases = {
        {{edit(0)}, "Live material edit names an unknown or duplicate layer 0"},
        {{edit(13)}, "Live material edit names an unknown or duplicate layer 13"},
        {{edit(1), edit(3), edit(1)}, "Live material edit names an unknown or duplicate layer 1"},
        {{with(7, [&](auto& e) { e.color = red; })}, "Material layer 7: base colour of an alpha-cutout material needs Update Scene"},
        {{with(10, [&](auto& e) { e.map = missing; })}, "passed"},  // live maps unavailable
        {{with(11, [&](auto& e) { e.map = missing; })}, "Material layer 11: map file not found: " + missing.string()},
        {{with(1, [&](auto& e) { e.color = red; })}, "Material layer 1: diffuse texture format cannot be edited live"},
        {{with(3, [&](auto& e) { e.map = map; })}, "passed"},  // constant colour: any array format
        {{with(12, [&](auto& e) { e.metal = false; })}, "passed"},
        {{with(8, [&](auto& e) { e.metal = true; })}, "Material layer 8: no faces use this layer"},
        {{with(5, [&](auto& e) { e.metal = false; })},
         "Material layer 5: faces disagree on material flags; metalness needs Update Scene"},
        {{with(4, [&](auto& e) { e.metal = true; })}, "Material layer 4: a delta mirror cannot become metal live"},
        {{with(12, [&](auto& e) { e.metal = true; })}, "Material layer 12: glass or pure-diffuse faces cannot become metal live"},
        {{with(2, [&](auto& e) { e.metalness = 0.5f; })}, "Material layer 2: glass or pure-diffuse faces cannot become metal live"},
        {{with(2, [&](auto& e) { e.metalness = 0.49f; })}, "passed"},  // stays non-metal: no check
        {{with(9, [&](auto& e) { e.metalness = 0.7f; })}, "passed"},  // partial metal on the record
        {{with(1, [&](auto& e) { e.transmission = red; })},
         "Material layer 1: transmission applies to glass layers only; refraction on an opaque material needs Update Scene"},
        {{with(10, [&](auto& e) { e.transmission = red; })}, "passed"},
        {{with(1, [&](auto& e) { e.reflection = red; })}, "Material layer 1: reflection colour needs a source-reflection layer"},
        {{with(2, [&](auto& e) { e.emission = red; })}, "Material layer 2: emission on glass needs Update Scene"},
        {{with(6, [&](auto& e) { e.emission = red; })}, "Material layer 6: gradient emission cannot be edited live"},
        {{with(9, [&](auto& e) { e.emission = red; })}, "passed"},  // valid record
        {{with(1, [&](auto& e) { e.opacity = 1.5f; })}, "Material layer 1: opacity must be 0..1"},
        {{with(1, [&](auto& e) { e.opacity = NAN; })}, "Material layer 1: opacity must be 0..1"},
        {{with(8, [&](auto& e) { e.opacity = 0.2f; })}, "Material layer 8: no faces used this layer"},
        {{with(2, [&](auto& e) { e.opacity = 0.2f; })}, "Material layer 2: glass opacity needs Update Scene (use transmission)"},
        {{with(6, [&](auto& e) { e.opacity = 0.2f; })}, "Material layer 6: emissive opacity needs Update Scene"},
        // One new emission record fits the pool; a second in the same batch does not.
        {{with(1, [&](auto& e) { e.emission = red; })}, "passed"},
        {{with(1, [&](auto& e) { e.emission = red; }), with(12, [&](auto& e) { e.emission = red; })},
         "Material layer 12: emission on a non-emissive material needs Update Scene"},
        {{with(1, [&](auto& e) { e.emission = Vec3f{0, 0, 0}; }), with(12, [&](auto& e) { e.emission = red; })}, "passed"},
    };
    // All cases share one fixture, which works because a check pass uses nothing up. The lone
    // emission on layer 1 passes first, and in the next case layer 1 still gets the record, so the
    // refusal names layer 12.
    for (const Case& c : cases) EXPECT_EQ(f.check(c.edits), c.message) << c.message;

    // A null table pointer stands for a scene without live state. If nothing were thrown, the
    // empty string returned here would fail the comparison.
    EXPECT_EQ([&] {
        try {
            checkLiveMaterialEdits(std::vector{edit(1)}, nullptr);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    }(),
              "Live material edits are not available for this scene");
    // From here on the changes to the tables add up. Layer 1 was refused under the fixture's
    // format, and with this one its texture may be edited.
    f.t.arrayFormat = 72;
    EXPECT_EQ(f.check({with(1, [&](auto& e) { e.map = map; })}), "passed");
    // The format stays editable, so the refusal that follows can only come from the missing slice.
    f.t.sliceCapacity = 0;
    EXPECT_EQ(f.check({with(1, [&](auto& e) { e.color = red; })}), "Material layer 1: layer has no diffuse texture slice");
    // An emission record index that runs past the table.
    f.words[1 * 28 + 24] = 100u << 10;
    // Index 100 starts at word 400, past the table's 384 words. Layer 1 now names a record of its
    // own, so the edit is refused and does not fall back to the pool, which still has room.
    f.t.words = f.words;
    EXPECT_EQ(f.check({with(1, [&](auto& e) { e.emission = red; })}), "Material layer 1: emission record out of range");
}

TEST(LiveMaterialCheck, MetalnessDecision) {
    Fixture f;
    struct Case {
        std::uint32_t layer;
        float value;
        bool metal;
        float partial;
        // 0 means that the layer has no record to hold a partial value.
        std::uint32_t record;
    } cases[] = {
        {1, 0.5f, true, 0, 0},   {1, 0.49f, false, 0, 0}, {1, NAN, false, 0, 0},  {1, 7.0f, true, 0, 0},
        {9, 0.7f, false, 0.7f, 80}, {9, 1.0f, true, 0, 80}, {4, 0.7f, true, 0, 0},  // mirror: no record path
    };
    // Without a usable record the value is rounded to metal or not at 0.5, and NaN counts as not
    // metal. Layer 9 has record 80, so 0.7 stays partial there, while 1.0 is full metal with
    // partial 0.
    for (const Case& c : cases) {
        const LiveMetalness m = resolveLiveMetalness(f.t, c.layer, c.value);
        EXPECT_EQ(m.metal, c.metal) << c.layer << " " << c.value;
        EXPECT_EQ(m.partial, c.partial);
        EXPECT_EQ(m.record, c.record);
    }
}

TEST(LiveMaterialCheck, LenientFilterKeepsThePassingEdits) {
    Fixture f;
    // The filter learns of a refusal only through the exception, so the check has to throw and
    // needs no return value.
    auto check = [&f](std::span<const LiveMaterialEdit> edits) { checkLiveMaterialEdits(edits, &f.t); };
    LiveMaterialEdit good = edit(3), bad = edit(2), alsoGood = edit(12);
    good.ior = 1.4f;
    bad.opacity = 0.3f;  // glass
    alsoGood.metal = false;
    const std::vector<LiveMaterialEdit> list{good, bad, alsoGood};
    std::vector<std::string> refused;
    // The last argument is the strict flag. When it is false, a refused edit is dropped with its
    // sentence, and the others keep their order.
    const auto kept = applyMaterialEditsLeniently(check, list, &refused, false);
    EXPECT_EQ(kept, (std::vector<LiveMaterialEdit>{good, alsoGood}));
    EXPECT_EQ(refused, std::vector<std::string>{"Material layer 2: glass opacity needs Update Scene (use transmission)"});
    // Strict: unchanged, so the caller's check refuses the frame.
    EXPECT_EQ(applyMaterialEditsLeniently(check, list, nullptr, true), list);
    // A passing list comes back whole.
    EXPECT_EQ(applyMaterialEditsLeniently(check, std::vector{good, alsoGood}, &refused, false).size(), 2u);
    // Still the one sentence from the first call: a list that passes adds nothing and does not
    // clear what the caller has collected.
    EXPECT_EQ(refused.size(), 1u);
}
