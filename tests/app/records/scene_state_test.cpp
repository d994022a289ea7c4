/*
 * Exercises scene states and the sets that store them by category. A whole state holds several
 * parts; adding it to the sets splits it into one state per carried category, plus a master that
 * refers to those states by name. Adopting goes the other way when masters exist already: the
 * whole states are rebuilt in place from what their masters refer to. The helpers build states
 * whose words are all marked, so that the tests can tell a copied word from one left alone. The
 * final test covers the sorting and clean-up of transform overrides.
 */
#include "app/records/state_sets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace lw = lighting::word;

namespace {

// A lighting block that differs from the defaults in every word.
LightingSettings markedLighting(float base) {
    LightingSettings s;
    // Each word gets its own value: with a base of 1000, word 5 holds 1005. A word copied from the
    // wrong position or from another state therefore shows up.
    for (int w = 0; w < lighting::kWordCount; ++w) s[w] = base + static_cast<float>(w);
    return s;
}

// Builds a state with data for every category, even if its objects or materials part is switched
// off. The environment, lights and post parts keep their default, which is on.
SceneState wholeState(std::string name, float base, bool objects, bool materials) {
    SceneState s;
    s.name = std::move(name);
    s.lighting = markedLighting(base);
    LightOverride o;
    // The id follows the base, so light lists from different states compare unequal.
    o.id = static_cast<std::int32_t>(base);
    o.source = "light";
    s.lights = {o};
    s.objectsPart = objects;
    s.materialsPart = materials;
    s.hiddenObjects = {"box", "chair"};
    MaterialOverride m;
    m.layer = 3;
    m.name = "Oak";
    s.materials = {m};
    s.assignments = {{"*", "Oak", "Walnut"}};
    s.objectTransforms = std::vector<ObjectTransformOverride>{{"box", kIdentityTransform}};
    // An empty list, as opposed to an absent one, lets comparisons notice if the two get mixed up.
    s.lightTransforms = std::vector<LightTransformOverride>{};
    return s;
}

TEST(SceneState, DefaultsAndOptionalListsSurviveCopies) {
    const SceneState d;
    EXPECT_TRUE(d.environment && d.lightsPart && d.post);
    EXPECT_FALSE(d.objectsPart || d.materialsPart);
    EXPECT_FALSE(d.objectTransforms || d.lightTransforms);
    EXPECT_EQ(d.lighting, LightingSettings());

    SceneState withEmpty;
    withEmpty.objectTransforms.emplace();
    const SceneState copy = withEmpty;
    ASSERT_TRUE(copy.objectTransforms.has_value());
    EXPECT_TRUE(copy.objectTransforms->empty());
    EXPECT_FALSE(copy.lightTransforms.has_value());
    EXPECT_NE(copy, d);  // an empty value differs from no value

    const MaterialOverride m;
    EXPECT_EQ(m.tint, 0xFFFFFFu);
    EXPECT_EQ(m.roughness, 0.65f);
    EXPECT_EQ(m.normalStrength, 1.0f);
    EXPECT_FALSE(m.overrideRoughness || m.baseCC || m.baseColor || m.ior || m.waterType || m.uvRotation);
    const MaterialColorCorrection cc;
    EXPECT_EQ(cc.tint, (Vec3f{1, 1, 1}));
    EXPECT_EQ(cc.gamma, 1.0f);
    const ClayOptions clay;
    EXPECT_TRUE(!clay.enabled && clay.keepRefraction && !clay.keepReflection && clay.keepBump && clay.keepOpacity);
    EXPECT_EQ(clay.albedo, 0.5f);
    ClayOptions nanClay;
    nanClay.albedo = std::nanf("");
    // Equality compares the float itself, so a record with a NaN is not even equal to itself.
    EXPECT_NE(nanClay, nanClay);
    EXPECT_EQ(materialWaterTypeFromWord(materialWaterTypeWord(MaterialWaterType::Fountain)), MaterialWaterType::Fountain);
}

TEST(SceneState, ApplyCopiesOnlyTheCarriedParts) {
    struct Case { bool env, lights, post; };
    for (const Case& c : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true},
                          Case{true, true, true}, Case{false, false, false}}) {
        SceneState state = wholeState("S", 1000.0f, true, true);
        state.environment = c.env;
        state.lightsPart = c.lights;
        state.post = c.post;
        LightingSettings target;
        // Two overrides in the target against one in the state: the size alone tells whether the
        // list was replaced (1) or left alone (2).
        std::vector<LightOverride> overrides(2);
        state.applyTo(target, overrides);

        const std::set<int> env(lighting::kEnvironmentWords.begin(), lighting::kEnvironmentWords.end());
        const std::set<int> post(lighting::kPostWords.begin(), lighting::kPostWords.end());
        const LightingSettings defaults;
        for (int w = 0; w < lighting::kWordCount; ++w) {
            // This is the whole rule for the words: environment and post words follow their own
            // parts, and the local light gain goes with the lights. Any other word must keep the
            // target's value, whatever parts are on.
            const bool copied = (c.env && env.count(w)) || (c.post && post.count(w)) || (c.lights && w == lw::localLightGain);
            EXPECT_EQ(target[w], copied ? state.lighting[w] : defaults[w]) << "word " << w;
        }
        EXPECT_EQ(overrides.size(), c.lights ? 1u : 2u);
        // Render quality, camera and projection words never travel with a state.
        EXPECT_EQ(target[lw::pathDepth], defaults[lw::pathDepth]);
        EXPECT_EQ(target[lw::fieldOfView], defaults[lw::fieldOfView]);
        EXPECT_EQ(target[lw::physicalIso], defaults[lw::physicalIso]);
    }
}

