// The Light Mix row list (sections, groups, the Show filter, collapse, search) and the rows
// that live additions append.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/log_capture.h"
#include "tests/ui/lighting/lightmix/light_mix_fixture.h"

using namespace lightmix;
using namespace lightmix_test;

namespace {

// The offset from the base is the section number 0 to 3, which also indexes sectionCollapsed and
// sectionCounts.
constexpr std::uint32_t kSun = kSectionRowBase, kLights = kSectionRowBase + 1, kMaterials = kSectionRowBase + 2,
                        kOsl = kSectionRowBase + 3;

// Scene lights take rows 0 to 3 and the viewer light follows as row 4. The two lamps of instance
// "b" form group 0; the "Kitchen" text is set after the grouping and serves the search.
LightMixModel sceneWithEverything() {
    LightMixModel m = modelOf({light("Lamp A"), light("Lamp B 1", "b"), light("Lamp B 2", "b"), light("Sun")});
    m.sceneLights[3].kind = 4;
    m.sceneLights[0].group = "Kitchen";
    // Material rows are numbered by layer, not by position, hence the offsets 5 and 6 below. The
    // "osl-fallback" kind puts Window into the OSL section instead of among the light materials.
    m.lightMaterials = {{5, "Neon", "", {1, 1, 1}}, {6, "Window", "osl-fallback", {1, 1, 1}}};
    m.interiorMaps = {{2, "Room", true}};
    m.viewerLights = {viewer("Point 1")};
    return m;
}

}  // namespace

