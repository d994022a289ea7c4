// Light Mix rows, groups and values: grouping, the group value rule, saved values against a
// scene, the texts a row shows, the search, the slider and typed values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "batch/material_tags.h"
#include "support/log_capture.h"
#include "tests/ui/lighting/lightmix/light_mix_fixture.h"

using namespace lightmix;
using namespace lightmix_test;

// A light's position in the scene list is its id here, so the members of group "A" are 0 and 2.
// The light given no key belongs to no group.
TEST(LightMixGroups, InstanceKeysAndNames) {
    LightMixModel m = modelOf({light("Lamp_01", "A"), light("Solo"), light("Lamp_02", "A"), light("Lamp_10", "B"),
                               light("Lamp_11", "B")});
    ASSERT_EQ(m.groups.size(), 2u);
    EXPECT_EQ(m.groups[0].key, "A");
    EXPECT_EQ(m.groups[0].members, (std::vector<std::uint32_t>{0, 2}));
    // lightGroupOf is the way back from a light to its group: it holds an index into groups, or -1
    // for a light without one. Both directions have to agree, so light 2 in groups[0].members
    // means a 0 at index 2.
    EXPECT_EQ(m.lightGroupOf, (std::vector<std::int32_t>{0, -1, 0, 1, 1}));
    struct Case {
        std::vector<std::string> names;
        std::string name;
    } cases[] = {{{"Lamp_01", "Lamp_02", "Lamp_10"}, "Lamp"},
                 {{"01", "02"}, "01"},
                 {{"Desk lamp (1)", "Desk lamp (2)"}, "Desk lamp"},
                 {{}, ""}};
    // The shared starts are "Lamp_", "0" and "Desk lamp (". The expected names lack the trailing
    // separators and digits; for "01" and "02" that would leave nothing, so the first name stands
    // whole. No names at all give an empty text.
    for (const Case& c : cases) EXPECT_EQ(commonNamePrefix(c.names), c.name);
    EXPECT_EQ(lightDisplayName("Spot@inst_2"), "Spot");
    // The "@inst_2" ending above is cut off, while "@Inst" is kept as part of the name, and so is
    // a tag with nothing in front of it.
    EXPECT_EQ(lightDisplayName("Spot@Inst"), "Spot@Inst");
    EXPECT_EQ(lightDisplayName("@tag"), "@tag");
}

TEST(LightMixGroups, MostCommonValueLeadsAndOnlyFollowersChange) {
    LightMixModel m = modelOf({light("L0", "k"), light("L1", "k"), light("L2", "k"), light("L3", "k")});
    // X, Y, Y, X: both seen twice, X first.
    LightOverride y;
    // Lights 1 and 2 get this saved value. Lights 0 and 3 have none, so valueFor answers with what
    // the scene gives them.
    y.multiplier = 3;
    y.id = 1;
    m.savedValues.push_back(y);
    y.id = 2;
    m.savedValues.push_back(y);
    const LightGroup& g = m.groups[0];
    // A group's row shows the value of its representative, and on a tie of two against two the
    // value met first wins. The followers are the members that share this value, the
    // representative included.
    EXPECT_EQ(m.representative(g), 0u);
    EXPECT_EQ(m.followers(g), (std::vector<std::uint32_t>{0, 3}));
    // The group rule ignores id and source, which the record's own comparison does not.
    LightOverride a = m.valueFor(0), b = m.valueFor(3);
    // The two records carry the ids 0 and 3 and different sources, so comparing them with == would
    // split the group into four single values and no value could be the most common.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(sameLightValue(a, b));

    // Group n has the row id kGroupRowBase + n. Its value is a copy of the representative's with
    // the source emptied, because the row stands for several lights and must not name one of them.
    LightOverride v = m.valueFor(kGroupRowBase);
    EXPECT_EQ(v.source, "");
    v.multiplier = 0.5f;
    // Setting the group's value writes to the followers, lights 0 and 3. Lights 1 and 2 were set
    // apart by hand and keep their 3.
    ASSERT_TRUE(m.setValue(v));
    EXPECT_EQ(m.valueFor(0).multiplier, 0.5f);
    EXPECT_EQ(m.valueFor(3).multiplier, 0.5f);
    // Each light written through the group keeps its own source key; with the group's empty one,
    // its saved value could later be matched by id alone.
    EXPECT_EQ(m.valueFor(3).source, "src:L3");
    EXPECT_EQ(m.valueFor(1).multiplier, 3.0f);
    EXPECT_EQ(m.valueFor(2).multiplier, 3.0f);
    ASSERT_TRUE(m.pendingValues);
}

