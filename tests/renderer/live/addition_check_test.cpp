// The check of live additions: every refusal of the faces, instances and totals, each
// before anything changes.
#include "renderer/live/addition_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "renderer/scene_build_test_support.h"

namespace {

// Layers 0..3 of the scene (layer 2 emissive), a reserve of layers 4..9, then the pool.
struct Fixture {
    // Ten rows of 28 words cover layers 0 to 9, and the 64 words after them stand for the record
    // pool, so layer 10 already lies outside.
    std::vector<std::uint32_t> rows = std::vector<std::uint32_t>(10 * 28 + 64, 0);
    std::set<std::uint32_t> hidden{3};
    // `tables` points at `hidden` of this same object, so use a Fixture where it was built: a copy
    // would still point into the one it came from.
    LiveAdditionCheckTables tables;
    Fixture() {
        // A non-zero word 7 in a layer's row is what makes the layer emissive.
        rows[2 * 28 + 7] = 1;
        tables.materialRows = rows;
        tables.hiddenLayers = &hidden;
        // Bundles may name layers below this count: `quad(4)` passes, while `quad(5)` is refused
        // although its row exists within the capacity.
        tables.layersInUse = 5;  // layer 4 an earlier addition created
        tables.layerCapacity = 10;
        tables.emittersAllowed = true;
    }
};

// One quad on `layer` (its face word), placed once with `transform`.
AddBundle quad(std::uint32_t faceWord, std::array<float, 12> transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}) {
    // The counts agree with each other: 4 vertices take 12 floats, and 2 faces take 6 indices, 2
    // records of four words and 6 normals. The layer sits in the low 16 bits of each record's
    // fourth word.
    AddBundle b;
    b.meshes = {{0, 0, 4, 2}};
    b.vertices.assign(12, 0.0f);
    b.indices = {0, 1, 2, 0, 2, 3};
    b.faceColours = {0, 0};
    b.faceRecords = {0, 0, 0, faceWord, 0, 0, 0, faceWord};
    b.normals.assign(6, 0);
    b.instances = {{0, transform}};
    return b;
}

}  // namespace

TEST(LiveAdditionCheck, EveryRefusalComesBeforeAnyChange) {
    const std::array<float, 12> mirrored{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // Layer 65280 is far beyond the ten rows and passes only because the bundle brings a layer row
    // with the same id.
    AddBundle newLayer = quad(65280);
    newLayer.layerRows = {AddLayerRow{}};
    newLayer.layerRows[0].layer = 65280;
    struct Case {
        std::string name;
        std::vector<AddBundle> bundles;
        std::function<void(Fixture&)> change;
        std::string error;  // empty: passes
    };
    // The limits are tested from both sides where they count instances: 65534 + 2 reaches 65536
    // and passes, 65535 + 2 does not. Two faces on 0xFFFFFFFE, or four vertices on 0xFFFFFFFC,
    // come to exactly 2^32 and are refused.
    const std::vector<Case> cases = {
        {"plain", {quad(1), quad(4)}, {}, ""},
        {"beyond the rows", {quad(700)}, {}, "Add bundle names material layer 700 outside this scene"},
        {"an unused reserved row", {quad(5)}, {}, "Add bundle names material layer 5 outside this scene"},
        {"the record pool", {quad(10)}, {}, "Add bundle names material layer 10 outside this scene"},
        {"emitters off", {quad(2)}, [](Fixture& f) { f.tables.emittersAllowed = false; },
         "Added objects with emissive materials need Update Scene"},
        {"hidden layer", {quad(3)}, {}, "Added object uses a material hidden by opacity; show it first or use Update Scene"},
        {"cut-out emitter", {quad(2 | 1u << 30)}, {}, "Added objects with alpha-cutout emissive faces need Update Scene"},
        {"mirrored emitter", {quad(2, mirrored)}, {}, "Mirrored (negative scale) emissive objects need Update Scene"},
        {"mirrored plain", {quad(1, mirrored)}, {}, ""},
        {"instances at the limit", {quad(1), quad(1)}, [](Fixture& f) { f.tables.dynamicInstances = 65534; }, ""},
        {"instances past the limit", {quad(1), quad(1)}, [](Fixture& f) { f.tables.dynamicInstances = 65535; },
         "Added objects exceed the 65536 dynamic instances of a live session"},
        {"new layer", {newLayer}, {}, ""},
        {"no room for a layer", {newLayer}, [](Fixture& f) { f.tables.layersInUse = 10; },
         "Added objects use more new materials than this live session can create; press Update Scene"},
        {"faces past 32 bits", {quad(1)}, [](Fixture& f) { f.tables.faceCount = 0xFFFFFFFEull; },
         "Added objects exceed the geometry the viewer can address; press Update Scene"},
        {"vertices past 32 bits", {quad(1)}, [](Fixture& f) { f.tables.vertexCount = 0xFFFFFFFCull; },
         "Added objects exceed the geometry the viewer can address; press Update Scene"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps one case's change out of the next.
        Fixture f;
        // Cases with `{}` hold an empty function, and calling that would throw.
        if (c.change) c.change(f);
        EXPECT_EQ(scene_build_test::failure([&] { checkLiveAdditions(c.bundles, f.tables); }), c.error) << c.name;
    }
    Fixture f;
    const LiveAdditionTotals totals = checkLiveAdditions(std::vector{quad(1), newLayer}, f.tables);
    EXPECT_EQ(totals.layers, 1u);
    EXPECT_EQ(totals.meshes, 2u);
    EXPECT_EQ(totals.instances, 2u);
    // Two quads of 4 vertices and 2 faces each.
    EXPECT_EQ(totals.vertices, 8u);
    EXPECT_EQ(totals.faces, 4u);
}