TEST(StateSets, AddWholeStateSplitsByCategoryWithUniqueNames) {
    StateSets sets;
    const SceneState a = wholeState("Day", 1000.0f, true, false);
    sets.addWholeState(a);
    // Adding the same state twice forces a name clash in each category.
    sets.addWholeState(a);
    ASSERT_EQ(sets.masters.size(), 2u);
    EXPECT_EQ(sets.masters[0], (MasterState{"Day", "Day", "Day", "Day", "Day", ""}));
    // Only the category states get a suffix. Both masters are called "Day", and the second refers
    // to "Day 2". The last reference is empty because the state carries no materials part.
    EXPECT_EQ(sets.masters[1], (MasterState{"Day", "Day 2", "Day 2", "Day 2", "Day 2", ""}));
    EXPECT_TRUE(sets.materials.empty());
    for (StateCategory c : {StateCategory::Environment, StateCategory::Lights, StateCategory::Post, StateCategory::Objects}) {
        const auto& list = sets.list(c);
        ASSERT_EQ(list.size(), 2u);
        // Each stored state carries the part of its own list and no other, although its lighting
        // block is complete.
        for (StateCategory other : kStateCategories) EXPECT_EQ(list[1].carries(other), other == c);
        EXPECT_EQ(list[1].lighting, a.lighting);  // the whole block
        // Only the objects state keeps the hidden objects: no other part reads them.
        EXPECT_EQ(list[1].hiddenObjects,
                  c == StateCategory::Objects ? a.hiddenObjects : std::vector<std::string>{});
    }

    // Names are cut to 120 UTF-16 units before the suffix.
    SceneState longName = a;
    longName.name = std::string(130, 'x');
    sets.addWholeState(longName);
    sets.addWholeState(longName);
    EXPECT_EQ(sets.environment[2].name, std::string(120, 'x'));
    EXPECT_EQ(sets.environment[3].name, std::string(120, 'x') + " 2");
    // The cut applies to the category states; the master keeps all 130 characters.
    EXPECT_EQ(sets.masters[3].name, std::string(130, 'x'));

    // A full category list is skipped; the master still comes, without that reference.
    StateSets full;
    // 256 states fill the environment list to its limit, while the other lists still have room.
    for (int i = 0; i < 256; ++i) {
        SceneState e;
        e.name = "E" + std::to_string(i);
        full.environment.push_back(e);
    }
    full.addWholeState(a);
    EXPECT_EQ(full.environment.size(), 256u);
    EXPECT_EQ(full.masters.back().environment, "");
    EXPECT_EQ(full.masters.back().post, "Day");
}