TEST(LightMixGroups, LockedTabKeepsLightsButStoresMaterials) {
    LightMixModel m = modelOf({light("L0", "k"), light("L1", "k")});
    // A light material's row id is kLightMaterialRowBase plus the number in its first field, here
    // 4.
    m.lightMaterials.push_back({4, "Glow", "", {1, 1, 1}});
    m.lockedToHost = true;
    // Id 0 is a light's own row and kGroupRowBase the group that holds it. Both are refused, so
    // the lock can't be passed by way of the group.
    for (std::uint32_t id : {0u, kGroupRowBase}) {
        LightOverride v = m.valueFor(id);
        v.multiplier = 2;
        EXPECT_FALSE(m.setValue(v)) << id;
    }
    LightOverride mat = m.valueFor(kLightMaterialRowBase + 4);
    mat.multiplier = 2;
    EXPECT_TRUE(m.setValue(mat));
    // Just the material's value is stored: the two refused calls left nothing behind.
    EXPECT_EQ(m.savedValues.size(), 1u);
    // The enabled hook replaces the row's state only when it knows.
    m.sceneLights[0].enabled = false;
    // The hook answers -1 for "not known" and 0 for "off". Light 0 therefore keeps the false set
    // on its own record, and light 1 takes the hook's answer.
    m.lightEnabledHook = [](std::uint32_t i) { return i == 0 ? -1 : 0; };
    EXPECT_FALSE(m.valueFor(0).enabled);
    EXPECT_FALSE(m.valueFor(1).enabled);
}

