/*
 * Checks the rules behind the camera option rows without any window: which text a row shows, and
 * which lighting words a choice writes. Several rules keep a small memory object between calls,
 * for the exposure value, the clipping distances and the last notice given. Those tests are
 * sequences in which each call depends on what the calls before it left behind, so their steps
 * cannot be reordered.
 */
#include <gtest/gtest.h>

#include "ui/cameras/camera_option_rules.h"

namespace {

namespace w = lighting::word;
using namespace cameras;

TEST(CameraTypeText, NamesThePanoramaAndItsStereoLayout) {
    struct Case {
        float projection, panorama, stereo;
        const char* text;
        bool stereoRows;
    };
    // A panorama takes the place of the projection name, so the row with projection 1 and panorama
    // 5 reads VR180 and not Orthographic. A stereo layout counts only together with a panorama.
    const Case cases[] = {
        {0, 0, 0, "Camera type: Perspective  \u25B8", false},
        {1, 0, 0, "Camera type: Orthographic  \u25B8", false},
        {0, 2, 2, "Camera type: Cube 6x1 (V-Ray), stereo T/B  \u25B8", true},
        {0, 1, 1, "Camera type: Spherical 360, stereo L|R  \u25B8", true},
        {1, 5, 0, "Camera type: VR180  \u25B8", false},
        {0, 0, 2, "Camera type: Perspective  \u25B8", false},  // stereo without a panorama
    };
    for (const Case& c : cases) {
        LightingSettings s;
        s[w::cameraProjection] = c.projection;
        s[w::panoramaMode] = c.panorama;
        s[w::stereoLayout] = c.stereo;
        EXPECT_EQ(cameraTypeText(s), c.text);
        EXPECT_EQ(stereoRowsShown(s), c.stereoRows) << c.text;
    }
}

TEST(ExposureMode, NoneParksTheValueAndValueGetsItBack) {
    LightingSettings s;
    ExposureMemory memory;
    s[w::exposure] = 1.5f;
    // Leaving Value stores the 1.5 in memory before the word is overwritten.
    EXPECT_TRUE(chooseExposureMode(memory, s, ExposureMode::Physical, false));
    EXPECT_EQ(s[w::exposure], 0.0f);  // the refresh computes it from the physical words
    EXPECT_EQ(s[w::exposureMode], 1.0f);
    EXPECT_EQ(s[w::physicalIso], 100.0f);
    EXPECT_EQ(s[w::physicalShutter], 125.0f);
    EXPECT_EQ(s[w::physicalFNumber], 8.0f);
    // Plays the part of a refresh that wrote a computed exposure. This number must not replace the
    // stored 1.5 when the mode goes back to Value.
    s[w::exposure] = 0.3f;
    EXPECT_TRUE(chooseExposureMode(memory, s, ExposureMode::Value, false));
    EXPECT_EQ(s[w::exposure], 1.5f);
    // Choosing the mode already in use answers false.
    EXPECT_FALSE(chooseExposureMode(memory, s, ExposureMode::Value, false));

    // From Physical, None first goes back to Value, saves it, then parks at 0.
    chooseExposureMode(memory, s, ExposureMode::Physical, false);
    EXPECT_TRUE(chooseExposureMode(memory, s, ExposureMode::None, false));
    EXPECT_EQ(s[w::exposure], 0.0f);
    EXPECT_EQ(exposureModeText(memory, s, false), "Exposure mode: None (0 EV)  \u25B8");
    chooseExposureMode(memory, s, ExposureMode::Value, false);
    EXPECT_EQ(s[w::exposure], 1.5f);
}

TEST(ExposureReadout, NamesWhereTheExposureComesFrom) {
    struct Case {
        float exposure, mode;
        bool autoExposure, hostInUse;
        std::optional<float> host;
        const char* text;
    };
    // One stop more exposure lowers the shown EV100 by one: 1.0 reads 7.6 and 2.0 reads 6.6. The
    // host camera is named only while it is in use, even if its value equals the current one. In
    // the physical row the stored 0.5 is ignored and log2(8 * 8 * 125) = 12.97 is shown as 13.0.
    const Case cases[] = {
        {0.11728859f, 0, false, false, {}, "Exposure: EV100 8.5  \u00B7  Reference"},
        {1.0f, 0, false, false, {}, "Exposure: EV100 7.6  \u00B7  Manual"},
        {2.0f, 0, false, true, 2.0f, "Exposure: EV100 6.6  \u00B7  Host camera"},
        {2.0f, 0, false, false, 2.0f, "Exposure: EV100 6.6  \u00B7  Manual"},
        {0.5f, 0, true, false, {}, "Exposure: Auto (compensation +0.5 EV)"},
        {0.5f, 1, false, false, {}, "Exposure: EV100 13.0  \u00B7  Manual"},  // f/8, 1/125 s, ISO 100
    };
    for (const Case& c : cases) {
        LightingSettings s;
        s[w::exposure] = c.exposure;
        s[w::exposureMode] = c.mode;
        EXPECT_EQ(exposureReadoutText(s, c.autoExposure, c.hostInUse, c.host), c.text);
    }
}

TEST(CameraRows, LensEyeHeightAndPanoramaSizes) {
    // The angle is 2 * atan(18 / focal length), kept between 15 and 100 degrees. A length of 10
    // would give about 122 and 200 about 10.3, so both hit a limit, while 36 gives 53.13.
    EXPECT_FLOAT_EQ(fieldOfViewForFocalLength(10), 100.0f);
    EXPECT_FLOAT_EQ(fieldOfViewForFocalLength(200), 15.0f);
    EXPECT_NEAR(fieldOfViewForFocalLength(36), 53.13f, 0.01f);
    // Heights stay between 0.3 and 3 metres, and text that is empty or not a number ends at the
    // lower limit.
    for (auto [text, metres] : {std::pair{"5", 3.0f}, {"0.1", 0.3f}, {"tall", 0.3f}, {"1.8", 1.8f}, {"", 0.3f}})
        EXPECT_FLOAT_EQ(walkEyeHeightFromText(text), metres) << text;
    EXPECT_EQ(walkEyeHeightText(1.8f), "1.8");
    EXPECT_EQ(walkEyeHeightText(1.65f), "1.65");
    // Cube strips are six edges wide: side-by-side stereo at 2048 is 24576 wide, 1024 still 12288.
    EXPECT_EQ(panoramicOutputFor(2, 1), (std::pair<std::uint32_t, std::uint32_t>{6144, 512}));
    // Stacked stereo doubles the height instead of the width: six edges of 1024 make 6144, and two
    // strips make 2048.
    EXPECT_EQ(panoramicOutputFor(2, 2), (std::pair<std::uint32_t, std::uint32_t>{6144, 2048}));
    EXPECT_EQ(panoramicOutputFor(1, 0), (std::pair<std::uint32_t, std::uint32_t>{4096, 2048}));
    // The width is 2 * distance * tan(angle / 2), here 2 * 10 * 1. At distance 0 it would be 0, so
    // the next check expects a small floor.
    EXPECT_NEAR(orthographicWidthFor(10, 90), 20.0f, 1e-4f);
    EXPECT_FLOAT_EQ(orthographicWidthFor(0, 45), 0.01f);
}

TEST(CameraClipping, OffAndOnRestoresTheValuesAndTheNoticeComesOncePerChange) {
    LightingSettings s;
    ClippingMemory memory;
    // The result is the new on or off state. With nothing remembered yet, switching on starts from
    // a near plane of 0.5 and no far plane.
    EXPECT_TRUE(toggleCameraClipping(memory, s));
    EXPECT_EQ(s[w::clipNear], 0.5f);
    EXPECT_EQ(s[w::clipFar], 0.0f);
    s[w::clipNear] = 2;
    s[w::clipFar] = 300;
    // Switching off must save 2 and 300 before it clears the words, or the next switch on could
    // not restore them.
    EXPECT_FALSE(toggleCameraClipping(memory, s));
    EXPECT_EQ(s[w::clipNear], 0.0f);
    EXPECT_TRUE(toggleCameraClipping(memory, s));
    EXPECT_EQ(s[w::clipNear], 2.0f);
    EXPECT_EQ(s[w::clipFar], 300.0f);

    ClippingNotice seen;
    EXPECT_EQ(*clippingNoticeText(seen, true, 0.5f, 0),
              "Camera clipping (near 0.50 m) hides geometry outside the planes. Camera tab: Camera clipping, or "
              "Apply clipping planes (all cameras) to turn it off.");
    EXPECT_FALSE(clippingNoticeText(seen, true, 0.5f, 0));
    // No planes means no notice, but the change is still remembered, so the same near plane is
    // announced again on the next call.
    EXPECT_FALSE(clippingNoticeText(seen, true, 0, 0));
    EXPECT_TRUE(clippingNoticeText(seen, true, 0.5f, 0));
    EXPECT_FALSE(clippingNoticeText(seen, false, 0.5f, 0));
    EXPECT_NE(clippingNoticeText(seen, true, 1, 120)->find("(near 1.00 m, far 120 m)"), std::string::npos);
    // The number of decimals is chosen before rounding: 99.99 is below 100 and keeps one decimal,
    // although it rounds to 100.0.
    EXPECT_EQ(formatDistance(99.99), "100.0 m");
    EXPECT_EQ(formatDistance(100), "100 m");
    EXPECT_EQ(formatDistance(9.5), "9.50 m");
}

TEST(MotionBlur, MirrorsAreClampedAndTheShutterFollowsTheCamera) {
    MotionBlurSettings settings;
    // The step count is rounded and kept between 0 and 64: 64.6 stops at 64, -3 becomes 0, and the
    // half in 2.5 goes up to 3.
    for (auto [mirror, steps] : {std::pair{64.6f, 64}, {-3.0f, 0}, {2.5f, 3}}) {
        writeBackMotionBlur({2.0f, 0, mirror}, settings);
        EXPECT_EQ(settings.steps, steps) << mirror;
    }
    EXPECT_EQ(settings.exposure, 1.0);
    LightingSettings lighting;
    lighting[w::physicalShutter] = 250;
    settings.useCameraShutter = true;
    EXPECT_DOUBLE_EQ(motionBlurShutterSeconds(settings, lighting), 0.004);
    // The shutter word is the denominator, so 250 above means 0.004 s. Zero would divide by zero
    // and falls back to 125.
    lighting[w::physicalShutter] = 0;
    EXPECT_DOUBLE_EQ(motionBlurShutterSeconds(settings, lighting), 1.0 / 125);
}

}  // namespace