TEST(LightMixRowList, SectionsFilterCollapseAndSearch) {
    const LightMixModel m = sceneWithEverything();
    const std::uint32_t group = kGroupRowBase;
    // The bare base row stands ahead of the rows of its kind and is not counted: the OSL section
    // has three rows below its heading but a count of 2.
    const std::vector<std::uint32_t> materialSections{kMaterials, kLightMaterialRowBase, kLightMaterialRowBase + 5, kOsl,
                                                      kInteriorMapRowBase, kInteriorMapRowBase + 2,
                                                      kLightMaterialRowBase + 6};
    const auto withMaterials = [&](std::vector<std::uint32_t> rows) {
        rows.insert(rows.end(), materialSections.begin(), materialSections.end());
        return rows;
    };
    struct Case {
        const char* what;
        std::function<void(LightMixModel&)> set;
        std::vector<std::uint32_t> rows;
        // Counts per section after filter and search, but regardless of folding: a closed group or
        // a collapsed section still counts its lights, so {1, 4, 1, 2} holds for both. The 4 are
        // Lamp A, both B lamps and the viewer light.
        std::array<std::uint64_t, 4> counts;
    } cases[] = {
        {"all, group closed", [](LightMixModel&) {}, withMaterials({kSun, 3, kLights, 0, group, 4}), {1, 4, 1, 2}},
        {"group open", [](LightMixModel& x) { x.openGroups.insert(0); },
         withMaterials({kSun, 3, kLights, 0, group, 1, 2, 4}), {1, 4, 1, 2}},
        {"Show: OSL", [](LightMixModel& x) { x.showFilter = 3; },
         {kOsl, kInteriorMapRowBase, kInteriorMapRowBase + 2, kLightMaterialRowBase + 6}, {0, 0, 0, 2}},
        {"collapsed lights", [](LightMixModel& x) { x.sectionCollapsed[1] = true; },
         withMaterials({kSun, 3, kLights}), {1, 4, 1, 2}},
        {"search expands", [](LightMixModel& x) { x.sectionCollapsed[1] = true, x.searchText = "b 2"; },
         {kLights, group, 2}, {0, 1, 0, 0}},
        {"search for a group text", [](LightMixModel& x) { x.searchText = "KITCHEN"; }, {kLights, 0}, {0, 1, 0, 0}},
        {"search for nothing", [](LightMixModel& x) { x.searchText = "zzz"; }, {}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // A fresh copy per case, so that one case's filter or search does not leak into the next.
        LightMixModel x = m;
        c.set(x);
        // buildRowList has to run first, as it also fills the section counts compared on the next
        // line.
        EXPECT_EQ(x.buildRowList(), c.rows) << c.what;
        EXPECT_EQ(x.sectionCounts, c.counts) << c.what;
    }
    // An empty model still offers the sun section with a link to the environment, unlike a search
    // without hits, which drops even the headings.
    LightMixModel empty;
    EXPECT_EQ(empty.buildRowList(), (std::vector<std::uint32_t>{kSun, kEnvironmentLinkRow}));
}

TEST(LightMixLive, AppendedLightsAndMaterials) {
    test_support::LogCapture log;
    LightMixModel m = modelOf({light("L1"), light("L2"), light("L3"), light("L4")});
    m.viewerLights = {viewer("Point 1"), viewer("Point 2")};
    m.selectedId = 5;  // the second viewer light
    m.hiddenOutlines = {1, 4};  // scene light 1 and the first viewer light
    LiveSceneLight point;
    point.record.type = 3;
    point.record.radiance = 1;
    point.record.color = {1, 1, 1};
    point.record.axisV.x = -2;
    // Index 5 skips one place after the four listed lights, so a filler row is made for index 4
    // and the call reports two added rows.
    point.index = 5;
    point.name = "Live";
    LiveSceneLight sun = point;
    sun.record.type = 4;
    sun.index = 3;  // already listed
    LiveSceneLight far = point;
    // Past the highest accepted index: it adds neither a row nor thousands of fillers to reach it.
    far.index = 4096;
    EXPECT_EQ(m.addLiveLights({point, sun, far}), 2u);
    ASSERT_EQ(m.sceneLights.size(), 6u);
    EXPECT_EQ(m.sceneLights[4].name, "Light 5");
    EXPECT_EQ(m.sceneLights[4].lumens, -1);
    EXPECT_EQ(m.sceneLights[5].name, "Live");
    EXPECT_NEAR(m.sceneLights[5].lumens, 4 * M_PI * 683, 1);  // about 8583 lm
    EXPECT_EQ(m.lightGroupOf.size(), 6u);
    // The viewer lights moved up by two rows: the selection and the hidden outline with them.
    EXPECT_EQ(m.selectedId, 7u);
    // Row 1 is a scene light and keeps its number; row 4 was a viewer light and becomes 4 + 2 = 6.
    EXPECT_EQ(m.hiddenOutlines, (std::set<std::uint32_t>{1, 6}));
    EXPECT_EQ(log.last("LIGHTMIX LIVE LIGHTS"), "LIGHTMIX LIVE LIGHTS added=2 lights=6");
    // The same light sent again is already listed and adds nothing.
    EXPECT_EQ(m.addLiveLights({point}), 0u);

    m.selectedId = kLightMaterialRowBase + 7;
    // Three of five are taken: layer 7 is refused the second time, and layer 0 is refused
    // outright.
    EXPECT_EQ(m.addLiveLightMaterials({{{1, 1, 1}, "Mtl_Glow_3_brdf", 7}, {{1, 1, 1}, "Glow", 9},
                                       {{1, 1, 1}, "", 12}, {{1, 1, 1}, "Dup", 7}, {{1, 1, 1}, "Bad", 0}}),
              3u);
    ASSERT_EQ(m.lightMaterials.size(), 3u);
    // The "Mtl_" prefix and the "_3_brdf" ending are cut off. The next material is then also
    // called Glow, so its layer is appended to tell them apart.
    EXPECT_EQ(m.lightMaterials[0].name, "Glow");
    EXPECT_EQ(m.lightMaterials[1].name, "Glow #9");
    EXPECT_EQ(m.lightMaterials[2].name, "Material 12");
    EXPECT_EQ(m.lightMaterials[0].kind, "constant");
    // Material rows have their own number range, so adding rows does not shift a selection there.
    EXPECT_EQ(m.selectedId, kLightMaterialRowBase + 7);
}

TEST(LightMixLive, EnvironmentSwitchesAreReadOnce) {
    // Each switch is read on first use; a child process sees its own environment.
    for (const char* value : {"0", "07", "1", "yes"}) {
        // The test binary starts itself again, once per value, because a switch already read in
        // this process would not change. The filter limits the child to the probe, which keeps it
        // from starting children of its own.
        const std::string cmd = std::string("HALCYTE_LIVE_LIGHT_ROWS=") + value + " " +
                                std::filesystem::read_symlink("/proc/self/exe").string() + " --gtest_filter=LightMixLive.RowsSwitchProbe >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        // The first character decides: "07" switches the rows off just like "0", while "1" and
        // "yes" leave them on, so the probe gets a row, fails and exits with 1.
        const bool off = value[0] == '0';
        EXPECT_EQ(WEXITSTATUS(status), off ? 0 : 1) << value;
    }
}

// Run only by the test above: fails when a live light gets a row.
TEST(LightMixLive, RowsSwitchProbe) {
    // In a normal run the variable is unset and the probe is skipped.
    if (!std::getenv("HALCYTE_LIVE_LIGHT_ROWS")) GTEST_SKIP();
    LightMixModel m;
    LiveSceneLight l;
    l.index = 0;
    EXPECT_EQ(m.addLiveLights({l}), 0u);
}