TEST(LightMixSaved, ResolvesAgainstTheOpenScene) {
    // The lights have the ids 0 to 2, the material below the id 0x20007 and the interior map
    // 0x10003. A saved value names its row by source key where it has one; the id counts when the
    // key is empty.
    LightMixModel m = modelOf({light("A"), light("B"), light("C")});
    m.lightMaterials = {{7, "Lamp", "", {1, 1, 1}}};
    m.interiorMaps = {{3, "Room", true}};
    const auto value = [](std::int32_t id, std::string source, float mul = 1, std::uint32_t tint = 0xFFFFFF) {
        LightOverride v;
        v.id = id;
        v.source = std::move(source);
        v.multiplier = mul;
        v.tint = tint;
        return v;
    };
    // A case either resolves, with a null error and the ids in the order they were saved, or
    // throws the given text. A light that is gone refuses the whole list, while a material that is
    // gone is dropped and the rest still loads. Duplicates are judged after resolving: the ids 0
    // and 2 differ, but "src:A" moves the second to 0. The bounds are inclusive: a multiplier of
    // 100 and a tint of 0xFFFFFF pass, 100.5 and 0x1000000 don't.
    struct Case {
        const char* what;
        std::vector<LightOverride> in;
        std::vector<std::int32_t> ids;  // resolved ids; empty with an error
        const char* error;
    } cases[] = {
        {"key moves the id", {value(0, "src:C")}, {2}, nullptr},
        {"empty key keeps the id", {value(1, "")}, {1}, nullptr},
        {"material by name, any layer", {value(0x20000 + 99, batch::lightMaterialTag("Lamp"))}, {0x20000 + 7}, nullptr},
        {"unknown material vanishes", {value(0x20000 + 7, batch::lightMaterialTag("Gone")), value(0, "")}, {0}, nullptr},
        {"all rows", {value(0x20000, ""), value(0x10000, batch::interiorMapsTag())}, {0x20000, 0x10000}, nullptr},
        {"interior map by name", {value(0x10000 + 8, batch::interiorMapTag("Room"))}, {0x10000 + 3}, nullptr},
        {"multiplier 100 and white", {value(0, "", 100, 0xFFFFFF)}, {0}, nullptr},
        {"missing light", {value(0, "src:Z")}, {}, "A saved light is missing from this scene"},
        {"same light twice", {value(0, ""), value(2, "src:A")}, {}, "Invalid saved Lightmix values"},
        {"same material twice", {value(0x20007, ""), value(0, batch::lightMaterialTag("Lamp"))}, {}, "Invalid saved Lightmix values"},
        {"id past the lights", {value(3, "")}, {}, "Invalid saved Lightmix values"},
        {"group id", {value(static_cast<std::int32_t>(kGroupRowBase), "")}, {}, "Invalid saved Lightmix values"},
        {"multiplier 100.5", {value(0, "", 100.5f)}, {}, "Invalid saved Lightmix values"},
        {"multiplier NaN", {value(0, "", std::nanf(""))}, {}, "Invalid saved Lightmix values"},
        {"tint past white", {value(0x20007, "", 1, 0x1000000)}, {}, "Invalid saved Lightmix values"},
    };
    for (const Case& c : cases) {
        try {
            const std::vector<LightOverride> out = m.resolveSavedValues(c.in);
            // Reached when nothing was thrown, so this catches a case that should have been
            // refused.
            EXPECT_EQ(c.error, nullptr) << c.what;
            std::vector<std::int32_t> ids;
            for (const LightOverride& v : out) ids.push_back(v.id);
            EXPECT_EQ(ids, c.ids) << c.what;
        } catch (const std::exception& e) {
            ASSERT_NE(c.error, nullptr) << c.what << ": " << e.what();
            EXPECT_STREQ(e.what(), c.error) << c.what;
        }
    }
    // Without light materials the all-materials value has nothing to name.
    m.lightMaterials.clear();
    // The value is dropped like that of an unknown material, without an error.
    EXPECT_TRUE(m.resolveSavedValues({value(0x20000, "")}).empty());
}

TEST(LightMixSaved, ViewerLightsAndPendingSlots) {
    LightMixModel m = modelOf({light("A")});
    // One more than the 256 viewer lights that setViewerLights accepts; the list is cut to exactly
    // 256 further down and then goes through.
    std::vector<ViewerLight> many(257, viewer("P"));
    m.setViewerLights({viewer("keep")});
    // Emptied after the first change, so that the check below shows what the two refused calls
    // did.
    m.pendingViewerLights.reset();
    EXPECT_THROW(m.setViewerLights(many), std::runtime_error);
    many.pop_back();
    ViewerLight bad = viewer("bad");
    bad.elevation = 91;
    EXPECT_THROW(m.setViewerLights({bad}), std::runtime_error);
    // A refused list changes nothing: the light "keep" is still there and no change is pending.
    // The check of the values has to come before the assignment for this to hold.
    EXPECT_EQ(m.viewerLights.size(), 1u);
    EXPECT_FALSE(m.pendingViewerLights);
    m.setViewerLights(many);
    // Viewer lights take the ids after the scene lights, so with one scene light the rows run from
    // 0 to 256 and 200 is valid. Once the list holds one light, the last id is 1.
    m.selectedId = 200;
    m.setViewerLights({viewer("one")});
    EXPECT_EQ(m.selectedId, 0u);  // past the end: back to the first scene light
    EXPECT_TRUE(m.pendingViewerLights);
}

