/*
 * Checks the rules that turn a camera bookmark and its group into what the viewport shows. A
 * bookmark names its group only by text, so the group is first looked up in a list; after that the
 * bookmark's own names and looks win and the group fills the gaps. The other tests cover the
 * exposure computed from the physical camera words and the marker that begins a home card's name.
 * Each test builds its own values in memory and shares no state with the others.
 */
#include "ui/cameras/camera_operations.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace w = lighting::word;

CameraGroup group(const std::string& name) {
    CameraGroup g;
    g.name = name;
    return g;
}

TEST(CameraOperations, SlotsAndTheGroupFoundIgnoringCase) {
    CameraBookmark c;
    cameras::setSceneStates(c, {"Day", "Sun", "Chairs", "Oak"});
    EXPECT_EQ(c.sceneState, "Day");
    EXPECT_EQ(c.materialsState, "Oak");
    // Only slots 0 to 3 exist, so 7 lands on the last one. Comparing addresses shows that the slot
    // is a reference into the bookmark and not a copy.
    EXPECT_EQ(&cameras::sceneStateSlot(c, 7), &c.materialsState);
    // 7 is 1 | 2 | 4, so one slot can own several part bits. This is a different numbering from
    // groupBits below, where slot i is the bit 1 << i.
    EXPECT_EQ(cameras::slotPartMask(1), 7);

    // Two names differ only in case, and the first in the list wins even when the second is
    // spelled exactly. The unnamed group at index 0 must not match a camera without a group. The
    // non-ASCII name needs case folding beyond plain ASCII.
    const std::vector<CameraGroup> groups = {group(""), group("Exteriors"), group("\xC3\x89t\xC3\xA9"), group("exteriors")};
    struct Case {
        std::string cameraGroup;
        int found;  // index into groups, -1 none
    };
    for (const Case& k : {Case{"", -1}, Case{"EXTERIORS", 1}, Case{"exteriors", 1}, Case{"\xC3\xA9T\xC3\x89", 2},
                          Case{"Exterior", -1}}) {
        c.group = k.cameraGroup;
        const CameraGroup* g = cameras::findGroup(c, groups);
        // The subtraction is valid only because findGroup returns a pointer into this vector.
        EXPECT_EQ(g ? static_cast<int>(g - groups.data()) : -1, k.found) << k.cameraGroup;
    }
}

TEST(CameraOperations, ResolvedScenesStatesAndTheirBinding) {
    std::vector<SceneState> states(2);
    states[0].name = "Evening";  // environment, lights, post
    states[1].name = "Clay";
    // Drops the parts a new state starts with, so Clay carries materials alone.
    states[1].clearParts();
    states[1].materialsPart = true;
    CameraGroup g = group("Team");
    g.sceneState = "Night";
    g.lightingState = "Lamps";
    g.materialsState = "Wood";
    const std::vector<CameraGroup> groups = {g};

    struct Case {
        const char* label;
        std::array<std::string, 4> own;
        std::string group;
        std::array<std::string, 4> resolved;
        // 0 when no name is set, 1 when all come from the camera, 2 when all come from the group,
        // 3 for a mix.
        int binding;
        unsigned groupBits;
    };
    // In the first row Evening takes slot 0 and its parts cover the lighting, so the group's Lamps
    // is held back and slot 1 stays empty. Evening has no materials, so Wood still comes from the
    // group: bit 8, binding 3. Clay does the reverse, keeping Lamps and holding back Wood.
    const Case cases[] = {
        {"own state covers the lights", {"Evening", "", "", ""}, "team", {"Evening", "", "", "Wood"}, 3, 8},
        {"group only", {"", "", "", ""}, "Team", {"Night", "Lamps", "", "Wood"}, 2, 1 | 2 | 8},
        {"own lighting, group fills the rest", {"", "Sun", "", ""}, "Team", {"Night", "Sun", "", "Wood"}, 3, 1 | 8},
        {"own state covers materials only", {"Clay", "", "", ""}, "Team", {"Clay", "Lamps", "", ""}, 3, 2},
        {"own names, no group", {"Evening", "", "Chairs", ""}, "", {"Evening", "", "Chairs", ""}, 1, 0},
        {"nothing", {"", "", "", ""}, "Other", {"", "", "", ""}, 0, 0},
        {"an own state that does not exist covers nothing", {"Gone", "", "", ""}, "Team", {"Gone", "Lamps", "", "Wood"}, 3, 2 | 8},
    };
    for (const Case& k : cases) {
        CameraBookmark c;
        cameras::setSceneStates(c, k.own);
        c.group = k.group;
        // The start values -1 and 99 match no row, so an output left unwritten fails the test.
        int binding = -1;
        unsigned bits = 99;
        EXPECT_EQ(cameras::resolveCameraSceneStates(c, groups, states, &binding, &bits), k.resolved) << k.label;
        EXPECT_EQ(binding, k.binding) << k.label;
        EXPECT_EQ(bits, k.groupBits) << k.label;
    }
    EXPECT_STREQ(cameras::bindingWord(0), "none");
    EXPECT_STREQ(cameras::bindingWord(3), "mixed");
}

