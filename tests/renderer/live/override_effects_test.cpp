// Metal and opacity effects of material overrides, applied and reverted over in-memory tables.
#include "renderer/live/override_effects.h"

#include <gtest/gtest.h>

namespace {

struct Fixture {
    // Layers 1 (opaque), 2 (glass), 3 (metal of its own), 4 (faces mixed), 5 (emissive row).
    std::vector<std::uint32_t> words = std::vector<std::uint32_t>(6 * 28, 0);
    std::vector<std::uint32_t> faceWord{0, 1, 2 | 1u << 28, 3 | 1u << 29, 4, 5};
    std::vector<std::vector<FaceRun>> runs{{}, {{0, 4}}, {{4, 2}}, {{6, 2}}, {{8, 1}}, {{9, 1}}};
    std::vector<std::uint8_t> mixed{0, 0, 0, 0, 1, 0};
    std::vector<std::uint8_t> used{0, 1, 1, 1, 1, 1};
    std::set<std::uint32_t> hidden;
    std::map<std::uint32_t, std::uint8_t> metalSaved, hiddenSaved;
    std::set<std::uint32_t> partly;
    std::vector<std::pair<std::uint32_t, bool>> metalWrites, cutoutWrites;
    std::vector<std::vector<FaceRun>> rebuilds;

    Fixture() { words[5 * 28 + 7] = 1; }

    bool apply(const std::vector<MaterialOverride>& overrides) {
        OverrideEffectTables t{words, &faceWord, runs, mixed, used, &hidden, &metalSaved, &hiddenSaved, &partly};
        OverrideEffectSteps steps{[this](std::uint32_t layer, bool metal) {
                                      metalWrites.emplace_back(layer, metal);
                                      faceWord[layer] = metal ? faceWord[layer] | 1u << 29 : faceWord[layer] & ~(1u << 29);
                                  },
                                  [this](const std::vector<FaceRun>& r) { rebuilds.push_back(r); },
                                  [this](std::uint32_t layer, bool cutout) {
                                      cutoutWrites.emplace_back(layer, cutout);
                                      faceWord[layer] = cutout ? faceWord[layer] | 1u << 30 : faceWord[layer] & ~(1u << 30);
                                  }};
        return applyOverrideMetalAndOpacity(overrides, t, steps);
    }
};

MaterialOverride with(std::uint32_t layer, std::optional<float> metalness, std::optional<float> opacity = {}) {
    MaterialOverride o;
    o.layer = layer;
    o.metalness = metalness;
    o.opacity = opacity;
    return o;
}

bool metalOf(const Fixture& f, std::uint32_t layer) { return (f.faceWord[layer] >> 29) & 1u; }

}  // namespace

TEST(LiveOverrideEffects, MetalFollowsTheOverrideAndRevertsToTheOwnBit) {
    Fixture f;
    EXPECT_TRUE(f.apply({with(1, 1.0f), with(3, 0.49f)}));
    EXPECT_TRUE(metalOf(f, 1));
    EXPECT_FALSE(metalOf(f, 3));
    // Glass and mixed layers refuse metal; nothing is saved for them.
    EXPECT_FALSE(f.apply({with(1, 1.0f), with(3, 0.49f), with(2, 1.0f), with(4, 1.0f)}));
    EXPECT_FALSE(metalOf(f, 2));
    EXPECT_EQ(f.metalSaved.size(), 2u);
    // The overrides go: each layer gets its bit from before the first override.
    EXPECT_TRUE(f.apply({}));
    EXPECT_FALSE(metalOf(f, 1));
    EXPECT_TRUE(metalOf(f, 3));
    EXPECT_TRUE(f.metalSaved.empty());
    EXPECT_EQ(f.metalWrites.size(), 4u);
    EXPECT_FALSE(f.apply({}));
}