TEST(LightMixTexts, ValuesUnitsAndSwatches) {
    // The first light's intensity of 900 shows as 10.0 W, 90 units to the watt. Lights with host
    // units show their host intensity times the multiplier, as 1500 * 0.5 = 750 lm. The IES light
    // shows the bare multiplier although its units are set too.
    LightMixModel m = modelOf({light("Bulb", "", 900), light("Host"), light("Ies"), light("Sun")});
    m.sceneLights[1].hostUnits = 1;
    m.sceneLights[1].hostIntensity = 1500;
    m.sceneLights[2].hostType = "LightIES";
    m.sceneLights[2].hostUnits = 1;
    m.sceneLights[3].kind = 4;
    m.sceneLights[3].size = 0.004625f;
    m.viewerLights = {viewer("P"), viewer("S", 5)};
    struct Case {
        std::uint32_t id;
        float multiplier;
        const char* text;
    } cases[] = {{0, 1, "10.0 W"}, {0, 0.5f, "5.00 W"}, {1, 1, "1500 lm"}, {1, 0.5f, "750 lm"},
                 {2, 1, "\u00D71.00"}, {4, 1, "759 W"}, {5, 1, "100 W/m\u00B2"}};
    for (const Case& c : cases) {
        // The ids 4 and 5 are the viewer lights. They keep their values in their own records, so
        // their multiplier in the table is not used.
        if (m.isSceneLight(c.id)) {
            LightOverride v = m.valueFor(c.id);
            v.multiplier = c.multiplier;
            m.setValue(v);
        }
        EXPECT_EQ(m.valueText(c.id), c.text) << c.id << " at " << c.multiplier;
    }
    // The stored size is half the sun's angle in radians and the row shows the whole angle in
    // degrees: 0.004625 * 2 * 180 / pi = 0.529986. The expected value is the rounded 0.53, which
    // EXPECT_FLOAT_EQ tells apart from the unrounded one.
    EXPECT_FLOAT_EQ(m.sunDiameter(3), 0.53f);

    m.sceneLights[0].color = {1, 0.5f, 0.25f};
    LightOverride v = m.valueFor(0);
    // Light 0 still has the multiplier 0.5 from the cases above, so the swatch shows the light's
    // colour and not how bright it is.
    EXPECT_EQ(m.swatchColor(0), packSrgb({1, 0.5f, 0.25f}));
    v.tint = 0;
    m.setValue(v);
    // The swatch is the base colour times the tint, so a black tint blackens it whatever the base
    // is.
    EXPECT_EQ(m.swatchColor(0), 0u);
    // Picking white for that base colour tints (1, 2, 4), normalised to (0.25, 0.5, 1).
    m.pickRowColor(0, 0xFFFFFF);
    EXPECT_EQ(m.valueFor(0).tint, packSrgb({0.25f, 0.5f, 1}));
    const std::uint32_t again = m.swatchColor(0);  // white again, within a byte's rounding
    for (int shift : {0, 8, 16}) EXPECT_GE((again >> shift) & 0xFF, 0xFEu) << shift;
    // No row of this model has this id; the swatch falls back to white.
    EXPECT_EQ(m.swatchColor(0xF0000000u), 0xFFFFFFu);
}

TEST(LightMixTexts, SearchIgnoresCaseByCodePoint) {
    // The search reads more than the name. "EMISSION" and "viewer" find rows by their kind,
    // "kitchen" by the group and the last case by the source. That one is typed in lower case
    // against an upper-case source outside ASCII, so folding single bytes would miss it.
    LightMixModel m = modelOf({light("Pendant"), light("Wall")});
    m.sceneLights[1].group = "Kitchen";
    m.sceneLights[0].source = "\u0110\u00C0 N\u1EB4NG";
    m.lightMaterials = {{2, "Neon", "", {1, 1, 1}}, {3, "Screen", "", {1, 1, 1}}};
    m.viewerLights = {viewer("Point 1"), viewer("Rect 1", 2)};
    struct Case {
        const char* search;
        std::vector<std::uint32_t> matches;
    } cases[] = {{"EMISSION", {kLightMaterialRowBase + 2, kLightMaterialRowBase + 3}},
                 {"viewer", {2, 3}},
                 {"kitchen", {1}},
                 {"\u0111\u00E0", {0}}};
    for (const Case& c : cases) {
        m.searchText = c.search;
        std::vector<std::uint32_t> found;
        // The ids are tried in ascending order, so the result compares with the expected list
        // without sorting. The viewer lights are 2 and 3, right after the two scene lights.
        for (std::uint32_t id : {0u, 1u, 2u, 3u, kLightMaterialRowBase + 2, kLightMaterialRowBase + 3})
            if (m.matchesSearch(id)) found.push_back(id);
        EXPECT_EQ(found, c.matches) << c.search;
    }
}