TEST(StateSets, AdoptingIntoEmptySetsKeepsTheWholeStates) {
    // "Day" has neither objects nor materials, so the objects list below ends up with one state,
    // from "Night".
    std::vector<SceneState> whole = {wholeState("Day", 1000.0f, false, false), wholeState("Night", 2000.0f, true, true)};
    const std::vector<SceneState> original = whole;
    StateSets sets;
    sets.adoptSceneStates(whole);
    // With no masters to start from, adopting fills the sets and must leave the whole states as
    // they were.
    EXPECT_EQ(whole, original);
    ASSERT_EQ(sets.masters.size(), 2u);
    EXPECT_EQ(sets.environment.size(), 2u);
    EXPECT_EQ(sets.objects.size(), 1u);
    EXPECT_EQ(sets.masters[1], (MasterState{"Night", "Night", "Night", "Night", "Night", "Night"}));

    // Adopting again changes nothing: the masters exist already.
    const StateSets before = sets;
    sets.adoptSceneStates(whole);
    EXPECT_EQ(sets, before);
    EXPECT_EQ(whole, original);
}

TEST(StateSets, AdoptingRecomposesFromExistingMasters) {
    StateSets sets;
    SceneState sunny = wholeState("Sunny", 5000.0f, false, false);
    // All parts are cleared first, so that "Sunny" is a pure environment state like those the sets
    // store.
    sunny.clearParts();
    sunny.environment = true;
    sets.environment.push_back(sunny);
    // "Sunny" exists in the environment list, but no lights state is called "Gone", so that
    // reference dangles.
    sets.masters.push_back({"Day", "Sunny", "Gone", "", "", ""});
    sets.masters.push_back({"Unused", "Sunny", "", "", "", ""});
    sets.masters.push_back({"Bare", "", "", "", "", ""});

    // The order differs from that of the masters, which shows that masters are matched by name and
    // then put in the order of the whole states.
    std::vector<SceneState> whole = {wholeState("Bare", 3000.0f, true, true), wholeState("Day", 1000.0f, true, true)};
    // Adopting rewrites the vector in place, so the earlier values are copied for the comparisons
    // below.
    const SceneState bare = whole[0];
    const SceneState day = whole[1];
    sets.adoptSceneStates(whole);

    // Masters follow the whole states; the dangling reference is cleared; unused masters go.
    ASSERT_EQ(sets.masters.size(), 2u);
    EXPECT_EQ(sets.masters[0], (MasterState{"Bare", "", "", "", "", ""}));
    EXPECT_EQ(sets.masters[1], (MasterState{"Day", "Sunny", "", "", "", ""}));

    ASSERT_EQ(whole.size(), 2u);
    // A master without references gives a state that carries no part.
    EXPECT_EQ(whole[0].name, "Bare");
    for (StateCategory c : kStateCategories) EXPECT_FALSE(whole[0].carries(c));
    EXPECT_EQ(whole[0].lighting, bare.lighting);

    // "Day" takes its environment words from "Sunny" and keeps its other words.
    const SceneState& d = whole[1];
    EXPECT_TRUE(d.environment);
    EXPECT_FALSE(d.lightsPart || d.post || d.objectsPart || d.materialsPart);
    EXPECT_TRUE(lighting::equalWords(d.lighting, sunny.lighting, lighting::kEnvironmentWords));
    EXPECT_EQ(d.lighting[lw::exposure], day.lighting[lw::exposure]);
    // The lights part is now off, but the list itself is kept and not cleared.
    EXPECT_EQ(d.lights, day.lights);
}

