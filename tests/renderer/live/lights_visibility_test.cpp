// Live lights and visibility: every refusal as a table with the light list, table and
// descriptors byte-equal afterwards, the applied edits (switch, colour, scales against the
// baseline, new lights, IES rows, light textures), and masks of hidden, shown, retired and
// glass instances seen by host ray queries.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "renderer/light_fixtures.h"
#include "renderer/scene_build_test_support.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using namespace light_fixtures;
using tiny_scene::translation;

// Two lights (a sphere and an IES point light whose profile is at row 0), three quads.
std::unique_ptr<Asset> visibilityScene() {
    // Lights 0 and 1 exist, so the next free light id is 2. The quads are instances 0 to 2, one
    // unit apart along x.
    tiny_scene::Builder s;
    const std::uint32_t q = s.quad(0.4f);
    for (int i = 0; i < 3; ++i) s.place(q, translation(float(i), 0, -4));
    Asset& a = s.asset();
    a.lights = {sphereLight({0, 0, 3}), iesLight({1, 0, 3}, 0)};
    a.lightProfiles.assign(2, LightTableRow{});
    const float header[4] = {3, 2, 0, 0};
    // Copies the four header floats, 16 bytes, to the start of the first table row, where the IES
    // light's offset of 0 points.
    std::memcpy(a.lightProfiles[0].data(), header, 16);
    return s.take();
}

// Makes an edit that carries a complete light record, which is what a new id requires. Without a
// profile argument the edit brings no table words.
LiveLightEdit record(std::uint32_t id, const SceneLight& l, std::vector<float> profile = {}) {
    LiveLightEdit e;
    e.id = id;
    e.record = l;
    e.profile = std::move(profile);
    return e;
}

// Makes an edit without a record, so it can only name a light that already exists.
LiveLightEdit scaleLight(std::uint32_t id, float s) {
    LiveLightEdit e;
    e.id = id;
    e.intensityScale = s;
    return e;
}

// A rectangle light with the texture flag set. Its padding field carries the offset of its words
// in the light table, as it does for IES lights.
SceneLight textured(float offset) {
    SceneLight l = rectLight({0, 0, 3}, {0, 0, -1});
    l.flags |= 0x400000;
    l.padding = offset;
    return l;
}

bool same(const RendererLights& a, const std::vector<SceneLight>& lights, const std::vector<LightTableRow>& table) {
    return a.sceneLights == lights && a.sceneTable == table;
}

// Shoots a ray from height 0 down the z axis at the given x. The quads reach 0.4 to either side of
// x = 0, 1 and 2, so a ray at one of these can meet only that instance. Both the static and the
// dynamic structure are searched.
scene_rays::Hit visibilityDown(Renderer& r, float x) {
    const float o[3] = {x, 0, 0}, d[3] = {0, 0, -1};
    return scene_rays::closer(r.staticTlas(), r.dynamicTlas(), o, d);
}

}  // namespace