TEST(LightMixEdits, SliderPositionsAndDrags) {
    struct Case {
        float multiplier;
        int position;
    } positions[] = {{0, 0}, {0.005f, 1}, {0.01f, 1}, {1, 500}, {100, 1000}, {250, 1000}};
    // The scale is logarithmic: position = 500 + 250 * log10(multiplier), so 100 lands on 1000 and
    // larger values stay there. The formula would put 0.01 on 0, but 0 means off; a light that is
    // still on stays at 1 or above.
    for (const Case& c : positions) EXPECT_EQ(sliderPosition(c.multiplier), c.position) << c.multiplier;
    EXPECT_FLOAT_EQ(sliderMultiplier(750), 10);
    // Position 0 gives exactly 0 and not the 0.01 that the logarithmic scale would reach there.
    EXPECT_EQ(sliderMultiplier(0), 0);

    // A SliderDrag keeps its anchor between calls, so one object must serve one drag from start to
    // end. The later call on this object passes 0 for both the value and the start, and still goes
    // on from 3.
    SliderDrag drag;
    EXPECT_FLOAT_EQ(drag.track(1.5f, 500, 750, false), 3.0f);  // 250 positions: one doubling
    SliderDrag fine;
    // The fine mode moves at a tenth of the speed: 250 positions give a tenth of a doubling.
    EXPECT_FLOAT_EQ(fine.track(1, 500, 750, true), std::exp2(0.1f));
    // Pressing Shift mid-drag re-anchors: the value never jumps.
    EXPECT_FLOAT_EQ(drag.track(0, 0, 750, true), 3.0f);
    SliderDrag fromOff;
    // Doubling 0 would give 0 for ever, so a drag to the right from off starts at 0.01: one
    // doubling makes 0.02.
    EXPECT_FLOAT_EQ(fromOff.track(0, 0, 250, false), 0.02f);
    SliderDrag leftOfOff;
    // A drag to the left from off stays at exactly 0 and is not lifted to that starting value.
    EXPECT_EQ(leftOfOff.track(0, 300, 200, false), 0);
}

TEST(LightMixEdits, TypedValues) {
    struct Case {
        const char* text;
        std::optional<float> value;
    } cases[] = {{"12.5 W", 12.5f}, {"abc", std::nullopt}, {"-3", std::nullopt}, {"1e999", std::nullopt}, {"0", 0.0f}};
    // A unit after the number is ignored. Text without a number, a negative number and one too
    // large for a float answer nothing, while 0 is a valid value.
    for (const Case& c : cases) EXPECT_EQ(LightMixModel::parseTypedValue(c.text), c.value) << c.text;

    // 30 * 90 makes the row show 30 W at multiplier 1, so typing 60 gives 60 / 30 = 2. Typing 6000
    // would give 200 and is held at 100.
    LightMixModel m = modelOf({light("Thirty", "", 30 * 90)});
    m.viewerLights = {viewer("P")};
    m.setRowValue(0, 60);
    EXPECT_FLOAT_EQ(m.valueFor(0).multiplier, 2);
    m.setRowValue(0, 6000);
    EXPECT_FLOAT_EQ(m.valueFor(0).multiplier, 100);
    m.savedValues.clear();
    // 30.001 / 30 is off by about 0.003 %. Storing it would leave a saved value for a light nobody
    // changed.
    m.setRowValue(0, 30.001f);  // what it shows already, within 0.01 %
    EXPECT_TRUE(m.savedValues.empty());
    m.setRowValue(1, 100);
    // A viewer light has no multiplier: the typed bulb watts are turned into its radiant power,
    // 100 * 90 / 683 = 13.18.
    EXPECT_NEAR(m.viewerLights[0].power, 100 * 90 / 683.0, 1e-3);
}