TEST(LiveOverrideEffects, OpacityHidesEditableLayersThroughAMeshRebuild) {
    Fixture f;
    // 0 hides layer 1; glass (2) and the emissive row (5) stay; 1 on layer 3 stays visible.
    EXPECT_TRUE(f.apply({with(1, {}, 0.0f), with(2, {}, 0.0f), with(5, {}, 0.0f), with(3, {}, 1.0f)}));
    EXPECT_EQ(f.hidden, (std::set<std::uint32_t>{1}));
    ASSERT_EQ(f.rebuilds.size(), 1u);
    EXPECT_EQ(f.rebuilds[0], (std::vector<FaceRun>{{0, 4}}));
    // The same list again changes nothing; removing it shows the faces again.
    EXPECT_FALSE(f.apply({with(1, {}, 0.0f), with(2, {}, 0.0f), with(5, {}, 0.0f), with(3, {}, 1.0f)}));
    EXPECT_TRUE(f.apply({}));
    EXPECT_TRUE(f.hidden.empty());
    EXPECT_TRUE(f.hiddenSaved.empty());
    EXPECT_EQ(f.rebuilds.size(), 2u);
    // A layer hidden before the first override comes back hidden when it goes.
    f.hidden.insert(3);
    f.apply({with(3, {}, 1.0f)});
    EXPECT_FALSE(f.hidden.count(3));
    f.apply({});
    EXPECT_TRUE(f.hidden.count(3));
}

// A metalness below 1 is a share of the layer that its record makes a conductor (the
// material rows carry it): the faces are not metal, even a layer that was metal of its own.
TEST(LiveOverrideEffects, AMetalnessBelowOneLeavesTheFacesUnflagged) {
    Fixture f;
    EXPECT_TRUE(f.apply({with(1, 0.5f), with(3, 0.99f)}));
    EXPECT_FALSE(metalOf(f, 1));
    EXPECT_FALSE(metalOf(f, 3));
    EXPECT_TRUE(f.apply({with(1, 1.0f), with(3, 0.99f)}));
    EXPECT_TRUE(metalOf(f, 1));
    EXPECT_TRUE(f.apply({}));
    EXPECT_FALSE(metalOf(f, 1));
    EXPECT_TRUE(metalOf(f, 3));
}

// Opacity between 0 and 1 keeps the layer's faces and flags them cut-out (the kernels keep
// that share of the crossings, by the opacity the rows carry), 0 hides them, 1 leaves them
// whole; each change rebuilds the layer's meshes, and the flag goes when the override does.
TEST(LiveOverrideEffects, PartialOpacityFlagsTheFacesCutOutAndZeroHidesThem) {
    struct Case {
        float opacity;
        bool hidden, flagged;
    };
    const Case cases[] = {{0.0f, true, false}, {0.3f, false, true}, {0.7f, false, true}, {1.0f, false, false}};
    for (const Case& c : cases) {
        Fixture f;
        const bool changes = c.hidden || c.flagged;
        EXPECT_EQ(f.apply({with(1, {}, c.opacity)}), changes) << c.opacity;
        EXPECT_EQ(f.hidden.count(1) != 0, c.hidden) << c.opacity;
        EXPECT_EQ((f.faceWord[1] >> 30) & 1u, c.flagged ? 1u : 0u) << c.opacity;
        EXPECT_EQ(f.rebuilds.size(), changes ? 1u : 0u) << c.opacity;
        // Removing the override restores the faces as they were.
        EXPECT_EQ(f.apply({}), changes) << c.opacity;
        EXPECT_TRUE(f.hidden.empty() && f.partly.empty()) << c.opacity;
        EXPECT_EQ((f.faceWord[1] >> 30) & 1u, 0u) << c.opacity;
    }
    // From partly opaque to hidden and back: the flag goes when the layer hides.
    Fixture f;
    f.apply({with(1, {}, 0.3f)});
    EXPECT_TRUE(f.apply({with(1, {}, 0.0f)}));
    EXPECT_EQ(f.hidden, (std::set<std::uint32_t>{1}));
    EXPECT_EQ((f.faceWord[1] >> 30) & 1u, 0u);
    EXPECT_TRUE(f.apply({with(1, {}, 0.5f)}));
    EXPECT_TRUE(f.hidden.empty());
    EXPECT_EQ((f.faceWord[1] >> 30) & 1u, 1u);
    // Faces cut out of their own keep their flag; glass, emissive rows and layers whose faces
    // disagree on their flags take none (the last hides below one half instead).
    Fixture g;
    g.faceWord[1] |= 1u << 30;
    EXPECT_FALSE(g.apply({with(1, {}, 0.3f), with(2, {}, 0.3f), with(5, {}, 0.3f)}));
    EXPECT_TRUE(g.cutoutWrites.empty());
    EXPECT_TRUE(g.apply({with(4, {}, 0.3f)}));
    EXPECT_EQ(g.hidden, (std::set<std::uint32_t>{4}));
    EXPECT_TRUE(g.cutoutWrites.empty());
    g.apply({});
    EXPECT_EQ((g.faceWord[1] >> 30) & 1u, 1u);
}