TEST(StateSets, EqualityComparesEveryMemberInOrder) {
    StateSets a;
    a.addWholeState(wholeState("Day", 1000.0f, true, true));
    StateSets b = a;
    EXPECT_EQ(a, b);
    // Going from a filled list to no list must already count as a difference.
    b.objects[0].objectTransforms.reset();
    EXPECT_NE(a, b);
    b = a;
    b.post[0].lighting[lw::contrast] = 0.5f;
    EXPECT_NE(a, b);
    b = a;
    b.masters[0].post = "Other";
    EXPECT_NE(a, b);
    b = a;
    // Both lists hold one state called "Day", and the two differ in the part they carry, so
    // swapping the lists must be noticed.
    std::swap(b.environment, b.lights);
    EXPECT_NE(a, b);

    MasterState m{"M", "e", "l", "p", "o", "m"};
    const MasterState& alias = m;
    m = alias;
    EXPECT_EQ(m, (MasterState{"M", "e", "l", "p", "o", "m"}));

    const StateSets snapshot = a;
    StateSets moved = std::move(a);
    EXPECT_EQ(moved, snapshot);
    // A move hands over the vectors, which leaves the source lists empty.
    EXPECT_TRUE(a.environment.empty() && a.masters.empty());
}

TEST(TransformOverrides, NormalizeSortsAndDropsIdentities) {
    Transform3x4 moved = kIdentityTransform;
    moved[3] = 2.0f;
    // Here and below, the values sit on either side of the tolerance: 9e-6 in element 11 still
    // counts as identity, whereas 2e-5 in element 7 does not. Element 5 is judged more strictly,
    // since a change of 1e-6 there is kept.
    Transform3x4 nearlyIdentity = kIdentityTransform;
    nearlyIdentity[0] = 1.0f + 5e-8f;
    nearlyIdentity[11] = 9e-6f;
    Transform3x4 scaled = kIdentityTransform;
    scaled[5] = 1.0f + 1e-6f;
    Transform3x4 shifted = kIdentityTransform;
    shifted[7] = 2e-5f;

    TransformOverrides t;
    // The key "a" appears twice, once as a near identity and once moved, so dropping must go by
    // the transform and not by the key. The two non-ASCII keys tell the sort orders apart: by
    // UTF-8 bytes EF would come before F0, but in UTF-16 the surrogate D83D comes before FF41.
    t.objects = {{"b", moved}, {"\xEF\xBD\x81", moved}, {"\xF0\x9F\x98\x80", moved}, {"a", nearlyIdentity},
                 {"B", scaled}, {"ab", shifted}, {"a", moved}};
    t.lights = {{9, "x", moved}, {2, "y", kIdentityTransform}, {4, "z", moved}};
    t.normalize();

    std::vector<std::string> keys;
    for (const auto& o : t.objects) keys.push_back(o.key);
    // UTF-16 order: "B" < "a" < "ab" < "b" < U+1F600 (surrogates D83D…) < U+FF41.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "b", "\xF0\x9F\x98\x80", "\xEF\xBD\x81"}));
    EXPECT_EQ(t.objects[1].delta, moved);  // the identity "a" is gone, the moved one stays
    // The light with id 2 has an identity transform and is dropped; the other two are sorted by
    // id, so 4 comes before 9.
    ASSERT_EQ(t.lights.size(), 2u);
    EXPECT_EQ(t.lights[0].id, 4u);
    EXPECT_EQ(t.lights[1].id, 9u);

    TransformOverrides empty;
    empty.normalize();
    EXPECT_TRUE(empty.objects.empty() && empty.lights.empty());

    std::optional<TransformOverrides> none;
    none.reset();
    EXPECT_FALSE(none);
}

}  // namespace