TEST(LightMixDetails, ViewerLightRowsWriteBackWithoutDrift) {
    LightMixModel m = modelOf({});
    ViewerLight odd = viewer("P", 0, 13.0f);  // 13 W radiant: 98.66... bulb W, not a whole number
    m.setViewerLights({odd});
    // Without scene lights the first viewer light has id 0.
    m.selectedId = 0;
    m.loadDetails();
    m.pendingViewerLights.reset();
    // Nothing was typed between loading and committing, so the power has to stay as it was.
    // Converting a shown 99 W back would give 99 * 90 / 683 = 13.05 and move the light at each
    // commit.
    m.commitDetails();
    EXPECT_EQ(m.viewerLights[0].power, 13.0f);
    EXPECT_FALSE(m.pendingViewerLights);
    struct Case {
        float typed, stored;
    } cases[] = {{5000, 5000}, {500, 1000}, {0, 0}};
    // A typed 500 is raised to 1000, the lowest temperature stored, but 0 is kept as it is.
    for (const Case& c : cases) {
        m.details.temperature = c.typed;
        m.commitDetails();
        EXPECT_EQ(m.viewerLights[0].temperature, c.stored) << c.typed;
    }
}

// Restoring values (undo, a scene state, a reset) while the scene sun is selected: the size
// the detail row still holds must not be written back over the restored one.
TEST(LightMixDetails, RestoreReloadsTheSunSizeBeforeTheNextCommit) {
    LightMixModel m = modelOf({light("Sun")});
    m.sceneLights[0].kind = 4;
    m.sceneLights[0].size = 0.004625f;
    // The detail rows are a copy of the selected light's values; commitDetails writes back from
    // this copy.
    m.loadDetails();
    EXPECT_FLOAT_EQ(m.details.sunSize, 0.53f);
    LightOverride restored = m.valueFor(0);
    restored.sunSize = 2.0f;
    // The restore has to load the detail rows again. Otherwise the commit that follows would find
    // the old 0.53 in the copy, take it for a typed change and store it over the 2.0.
    m.restoreLightValues({restored});
    m.commitDetails();
    ASSERT_EQ(m.savedValues.size(), 1u);
    EXPECT_EQ(m.savedValues[0].sunSize, 2.0f);
}

// Typed detail values reach wider ranges than the rows' drags; a viewer sun's size stays a
// sun's, and values without a range of their own answer nothing.
TEST(LightMixDetails, TypedRangesOfTheDetailRows) {
    LightMixModel m = modelOf({});
    // The point light gets id 0 and the sun id 1, as there are no scene lights.
    m.setViewerLights({viewer("P", 0, 13.0f), viewer("S", 5, 3.0f)});
    using Range = std::optional<std::pair<float, float>>;
    struct Case {
        std::uint32_t selected;
        // detailRange tells the rows apart by the address of the field, not by its value, so the
        // pointer must lead into the details of this very model. The size field has two ranges: 0
        // to 1000 for the point light and 0 to 57 for the sun, where it is an angle.
        const float* value;
        Range range;
    } cases[] = {
        {0, &m.details.size, std::pair{0.0f, 1000.0f}},      {1, &m.details.size, std::pair{0.0f, 57.0f}},
        {1, &m.details.height, std::pair{0.0f, 1000.0f}},    {0, &m.details.temperature, std::pair{0.0f, 40000.0f}},
        {0, &m.details.sunSize, std::pair{0.0f, 57.0f}},     {0, &m.details.power, std::nullopt},
        {0, &m.details.coneAngle, std::nullopt},             {0, nullptr, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        m.selectedId = cases[i].selected;
        EXPECT_EQ(m.detailRange(cases[i].value), cases[i].range) << "case " << i;
    }
}