TEST(CameraOperations, EffectiveLookTakesEachPartFromTheCameraElseItsGroup) {
    CameraBookmark c;
    c.group = "team";
    ViewLook own;
    own.lighting[w::sunElevation] = 12.0f;
    own.sun.hour = 18.0f;
    c.viewOverrides.environment = own;
    CameraGroup g = group("Team");
    ViewLook groupEnvironment;
    groupEnvironment.lighting[w::sunElevation] = 70.0f;
    g.viewOverrides.environment = groupEnvironment;
    LightingSettings groupPost;
    groupPost[w::exposure] = 2.5f;
    groupPost[w::saturation] = 0.3f;
    groupPost[w::fieldOfView] = 90.0f;  // not a look word
    g.viewOverrides.post = groupPost;
    const std::vector<CameraGroup> groups = {g};

    LightingSettings settings;
    SunLocation sun;
    // The mask tells which parts were applied, not who supplied them: the environment is the
    // camera's 12 rather than the group's 70, and the post part is the group's.
    EXPECT_EQ(cameras::applyEffectiveLook(c, groups, settings, &sun), cameras::kLookEnvironment | cameras::kLookPost);
    EXPECT_EQ(settings[w::sunElevation], 12.0f);
    EXPECT_EQ(sun.hour, 18.0f);
    EXPECT_EQ(settings[w::exposure], 2.5f);
    EXPECT_EQ(settings[w::saturation], 0.3f);
    // Copying the group's post settings whole would bring 90 here; only the look words may pass.
    EXPECT_EQ(settings[w::fieldOfView], LightingSettings{}[w::fieldOfView]);

    c.group.clear();
    c.viewOverrides = {};
    LightingSettings untouched;
    EXPECT_EQ(cameras::applyEffectiveLook(c, groups, untouched), 0u);
    EXPECT_EQ(untouched, LightingSettings{});
}

TEST(CameraOperations, LooksLeaveOrAreBakedIntoTheCopy) {
    CameraGroup g = group("Team");
    g.viewOverrides.environment = ViewLook{};
    g.viewOverrides.post = LightingSettings{};
    g.viewOverrides.post->operator[](w::exposure) = 1.0f;
    const std::vector<CameraGroup> groups = {g};

    CameraBookmark own;
    own.group = "Team";
    own.viewOverrides.post = LightingSettings{};
    // With false even the camera's own post part is removed, not just the group's share left out.
    EXPECT_EQ(cameras::copyEffectiveCameraLook(own, groups, false).viewOverrides, ViewOverrides{});
    const CameraBookmark baked = cameras::copyEffectiveCameraLook(own, groups, true);
    EXPECT_EQ(baked.viewOverrides.post, own.viewOverrides.post);  // the camera's own part stays
    EXPECT_EQ(baked.viewOverrides.environment, g.viewOverrides.environment);

    CameraBookmark bare;
    bare.group = "TEAM";
    EXPECT_EQ(cameras::copyEffectiveCameraLook(bare, groups, true).viewOverrides, g.viewOverrides);
}

TEST(CameraOperations, PhysicalExposure) {
    LightingSettings s;
    s[w::exposureMode] = 1.0f;
    s[w::physicalIso] = s[w::physicalShutter] = s[w::physicalFNumber] = 0.0f;
    EXPECT_TRUE(cameras::physicalCameraExposureEv(s, false));
    // Zero words count as f/8, 1/125 s and ISO 100: EV100 is log2(8 * 8 * 125) = 12.966, and 9.153
    // - 12.966 = -3.813.
    EXPECT_NEAR(s[w::exposure], 9.152707 - std::log2(8000.0), 1e-5);
    EXPECT_NEAR(s[w::exposure], -3.813, 1e-3);
    EXPECT_FALSE(cameras::physicalCameraExposureEv(s, false));  // unchanged

    s[w::exposure] = 1.0f;
    EXPECT_FALSE(cameras::physicalCameraExposureEv(s, true));  // automatic exposure on
    // The mode is stored as a float, and 0.4 does not count as physical.
    s[w::exposureMode] = 0.4f;
    EXPECT_FALSE(cameras::physicalCameraExposureEv(s, false));
    EXPECT_EQ(s[w::exposure], 1.0f);

    s[w::exposureMode] = 1.0f;
    s[w::physicalFNumber] = 1.0f;
    s[w::physicalShutter] = 1.0f;
    s[w::physicalIso] = 1e9f;
    EXPECT_TRUE(cameras::physicalCameraExposureEv(s, false));
    // EV100 is -log2(1e9 / 100) = -23.25, which would give about 32.4 without the upper limit of
    // 16.
    EXPECT_EQ(s[w::exposure], 16.0f);  // clamped
}

TEST(CameraOperations, HomeCardsBeginWithTheExactMarker) {
    EXPECT_TRUE(cameras::isHomeCameraName("[Home]"));
    EXPECT_TRUE(cameras::isHomeCameraName("[Home] Original Camera"));
    // Unlike group names, the marker is matched with its case and only at the very start.
    EXPECT_FALSE(cameras::isHomeCameraName("[home] x"));
    EXPECT_FALSE(cameras::isHomeCameraName(" [Home]"));
}

}  // namespace