// A refused batch must leave the light list, the light table and the baseline lights as they were,
// even if some of its edits were valid.
TEST(LiveLights, RefusalsChangeNothing) {
    auto asset = visibilityScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    const auto lights = r.lights().sceneLights;
    const auto table = r.lights().sceneTable;
    LiveLightEdit duplicate = scaleLight(0, 2);
    SceneLight bad = sphereLight({0, 0, 3});
    bad.area = 0;
    SceneLight pointToIes = pointLight({0, 0, 3});
    pointToIes.flags |= 0x20;
    // Table offsets are kept in a float, which holds every whole number exactly only up to
    // 16777216. A profile of that many words, placed behind the rows already there, would end
    // beyond it.
    std::vector<float> huge(16777216, 0.0f);
    huge[0] = 3;
    huge[1] = 2;
    const struct {
        std::vector<LiveLightEdit> batch;
        std::string message;
    } cases[] = {
        {{scaleLight(0, 2), duplicate}, "Live light edit names a duplicate light 0"},
        {{scaleLight(2, 2)}, "Light 2 is unknown; a new light needs a complete record"},
        {{record(3, sphereLight({0, 0, 1}))}, "New lights must take the next free light ids from 2"},
        {{record(2, sphereLight({0, 0, 1})), record(4, sphereLight({0, 0, 1}))},
         "New lights must take the next free light ids from 2"},
        {{record(0, pointToIes)}, "Light 0: an IES record needs its profile"},
        {{record(0, textured(0))}, "Light 0: a light texture needs Update Scene"},
        {{record(1, iesLight({1, 0, 3}, 0), huge)}, "Light 1: the IES table is full; press Update Scene"},
        {{record(0, sphereLight({0, 0, 3}), {1, 2, 3, 4, 5, 6})}, "Light 0: a profile needs an IES record"},
        {{record(0, textured(0), std::vector<float>(52, 1.0f))}, "Light 0: invalid light texture words"},
        {{scaleLight(0, 2), record(1, bad)}, "Light 1: "},
    };
    // The last case pairs a valid scale of light 0 with a bad record for light 1, so an edit
    // applied before the whole batch was checked would show up in the comparison.
    for (const auto& c : cases) {
        const std::string message = failure([&] { r.applyLiveLights(c.batch, false); });
        // Expected messages are compared as prefixes, so "Light 1: " accepts whatever reason
        // follows.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
        EXPECT_TRUE(same(r.lights(), lights, table)) << c.message;
        EXPECT_EQ(r.liveScene()->baselineLights, lights) << c.message;
    }
}

// The edits build on each other: lights 2 and 3 added midway are used by the later checks, so the
// order of the steps matters.
TEST(LiveLights, AppliedEdits) {
    auto asset = visibilityScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    LogCapture log;
    LiveLightEdit off;
    off.id = 0;
    off.enabled = false;
    // The second argument true only validates the batch, so the light buffer must not become
    // dirty.
    r.applyLiveLights({off}, true);
    EXPECT_FALSE(r.lightBufferDirty());
    r.applyLiveLights({off}, false);
    SceneLight expected = asset->lights[0];
    // Switching a light off sets flag 0x8 and leaves the rest of the record alone, which the
    // whole-record comparison confirms.
    expected.flags |= 0x8;
    EXPECT_EQ(r.lights().sceneLights[0], expected);
    EXPECT_TRUE(r.lightBufferDirty());
    // Scales do not compound.
    r.applyLiveLights({scaleLight(1, 2)}, false);
    // The scale is taken from the baseline record, so sending 2 twice gives 2 times the radiance
    // and not 4.
    r.applyLiveLights({scaleLight(1, 2)}, false);
    EXPECT_EQ(r.lights().sceneLights[1].radiance, 2 * asset->lights[1].radiance);
    // Two new lights, one with an IES profile of 10 words (one row), one textured 3 x 2 (28 words).
    std::vector<float> ies{3, 2, 0, 45, 90, 0, 1, 2, 3, 4};
    std::vector<float> texture(28, 0.5f);
    texture[0] = 3;
    texture[1] = 2;
    LiveLightEdit scaledIes = record(2, iesLight({2, 0, 3}, 0), ies);
    scaledIes.intensityScale = 3;  // against the new light's own record
    r.applyLiveLights({scaledIes, record(3, textured(0), texture)}, false);
    const auto& lights = r.lights().sceneLights;
    ASSERT_EQ(lights.size(), 4u);
    // A row holds 24 words. The scene's two rows end at word 48, where the profile starts; it
    // fills one row, so the texture starts at 72. Its 28 words need two rows, making five in all.
    // These offsets replace the 0 given in the records.
    EXPECT_EQ(lights[2].padding, 48.0f);
    EXPECT_EQ(lights[3].padding, 72.0f);
    EXPECT_EQ(lights[2].radiance, iesLight({2, 0, 3}, 0).radiance * 3);
    EXPECT_EQ(r.lights().sceneTable.size(), 5u);  // two rows, one for the profile, two for the texture
    EXPECT_EQ(std::memcmp(r.lights().sceneTable[2].data(), ies.data(), 40), 0);
    // New lights join the baseline too, with their final offsets, so that later scales have a
    // record to start from.
    EXPECT_EQ(r.liveScene()->baselineLights.size(), 4u);
    EXPECT_EQ(r.liveScene()->baselineLights[3].padding, 72.0f);
    EXPECT_EQ(log.all("LIVE IES"), (std::vector<std::string>{"LIVE IES profile light=2 words=10 offset=48",
                                                            "LIVE IES profile light=3 words=28 offset=72"}));
    EXPECT_EQ(log.last("LIVE LIGHTS"), "LIVE LIGHTS added=2 total=4");
    // An IES light keeps its rows when its record comes again without words.
    SceneLight moved = iesLight({2, 1, 3}, 0);
    // The record arrives with offset 0, which is where light 1's profile lies. Keeping 48 stops
    // light 2 from reading the other light's profile.
    r.applyLiveLights({record(2, moved)}, false);
    EXPECT_EQ(r.lights().sceneLights[2].padding, 48.0f);
    EXPECT_EQ(r.lights().effectiveLights[2].position, (Vec3f{2, 1, 3}));
}

