// Viewer lights as light records, their validation and IES tables, and the renderer's
// viewer light and light link setters.
#include "renderer/lights/viewer_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/process/log_stream.h"
#include "kernels/lights/light_layout.h"
#include "renderer/ies_writer.h"
#include "renderer/renderer.h"
#include "renderer/scene_build_test_support.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "support/tiny_scene.h"

namespace {

namespace fs = std::filesystem;
using namespace light_layout;

// Builds the baseline light that each test then varies. Azimuth and elevation 0 aim a rectangle
// along +x, and power 100 is the numerator in the radiance expectations below. Fields not set here
// keep the struct's defaults, so a test that depends on one of them sets it itself.
ViewerLight viewer(ViewerLightType type) {
    ViewerLight v;
    v.type = static_cast<std::int32_t>(type);
    v.azimuth = 0;
    v.elevation = 0;
    v.power = 100;
    v.invisible = false;
    return v;
}

// The tolerance is absolute and applied per component, which suits the unit-sized vectors compared
// here but not large values.
void expectVec(const Vec3f& actual, Vec3f expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

using LogCapture = test_support::LogCapture;

// One quad mesh and three instances: enough for masks and link lists.
std::unique_ptr<Asset> threeInstances() {
    // All three instances share one mesh and stand at x = 0, 3 and 6. The count matters to the
    // link test, where three masks fit and a fourth is refused.
    tiny_scene::Builder s;
    const std::uint32_t quad = s.quad(1);
    for (int i = 0; i < 3; ++i) s.place(quad, tiny_scene::translation(float(3 * i), 0, 0));
    return s.take();
}

using scene_build_test::kRay;

// Writes a profile with intensity 1000 * cos(v)^falloff, sampled every 5 degrees from 0 to 90 at
// one horizontal angle. The temporary stream closes at the end of its statement, so the file is
// complete before its path is returned.
std::string writeIes(const std::string& folder, const std::string& name, double falloff) {
    const fs::path path = fs::path(folder) / name;
    std::ofstream(path, std::ios::binary) << ies_writer::text(
        {ies_writer::steps(0, 90, 5), {0}, [&](double v, double) { return 1000 * std::pow(std::cos(v * M_PI / 180), falloff); }});
    return path.string();
}

}  // namespace

TEST(ViewerLights, PackedRecordsByKind) {
    const float pi = 3.14159265f;
    {
        ViewerLight v = viewer(ViewerLightType::Rect);
        v.size = 2;
        v.sizeV = 1;
        const SceneLight l = packViewerLight(v);
        EXPECT_EQ(l.type, kRect);
        expectVec(l.axisU, {0, 1, 0});       // across the aim, in the ground plane
        expectVec(l.axisV, {0, 0, 0.5f});    // aim x across, half the height
        expectVec(l.normal, {1, 0, 0});
        // The axes are half extents: 4 * |axisU| * |axisV| = 4 * 1 * 0.5 = 2, the same as size *
        // sizeV.
        EXPECT_FLOAT_EQ(l.area, 2);
        // A flat emitter spreads its power over area times pi, so 100 W on 2 square units gives
        // about 15.9.
        EXPECT_FLOAT_EQ(l.radiance, 100 / (2 * pi));
    }
    {
        ViewerLight v = viewer(ViewerLightType::Disc);
        v.size = 0.5f;
        v.elevation = -90;  // straight down: the across vector is x
        const SceneLight l = packViewerLight(v);
        EXPECT_EQ(l.type, kDisc);
        expectVec(l.axisU, {0.5f, 0, 0});
        expectVec(l.axisV, {0, -0.5f, 0});
        expectVec(l.normal, {0, 0, -1});
        EXPECT_FLOAT_EQ(l.area, pi * 0.25f);
    }
    {
        ViewerLight v = viewer(ViewerLightType::Sphere);
        v.size = 0;  // the smallest sphere is 1e-4
        const SceneLight l = packViewerLight(v);
        EXPECT_EQ(l.type, kSphere);
        EXPECT_FLOAT_EQ(l.radius, 1e-4f);
        // A sphere has no aim: the normal stays at -z although elevation 0 would point a rectangle
        // along +x.
        expectVec(l.normal, {0, 0, -1});
        EXPECT_FLOAT_EQ(l.area, 12.566371f * 1e-8f);
        // Compared as a ratio because the tiny area, about 1.26e-7, pushes the radiance to about
        // 2.5e8, where an absolute tolerance of 1e-6 would be below float precision.
        EXPECT_NEAR(l.radiance / (100 / (l.area * pi)), 1.0f, 1e-6f);
    }
    {
        ViewerLight v = viewer(ViewerLightType::Directional);
        v.size = 1;
        v.azimuth = 90;
        v.elevation = 30;
        const SceneLight l = packViewerLight(v);
        EXPECT_EQ(l.type, kDirectional);
        // Size is the full angle in degrees and radius is half of it in radians: 1 degree gives
        // 0.5 degrees, or 0.008726646.
        EXPECT_FLOAT_EQ(l.radius, 0.008726646f);
        // Here the angles say where the light comes from, so the normal is the negated direction.
        // Elevation 30 gives z = -0.5, while a point light at elevation 90 below gives z = +1.
        expectVec(l.normal, {0, -std::cos(pi / 6), -0.5f});
        EXPECT_FLOAT_EQ(l.area, 1);
        EXPECT_FLOAT_EQ(l.radiance, 100);
        v.size = 1000;
        // Half of 1000 degrees would be about 8.7 radians, so the radius stops at its cap of 0.5.
        EXPECT_FLOAT_EQ(packViewerLight(v).radius, 0.5f);
        v.type = 7;  // any other kind packs as directional
        EXPECT_EQ(packViewerLight(v).type, kDirectional);
    }
    {
        ViewerLight v = viewer(ViewerLightType::Point);
        v.size = 0.2f;
        v.elevation = 90;  // straight up: the across vector is x
        const SceneLight l = packViewerLight(v);
        EXPECT_EQ(l.type, kPoint);
        EXPECT_FLOAT_EQ(l.radius, 0.2f);
        expectVec(l.axisU, {1, 0, 0});
        expectVec(l.normal, {0, 0, 1});
        // For a spot the first two components are cone cosines. A cosine cannot go below -1, so -2
        // lets every direction pass.
        expectVec(l.axisV, {-2, -2, 0});
        EXPECT_FLOAT_EQ(l.area, 2);
        // A point light divides its power by the full sphere of 4 pi steradians, about 7.96 here,
        // and the area of 2 plays no part.
        EXPECT_FLOAT_EQ(l.radiance, 100 / 12.566371f);
    }
    {
        ViewerLight v = viewer(ViewerLightType::Spot);
        v.cone = 60;
        v.blend = 0;
        // The cone is the full opening angle, so 60 degrees is stored as the cosine of 30, about
        // 0.866.
        const float c = std::cos(30 * 0.017453292f);
        expectVec(packViewerLight(v).axisV, {c, c, 1});
        // Blend moves the inner edge from the outer cone towards the axis: at 0 both cosines are
        // equal, at 1 the inner one is cos 0 = 1.
        v.blend = 1;
        expectVec(packViewerLight(v).axisV, {c, 1, 1});
    }
    {
        ViewerLight v = viewer(ViewerLightType::Point);
        v.shadows = true;
        v.invisible = true;
        // A disabled light is still packed in full; only the kOff bit marks it.
        v.enabled = false;
        v.affectDiffuse = false;
        const SceneLight l = packViewerLight(v);
        EXPECT_EQ(l.flags, kCastsShadows | kCameraInvisible | kOff);
        EXPECT_EQ(l.diffuse, 0.0f);
        EXPECT_EQ(l.specular, 1.0f);
        v.temperature = 6500;
        v.color = {1, 0.5f, 1};
        // The temperature colour multiplies the light's own colour per channel, so the 0.5 green
        // halves only t.y.
        const Vec3d t = kelvinToRgb(6500);
        expectVec(packViewerLight(v).color, {float(t.x), float(t.y * 0.5), float(t.z)});
    }
}

TEST(ViewerLights, ColourTemperature) {
    for (double k : {1000.0, 1667.0, 2000.0, 3000.0, 4000.0, 5000.0, 6500.0, 10000.0, 25000.0, 40000.0}) {
        const Vec3d c = kelvinToRgb(k);
        // The weights are the Rec. 709 luminance weights. Holding luminance at 1 means a change of
        // temperature alters hue but not brightness, and single channels may exceed 1.
        EXPECT_NEAR(0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z, 1.0, 1e-12) << k;
        // Very warm temperatures lie outside the RGB gamut, where a plain conversion gives
        // negative blue. The result must have no negative channel and still meet the luminance
        // check.
        EXPECT_GE(std::min({c.x, c.y, c.z}), 0.0);
    }
    EXPECT_EQ(kelvinToRgb(1000), kelvinToRgb(1667));    // clamped
    EXPECT_EQ(kelvinToRgb(40000), kelvinToRgb(25000));
    EXPECT_GT(kelvinToRgb(2000).x, kelvinToRgb(2000).z);  // warm is red
    EXPECT_LT(kelvinToRgb(12000).x, kelvinToRgb(12000).z);
    const Vec3d d65 = kelvinToRgb(6500);  // close to white
    EXPECT_NEAR(d65.x, d65.z, 0.1);
}

TEST(ViewerLights, ListLimitsAndChecks) {
    std::vector<ViewerLight> lights(256, viewer(ViewerLightType::Point));
    // The limit is inclusive: 256 lights pack, and the one pushed next makes the list fail.
    EXPECT_EQ(buildViewerLightSet(lights).records.size(), 256u);
    lights.push_back(viewer(ViewerLightType::Point));
    // Returns the exception text, or an empty string when the list is accepted, so both outcomes
    // compare as strings.
    auto packFailure = [](const std::vector<ViewerLight>& list) {
        try {
            buildViewerLightSet(list);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(packFailure(lights), "Too many viewer lights");
    ViewerLight bad = viewer(ViewerLightType::Spot);
    bad.cone = 180;
    // The valid rectangle comes first to show that one bad entry refuses the whole list.
    EXPECT_EQ(packFailure({viewer(ViewerLightType::Rect), bad}), "Invalid viewer light");
    // "Affect reflections" on a light without a surface is dropped, not a reason to refuse
    // the list; lights with a surface keep it.
    for (ViewerLightType type : {ViewerLightType::Point, ViewerLightType::Spot, ViewerLightType::Directional,
                                 ViewerLightType::Ies, ViewerLightType::Rect, ViewerLightType::Sphere, ViewerLightType::Disc}) {
        ViewerLight reflected = viewer(type);
        reflected.affectReflections = true;
        EXPECT_EQ(packFailure({reflected}), "") << static_cast<int>(type);
        const bool surface = type == ViewerLightType::Rect || type == ViewerLightType::Sphere || type == ViewerLightType::Disc;
        EXPECT_EQ((packViewerLight(reflected).flags & 0x10u) != 0, surface) << static_cast<int>(type);
    }
}

TEST(ViewerLights, IesTablesAreSharedAndFailuresEmitNothing) {
    const std::string folder = test_support::freshFolder("viewer_lights_ies");
    ViewerLight a = viewer(ViewerLightType::Ies), b = a, c = a, broken = a;
    a.ies = b.ies = writeIes(folder, "down.ies", 1);
    c.ies = writeIes(folder, "spot.ies", 4);
    broken.ies = (fs::path(folder) / "missing.ies").string();
    // b shares a's file but has half its power, so the test can tell shared tables from per-light
    // radiance.
    b.power = 50;
    LogCapture log;
    const ViewerLightSet set = buildViewerLightSet({a, broken, b, c, broken});

    // Two distinct tables, each 4 + 181 words padded to 8 records.
    ASSERT_EQ(set.table.size(), 16u);
    EXPECT_EQ(set.records[0].padding, 0.0f);
    EXPECT_EQ(set.records[2].padding, 0.0f);
    // Padding holds the table's start in float words. The 185 words of the first table fill 8
    // records of 24 words, so the second starts at 8 * 24 = 192.
    EXPECT_EQ(set.records[3].padding, 192.0f);
    for (int i : {0, 2, 3}) EXPECT_EQ(set.records[i].flags & kIesProfile, kIesProfile);
    // Radiance is the power over the profile's solid angle: pi for the downlight, 2 pi / 5 for cos^4.
    EXPECT_NEAR(set.records[0].radiance, 100 / M_PI, 0.1);
    EXPECT_NEAR(set.records[2].radiance, 50 / M_PI, 0.05);
    EXPECT_NEAR(set.records[3].radiance, 100 / (2 * M_PI / 5), 0.2);
    float header[2];
    // Record 8 begins the second table. Its first two words are the vertical and horizontal sample
    // counts, read as floats.
    std::memcpy(header, set.table[8].data(), sizeof header);
    EXPECT_EQ(header[0], 181.0f);
    EXPECT_EQ(header[1], 1.0f);

    // The broken file is logged once per call and its lights emit nothing.
    EXPECT_EQ(set.records[1].radiance, 0.0f);
    // The failed light keeps index 1, so records stay aligned with the input list.
    EXPECT_EQ(set.records[1].flags & kIesProfile, 0u);
    std::size_t logged = 0;
    for (const std::string& line : log.lines())
        logged += line == "VIEWER LIGHT IES skipped reason=Cannot open the IES file";
    EXPECT_EQ(logged, 1u);
}

TEST(ViewerLights, RendererTakesOnlyChangedListsAndLinks) {
    Renderer r(0, *threeInstances(), kRay, 16, 16);
    EXPECT_FALSE(r.lightBufferDirty());

    const std::vector<ViewerLight> list{viewer(ViewerLightType::Rect), viewer(ViewerLightType::Spot)};
    r.setViewerLights(list, true);
    EXPECT_TRUE(r.lightBufferDirty());
    EXPECT_TRUE(r.softLightEdit());
    // Flags stay set until cleared, so each step clears them before the next one is checked.
    r.clearLightEditFlags();
    r.setViewerLights(list, true);  // identical: no flag
    EXPECT_FALSE(r.lightBufferDirty());

    // A refused list leaves the stored one.
    std::vector<ViewerLight> tooMany(257, viewer(ViewerLightType::Point));
    EXPECT_THROW(r.setViewerLights(tooMany, false), std::runtime_error);
    EXPECT_EQ(r.lights().viewerRecords.size(), 2u);
    EXPECT_FALSE(r.lightBufferDirty());

    // Soft only while no hard edit is pending.
    r.setViewerLights({viewer(ViewerLightType::Disc)}, false);
    // A soft edit cannot downgrade the hard one still waiting, or the stronger update would be
    // lost.
    r.setViewerLights({viewer(ViewerLightType::Sphere)}, true);
    EXPECT_TRUE(r.lightBufferDirty());
    EXPECT_FALSE(r.softLightEdit());
    r.clearLightEditFlags();

    // A bad IES file keeps the light, which then leaves the buffer.
    ViewerLight ies = viewer(ViewerLightType::Ies);
    ies.ies = "/nonexistent/file.ies";
    r.setViewerLights({viewer(ViewerLightType::Sphere), ies}, false);
    r.resetCommandList();
    r.rebuildLightBuffer();
    r.submitAndWait();
    EXPECT_EQ(r.lights().viewerRecords.size(), 2u);
    // Both records are stored, but only the sphere emits, so the buffer counts one light.
    EXPECT_EQ(r.lights().bufferLightCount, 1u);
    r.clearLightEditFlags();

    // Link masks: trailing zeros dropped, more masks than instances refused.
    r.setLightLinks({1, 0, 0}, false);
    EXPECT_EQ(r.lights().linkMasks, (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(r.lightBufferDirty());
    EXPECT_FALSE(r.softLightEdit());
    r.clearLightEditFlags();
    // Equal to the stored list after trimming, so {1, 0, 0} followed by {1} is no change.
    r.setLightLinks({1}, false);
    EXPECT_FALSE(r.lightBufferDirty());
    try {
        r.setLightLinks({1, 2, 3, 4}, false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Light link masks name more instances than the scene has");
    }
    // True has a different meaning here than in setViewerLights: the masks are validated but
    // neither stored nor flagged.
    r.setLightLinks({7, 7, 7}, true);  // checked only
    EXPECT_EQ(r.lights().linkMasks, (std::vector<std::uint32_t>{1}));
    EXPECT_FALSE(r.lightBufferDirty());
}