// Hiding works through the instance masks: a mask of 0 matches no ray, and showing an instance
// puts its baseline mask back. The first call is refused because the live baseline has not been
// prepared yet.
TEST(LiveVisibility, MasksAndRefusals) {
    auto asset = visibilityScene();
    Renderer r(0, *asset, kRay, 16, 16);
    EXPECT_EQ(failure([&] { r.applyLiveVisibility({{0, false}}, false); }), "Live visibility is not available for this scene");
    r.prepareLiveBaseline(*asset);
    const auto descriptors = r.staticDescriptors();
    for (const auto& batch : {std::vector<LiveVisibilityEdit>{{1, false}, {1, false}}, std::vector<LiveVisibilityEdit>{{3, true}}}) {
        const std::string message = failure([&] { r.applyLiveVisibility(batch, false); });
        EXPECT_EQ(message.rfind("Visibility names an unknown or duplicate instance ", 0), 0u) << message;
        // Compares the raw descriptors, 64 bytes for each instance. The first batch names instance
        // 1 twice, the second names 3 where the last instance is 2.
        EXPECT_EQ(std::memcmp(r.staticDescriptors().data(), descriptors.data(), descriptors.size() * 64), 0);
    }
    r.applyLiveVisibility({{1, false}}, true);
    EXPECT_TRUE(r.liveScene()->hiddenInstances.empty());
    LogCapture log;
    r.applyLiveVisibility({{1, false}, {2, false}}, false);
    // The rays query the acceleration structures, not the descriptors, so a frame runs between the
    // edit and the rays.
    frame(r);
    EXPECT_TRUE(visibilityDown(r, 0).hit);
    EXPECT_FALSE(visibilityDown(r, 1).hit);
    EXPECT_FALSE(visibilityDown(r, 2).hit);
    EXPECT_EQ(log.count("LIVE VISIBILITY instances=2 ms="), 1u);
    // Shown again: the baseline mask (a glass 128 stays 128); a retired instance stays hidden.
    r.liveScene()->baselineMasks[1] = 0x80;
    r.liveScene()->retiredInstances = {0, 0, 1};
    r.applyLiveVisibility({{1, true}, {2, true}}, false);
    frame(r);
    EXPECT_EQ(r.staticDescriptors()[1].instanceMask(), 0x80u);
    EXPECT_EQ(r.staticDescriptors()[2].instanceMask(), 0u);
    EXPECT_TRUE(visibilityDown(r, 1).hit);
    EXPECT_FALSE(visibilityDown(r, 2).hit);
}
