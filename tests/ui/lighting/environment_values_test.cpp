// The numbers behind the Environment tab's commands: the daylight balance shifts and their
// clamps, the status texts, the packed cloud word, the variety, the style and fog look
// tolerances, the Light shafts look with and without scene bounds, the background image's
// extensions and loading, the sun readout at night and the city label, and the UI scale.

#include "environment_fixture.h"

#include <cmath>

#include "app/process/scene_statistics.h"
#include "app/process/sun_region.h"
#include "app/records/post_file_lists.h"
#include "renderer/sky/cloud_styles.h"
#include "renderer/sky/sun.h"
#include "support/log_capture.h"
#include "ui/lighting/atmosphere_section.h"
#include "ui/lighting/background_section.h"
#include "ui/lighting/clouds_section.h"
#include "ui/lighting/sky_section.h"
#include "ui/lighting/sun_section.h"

namespace {

using namespace env_test;
using environment_tab::PhysicalSunSkyChange;

// The change is built as plain values: the shift in EV, whether the mode was set to Physical sky,
// and whether the HDRI or color lights the scene again. The bool after it says which way the
// switch went. A shift of 0 leaves the balance clause out of the text.
TEST(PhysicalSunSky, StatusTexts) {
    using environment_tab::physicalSunSkyStatusText;
    EXPECT_EQ(physicalSunSkyStatusText({0, false, false}, true), "Physical sun & sky on (real-world units).");
    EXPECT_EQ(physicalSunSkyStatusText({0, false, false}, false), "Physical sun & sky off (viewer units).");
    // -4.25 is exact in binary and lies halfway between two tenths, so the expected text pins down
    // the rounding: one decimal, -4.2 and not -4.3.
    EXPECT_EQ(physicalSunSkyStatusText({-4.25f, false, false}, true),
              "Physical sun & sky on: Daylight balance -4.2 EV (the sunlit image keeps its brightness, lamps unchanged).");
    EXPECT_EQ(physicalSunSkyStatusText({0, true, false}, true),
              "Physical sun & sky on: Environment mode set to Physical sky (an HDRI has no real-world scale).");
    EXPECT_EQ(physicalSunSkyStatusText({-3.5f, true, false}, true),
              "Physical sun & sky on: Environment mode set to Physical sky (an HDRI has no real-world scale); Daylight balance "
              "-3.5 EV keeps the sunlit image (lamps unchanged).");
    EXPECT_EQ(physicalSunSkyStatusText({3.5f, false, true}, false),
              "Physical sun & sky off: the HDRI / color sets the light again; Daylight balance +3.5 EV keeps the sunlit image "
              "(lamps unchanged).");
}

TEST(PhysicalSunSky, TheShiftKeepsTheSunlitImageAndStopsAtTheRange) {
    LightingSettings s;
    s[lw::skyMode] = 1;
    const float offset = sky::sunExposureOffsetEv(s);
    // An assert and not an expect: with an offset of 0 the shift and clamp checks below would pass
    // without testing anything.
    ASSERT_NE(offset, 0) << "a sun of intensity 1 differs between the units";
    struct Case {
        float balance, expected;
    };
    // Turning on adds -offset; turning off adds offset; both stop at -16 .. 8.
    for (const Case k : {Case{0, -offset}, Case{-15.9f, std::clamp(-15.9f - offset, -16.0f, 8.0f)},
                         Case{7.9f, std::clamp(7.9f - offset, -16.0f, 8.0f)}}) {
        // The toggle flips this word, so each pass clears it again. Without that the second pass
        // would turn the switch off and shift the balance the other way.
        s[lw::physicalSunSky] = 0;
        s[lw::daylightBalance] = k.balance;
        const PhysicalSunSkyChange on = environment_tab::togglePhysicalSunSky(s);
        EXPECT_FLOAT_EQ(s[lw::daylightBalance], k.expected) << k.balance;
        // The reported shift is the full -offset even when the clamp swallows part of it. The
        // status text is built from this value, so it can differ from how far the balance really
        // moved.
        EXPECT_FLOAT_EQ(on.shift, -offset);
        EXPECT_FALSE(on.modeSetToPhysical) << "already Physical sky";
    }
    // Setting the word by hand makes the next toggle a switch-off, which adds the offset instead
    // of taking it away.
    s[lw::physicalSunSky] = 1;
    s[lw::daylightBalance] = 7.5f;
    environment_tab::togglePhysicalSunSky(s);
    EXPECT_FLOAT_EQ(s[lw::daylightBalance], std::clamp(7.5f + offset, -16.0f, 8.0f));
    // The two bounds are written out as well, so the range is checked without the expected value's
    // own clamp.
    EXPECT_GE(s[lw::daylightBalance], -16);
    EXPECT_LE(s[lw::daylightBalance], 8);
    // Without a sun nothing shifts; from the HDRI mode the mode follows.
    LightingSettings dark;
    // With no sun light there is nothing to compensate, so the balance keeps its 1.25. The mode
    // still changes: the shift and the mode switch are separate steps.
    dark[lw::sunIntensity] = 0;
    dark[lw::daylightBalance] = 1.25f;
    const PhysicalSunSkyChange change = environment_tab::togglePhysicalSunSky(dark);
    EXPECT_EQ(change.shift, 0);
    EXPECT_TRUE(change.modeSetToPhysical);
    EXPECT_EQ(dark[lw::skyMode], 1);
    EXPECT_FLOAT_EQ(dark[lw::daylightBalance], 1.25f);
}

TEST_F(EnvironmentTab, ChoosingAnotherModeTurnsThePhysicalSunSkyOff) {
    build();
    settings[lw::skyMode] = 1;
    settings[lw::physicalSunSky] = 1;
    settings[lw::daylightBalance] = -5;
    // Read while Physical sky is still the mode and the switch is still on, so it describes the
    // state that the command below leaves.
    const float offset = sky::sunExposureOffsetEv(settings);
    pendingPopupChoice() = 1;
    // A command answers 1 when it did something and 2 when the choice leaves things as they are.
    // Picking the current mode must not touch the switch or the balance.
    EXPECT_EQ(command(139), 2) << "Physical sky is the current mode";
    pendingPopupChoice() = 0;
    EXPECT_EQ(command(139), 1);
    EXPECT_EQ(settings[lw::physicalSunSky], 0);
    // Leaving Physical sky goes through the same compensation as the switch itself: the balance of
    // -5 gets the offset back.
    EXPECT_FLOAT_EQ(settings[lw::daylightBalance], -5 + offset);
    EXPECT_EQ(status, environment_tab::physicalSunSkyStatusText({offset, false, true}, false));
    // Back to Physical sky: the switch stays off.
    pendingPopupChoice() = 1;
    // Returning to the mode does not restore the switch; it has to be turned on by its own
    // command.
    EXPECT_EQ(command(139), 1);
    EXPECT_EQ(settings[lw::physicalSunSky], 0);
    // On from the Color mode: the mode becomes Physical sky and the text says so.
    settings[lw::skyMode] = 2;
    EXPECT_EQ(command(1880), 1);
    EXPECT_EQ(settings[lw::skyMode], 1);
    // rfind with position 0 tests for a prefix. The rest of the text depends on whether a shift
    // was made and how large it was, so it is not compared.
    EXPECT_EQ(status.rfind("Physical sun & sky on: Environment mode set to Physical sky", 0), 0u) << status;
}

TEST_F(EnvironmentTab, TheSceneKindLogsAndRelabels) {
    test_support::LogCapture log;
    settings[lw::skyMode] = 1;
    settings[lw::physicalSunSky] = 1;
    build();
    pendingPopupChoice() = 1;
    EXPECT_EQ(command(6801), 1);
    EXPECT_TRUE(interior);
    EXPECT_EQ(log.count("SCENE KIND set interior=1 detected=0 balance=0"), 1u);
    // The button text is checked without a refresh() in between: the command has to relabel the
    // button itself. The bytes are U+25B8, the small right-pointing triangle.
    EXPECT_EQ(text(c().sceneButton), "Scene:  Interior  \xE2\x96\xB8");
    pendingPopupChoice() = 1;
    EXPECT_EQ(command(6801), 2) << "already an interior";
}

TEST(Clouds, TheTypeAndFlagsShareOneWord) {
    // The low two bits hold the flags and the rest counts twentieths below type 1. Type 0.55 is 9
    // twentieths down, so the word is 1 + 4 x 9 = 37.
    EXPECT_EQ(environment_tab::writeCloudShadows(1, 0.55f), 37);
    const environment_tab::CloudFlagsAndType read = environment_tab::readCloudShadows(37);
    EXPECT_EQ(read.flags, 1);
    EXPECT_FLOAT_EQ(read.type, 0.55f);
    struct Case {
        float word;
        int flags;
        float type;
    };
    // A bare 1 or 2 has no steps above the flags and reads as type 1. 83 is 3 + 4 x 20, the
    // highest word, with type 0. Values outside are pulled in, 90 to 83 and -4 to 0, and 36.6 is
    // rounded to 37 before it is split.
    for (const Case k : {Case{1, 1, 1}, Case{83, 3, 0}, Case{90, 3, 0}, Case{-4, 0, 1}, Case{36.6f, 1, 0.55f}, Case{2, 2, 1}}) {
        const environment_tab::CloudFlagsAndType r = environment_tab::readCloudShadows(k.word);
        EXPECT_EQ(r.flags, k.flags) << k.word;
        EXPECT_FLOAT_EQ(r.type, k.type) << k.word;
    }
}

TEST(Clouds, NewVarietyStaysInsideItsRange) {
    EXPECT_EQ(environment_tab::nextCloudVariety(1), 2945);
    EXPECT_EQ(environment_tab::nextCloudVariety(0.6f), 2945) << "rounded first";
    // The seeds run past 9972, the largest result, so values that the function itself would not
    // return are covered too.
    for (int seed = 0; seed <= 9999; ++seed) {
        const float next = environment_tab::nextCloudVariety(static_cast<float>(seed));
        // Asserts stop the loop at the first bad seed, where expects could print thousands of
        // failures.
        ASSERT_GE(next, 0);
        ASSERT_LE(next, 9972);
    }
}

TEST(Clouds, StylesAreKnownWithinTheirTolerance) {
    for (std::size_t i = 0; i < sky::kCloudStyles.size(); ++i) {
        LightingSettings s;
        sky::applyCloudStyle(static_cast<int>(i), s);
        // Applying a style and recognising it must agree for every table entry; the button's label
        // depends on finding the style again from the settings alone.
        EXPECT_EQ(environment_tab::cloudStyleIndex(s), static_cast<int>(i));
        s[lw::cloudSeed] = 77;
        s[lw::cloudWindSpeed] = 12;
        s[lw::cloudOffsetX] = 5000;
        EXPECT_EQ(environment_tab::cloudStyleIndex(s), static_cast<int>(i)) << "variety, wind and offsets are not compared";
        LightingSettings near = s;
        // The altitude tolerance is a thousandth of the style's height, with the height taken as
        // at least 1. For a height of 2000 that is 2, and the test moves the altitude by 1.8.
        near[lw::cloudAltitude] += 0.9f * std::max(sky::kCloudStyles[i].height, 1.0f) * 0.001f;
        EXPECT_EQ(environment_tab::cloudStyleIndex(near), static_cast<int>(i)) << "inside the tolerance";
        LightingSettings off = s;
        // 0.0015 is just beyond a thousandth, the slack for a value of at most 1. One word out of
        // tolerance is enough to lose the style.
        off[lw::cloudCoverage] += 0.0015f;
        EXPECT_EQ(environment_tab::cloudStyleIndex(off), -1) << sky::kCloudStyles[i].name;
        LightingSettings flags = s;
        // The xor flips one flag bit and the style's own type is packed again, so the type still
        // matches and the mismatch comes from the flag.
        flags[lw::cloudShadows] = environment_tab::writeCloudShadows(environment_tab::readCloudShadows(s[lw::cloudShadows]).flags ^ 2,
                                                                     sky::kCloudStyles[i].type);
        EXPECT_EQ(environment_tab::cloudStyleIndex(flags), -1) << "flags compare exactly";
    }
}

TEST_F(EnvironmentTab, TheTypeRowWritesThePackedWord) {
    build();
    c().cloudTypeValue = 0.55f;
    // The row's bound value is set first and the change is then reported by its handle, as a drag
    // of the row would do. The handler packs the type beside the flags, which gives 37 for flags 1
    // and type 0.55.
    environment_tab::onEnvironmentRowChanged(c().cloudTypeRow);
    EXPECT_EQ(settings[lw::cloudShadows], 37);
    // Overcast from the HDRI mode.
    answerMenu({wl::VK_DOWN, wl::VK_DOWN, wl::VK_RETURN});
    // The two down keys and Return answer the style menu, so this step depends on the order of its
    // entries. Picking a style also turns the clouds on and sets the mode, since clouds are drawn
    // in the physical sky.
    EXPECT_EQ(command(1885), 1);
    EXPECT_EQ(status, "Cloud style: Overcast (Environment mode set to Physical sky).");
    EXPECT_EQ(settings[lw::skyMode], 1);
    EXPECT_EQ(settings[lw::cloudsEnabled], 1);
    // The labels and row values follow the settings at a refresh, so it has to come before the
    // texts are read.
    refresh();
    EXPECT_EQ(text(c().cloudStyleButton), "Cloud style:  Overcast");
    EXPECT_EQ(text(c().keepClearButton), "[ ] Keep the sun clear");
    // The row was left at 0.55 above; the refresh unpacks the word that the style wrote and
    // replaces it with 0.3.
    EXPECT_FLOAT_EQ(c().cloudTypeValue, 0.3f);
    // Clouds off and on again in the Color mode switch the mode.
    settings[lw::skyMode] = 2;
    // Overcast left the clouds on, so the first command turns them off and the second turns them
    // on. The mode moves on the second one alone.
    EXPECT_EQ(command(1881), 1);
    EXPECT_EQ(settings[lw::skyMode], 2) << "turning the clouds off leaves the mode";
    EXPECT_EQ(command(1881), 1);
    EXPECT_EQ(settings[lw::skyMode], 1);
    EXPECT_EQ(status, "Clouds need the physical sky: Environment mode set to Physical sky.");
}

// Supplies scene bounds to the fog code for as long as the object lives. The provider is shared by
// the whole process, so the destructor removes it even when a test leaves its scope early.
struct Bounds {
    Bounds(std::array<float, 3> lo, std::array<float, 3> hi) {
        // The corners are captured by value: the constructor's parameters are gone by the time the
        // provider is called.
        setSceneStatisticsProvider([lo, hi] {
            SceneStatistics s;
            s.boundsMin = lo;
            s.boundsMax = hi;
            return s;
        });
    }
    ~Bounds() { setSceneStatisticsProvider({}); }
};

TEST(Fog, LooksAreKnownWithinTheirTolerance) {
    LightingSettings s;
    // The index follows the menu: 0 is off, 1 Morning mist, 2 Haze, 3 Light shafts, and -1 means
    // that no look matches. Default settings have the fog off.
    EXPECT_EQ(environment_tab::fogPresetIndex(s), 0);
    environment_tab::applyFogPreset(s, environment_tab::kHaze, false);
    EXPECT_EQ(environment_tab::fogPresetIndex(s), 2);
    EXPECT_EQ(s[lw::fogHeight], 20);
    LightingSettings close = s;
    // The tolerance is relative: 900 x 0.0001 = 0.09, so a distance 0.05 away still counts as Haze
    // and one 0.2 away does not.
    close[lw::fogDistance] = 900.05f;
    EXPECT_EQ(environment_tab::fogPresetIndex(close), 2) << "within 900 x 0.0001";
    close[lw::fogDistance] = 900.2f;
    EXPECT_EQ(environment_tab::fogPresetIndex(close), -1);
    // The distance is still the unmatched 900.2 here, so the switch has to be looked at before any
    // other word.
    close[lw::fogEnabled] = 0;
    EXPECT_EQ(environment_tab::fogPresetIndex(close), 0) << "off whatever the other words hold";
    environment_tab::applyFogPreset(s, environment_tab::kMorningMist, false);
    EXPECT_EQ(environment_tab::fogPresetIndex(s), 1);
    EXPECT_EQ(s[lw::aerialEnabled], 0) << "a look leaves the aerial words";
}

TEST(Fog, LightShaftsFollowTheSceneBoundsTheyWereMadeWith) {
    LightingSettings without;
    // 9999 is no look's command, yet the result is recognised as look 3: an id that is not one of
    // the others ends up as Light shafts. Without bounds the height falls back to 4 and no box is
    // set.
    environment_tab::applyFogPreset(without, 9999, false);
    EXPECT_EQ(without[lw::fogHeight], 4);
    EXPECT_FALSE(environment_tab::fogBoxLimits(without));
    EXPECT_EQ(environment_tab::fogPresetIndex(without), 3);
    {
        Bounds bounds({-5, -6, -1}, {5, 6, 3.5f});
        LightingSettings with;
        environment_tab::applyFogPreset(with, environment_tab::kLightShafts, false);
        // With bounds the height is the top of the scene, 3.5, and the box takes the scene's
        // corners.
        EXPECT_EQ(with[lw::fogHeight], 3.5f);
        EXPECT_TRUE(environment_tab::fogBoxLimits(with));
        EXPECT_EQ(with[lw::fogBoxMinZ], -1);
        EXPECT_EQ(with[lw::fogBoxMaxY], 6);
        EXPECT_EQ(environment_tab::fogPresetIndex(with), 3);
        // The same settings were look 3 before the bounds existed. The comparison uses the current
        // scene, so a stored height of 4 without a box no longer fits.
        EXPECT_EQ(environment_tab::fogPresetIndex(without), -1) << "made without the bounds";
        LightingSettings mist;
        environment_tab::applyFogPreset(mist, environment_tab::kMorningMist, false);
        EXPECT_FLOAT_EQ(mist[lw::fogHeight], 0.5f) << "ground -1 + 1.5";
        // The box switch: bounds in, then cleared.
        LightingSettings box;
        test_support::LogCapture log;
        EnvironmentHost& h = environment_tab::environmentHost();
        // The host is shared state, so it starts empty here. Giving it the lighting callback alone
        // also shows that these commands run without the other callbacks.
        h = EnvironmentHost{};
        h.lighting = [&box] { return &box; };
        EXPECT_EQ(environment_tab::atmosphereCommand(3303), 1);
        EXPECT_TRUE(environment_tab::fogBoxLimits(box));
        EXPECT_EQ(environment_tab::atmosphereCommand(3303), 1);
        // The loop relies on the six box words lying side by side, from the lower X to the upper
        // Z.
        for (int w = lw::fogBoxMinX; w <= lw::fogBoxMaxZ; ++w) EXPECT_EQ(box[w], 0);
        EXPECT_EQ(environment_tab::atmosphereCommand(3306), 1);
        EXPECT_EQ(log.count("FOG PRESET command=3306 ground=-1 height=3.5 distance=25"), 1u);
        // The callback holds a reference to the local box, so it must be gone before this scope
        // ends.
        h = EnvironmentHost{};
    }
}

TEST(Background, ImageExtensions) {
    struct Case {
        const char* path;
        bool ok;
    };
    // The last part of the path is taken first, so the dot in /p.png/readme does not count and the
    // colon of C: does no harm. That name is then cut at a colon: a.png:stream is judged as a.png
    // and a.txt:x.png as a.txt. A name that is nothing but an extension has none.
    const Case cases[] = {
        {"/p/plate.png", true},      {"/p/PLATE.JPG", true},   {"C:\\p\\a.jpeg", true}, {"a.gif", true},
        {"a.pfm", true},             {"a.Exr", true},          {"a.png.zip", false},    {".png", false},
        {"/p/.png", false},          {"/p.png/readme", false}, {"a.png:stream", true},  {"a.txt:x.png", false},
        {".", false},                {"..", false},            {"noext", false},        {"a.tiff", true},
    };
    for (const Case& k : cases) EXPECT_EQ(environment_tab::hasSupportedImageExtension(k.path), k.ok) << k.path;
}

TEST_F(EnvironmentTab, ABackgroundImageIsCheckedThenRegistered) {
    build();
    wl::setScriptedFileAnswers({std::string("/tmp/notes.txt")});
    // A refused file still answers 1, because the status line was written; the settings are what
    // must stay as they were.
    EXPECT_EQ(command(1761), 1);
    EXPECT_EQ(status, "Background image not loaded: use PNG, JPEG, EXR, HDR, TIFF or BMP.");
    EXPECT_EQ(settings[lw::backgroundOverride], 0);
    wl::setScriptedFileAnswers({std::string("/tmp/plates/Sky Plate.JPG")});
    EXPECT_EQ(command(1761), 1);
    EXPECT_EQ(status, "Background image: Sky Plate.JPG (camera rays only; GI, reflections and refractions keep the environment).");
    EXPECT_EQ(settings[lw::backgroundOverride], 1);
    EXPECT_EQ(settings[lw::backplateMode], 1);
    // The setting is a number word and cannot hold a path. It holds an index into the file list,
    // which gives the path back.
    EXPECT_EQ(render_output::backplateFileForIndex(settings[lw::backplatePath]), "/tmp/plates/Sky Plate.JPG");
    refresh();
    EXPECT_EQ(text(c().loadButton), "Image: Sky Plate.JPG...");
    EXPECT_TRUE(enabled(c().fitButton));
    for (wl::WindowHandle w : c().backgroundRows) EXPECT_TRUE(enabled(w));
    EXPECT_EQ(command(1765), 1);
    refresh();
    EXPECT_EQ(text(c().loadButton), "Load background image...");
    // Image without an image: the dialog opens; cancelling it keeps the type Image.
    settings[lw::backgroundOverride] = 0;
    // An empty optional stands for a cancelled dialog. Choosing the type Image has already taken
    // effect by then, so the background stays overridden while the path index is 0, meaning no
    // file.
    wl::setScriptedFileAnswers({std::nullopt});
    pendingPopupChoice() = 1;
    EXPECT_EQ(command(1760), 1);
    EXPECT_EQ(settings[lw::backplateMode], 1);
    EXPECT_EQ(settings[lw::backgroundOverride], 1);
    EXPECT_EQ(settings[lw::backplatePath], 0);
    // The scripted answers outlive the test and would otherwise be handed to the next file dialog.
    wl::clearScriptedFileAnswers();
}

TEST_F(EnvironmentTab, ANightHourHoldsTheSunAtOneDegree) {
    sun.geolocation = true;
    sun.hour = 23;
    build();
    // The sun is given its hour before build(), which places it. The stored elevation stops at 1
    // degree, while the readout below shows the true negative angle and says why.
    EXPECT_EQ(settings[lw::sunElevation], 1);
    const std::string readout = text(c().readout);
    EXPECT_EQ(readout.rfind("Elevation -", 0), 0u) << readout;
    EXPECT_NE(readout.find("  \xC2\xB7  below horizon"), std::string::npos) << readout;
    status.clear();
    // The hour was changed directly in the struct, so the row's change handler is what places the
    // sun again and decides whether the message is due.
    environment_tab::onEnvironmentRowChanged(c().locationRows[6]);
    EXPECT_EQ(status, environment_tab::kSunBelowHorizon);
    // Noon: above the horizon, no message; Manual keeps the last angles.
    sun.hour = 12;
    status.clear();
    environment_tab::onEnvironmentRowChanged(c().locationRows[6]);
    EXPECT_TRUE(status.empty());
    const float elevation = settings[lw::sunElevation];
    EXPECT_GT(elevation, 60);
    pendingPopupChoice() = 0;
    EXPECT_EQ(command(141), 1);
    // Exact equality is meant: going to Manual must not compute or round the angle again.
    EXPECT_EQ(settings[lw::sunElevation], elevation);
}

TEST_F(EnvironmentTab, TheLocationButtonNamesTheCity) {
    EXPECT_EQ(cityIndexForLocation(10.7769, 106.7009), 0);
    // Each axis has its own tolerance, between 0.0009 and 0.0011 degrees here. Being 0.0009 off on
    // both axes at once still counts as the city.
    EXPECT_EQ(cityIndexForLocation(10.7769 + 0.0011, 106.7009), -1);
    EXPECT_EQ(cityIndexForLocation(10.7769, 106.7009 - 0.0011), -1);
    EXPECT_EQ(cityIndexForLocation(10.7769 + 0.0009, 106.7009 - 0.0009), 0);
    EXPECT_EQ(locationPresetLabel(51.5074, -0.1278), "Location preset:  London  \xE2\x96\xBE");
    EXPECT_EQ(locationPresetLabel(51.6, -0.1278), "Location preset:  Custom  \xE2\x96\xBE");
    build();
    test_support::LogCapture log;
    pendingPopupChoice() = 94;  // Auckland, chosen while Manual
    EXPECT_EQ(command(142), 1);
    EXPECT_EQ(log.count("SUN LOCATION PRESET index=94"), 1u);
    EXPECT_EQ(text(c().locationButton), "Location preset:  Auckland  \xE2\x96\xBE");
    EXPECT_FALSE(sun.geolocation) << "the mode stays";
    // One past Auckland's index selects nothing, and the command answers 2 as it does for a choice
    // without effect.
    pendingPopupChoice() = 95;
    EXPECT_EQ(command(142), 2);
}

TEST(UiScale, ScaleForUiTakesTheStoredScaleThenTheWindowsDpi) {
    EXPECT_EQ(parseUiScaleOverride("2"), 2.0f);
    // 0 stands for no override. A value outside the accepted range is dropped as a whole, not
    // pulled to the nearest limit.
    EXPECT_EQ(parseUiScaleOverride("0.4"), 0.0f);
    EXPECT_EQ(parseUiScaleOverride("5"), 0.0f);
    ASSERT_EQ(uiScaleOverride(), 0.0f) << "the tests run without K4_UI_SCALE";
    wl::useHeadlessBackend();
    wl::WindowHandle w = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return wl::defWindowProc(h, m, wp, lp);
    });
    wl::setSystemDpi(144);
    forgetGlobalUiScale();
    // 144 dpi is 1.5 times the usual 96, so 7 becomes 10.5. This needs the stored scale to be
    // forgotten first, because a stored scale wins over the DPI.
    EXPECT_EQ(scaleForUi(w, 7), 11) << "10.5 away from zero";
    // Without a window there is no DPI to ask for, so the size stays as it is.
    EXPECT_EQ(scaleForUi(0, 7), 7);
    setGlobalUiScale(2.0f);
    // The stored 2.0 replaces the window's 1.5 and is not multiplied with it: 20, not 30 or 15. It
    // also reaches the call without a window.
    EXPECT_EQ(scaleForUi(w, 10), 20);
    EXPECT_EQ(scaleForUi(0, 10), 20);
    setGlobalUiScale(1.0f);
    EXPECT_EQ(scaleForUi(w, 7), 7) << "a stored scale of 1 is a scale";
    // The DPI is global to the headless backend, so it goes back to 96 for the tests that follow.
    wl::setSystemDpi(96);
    wl::destroyWindow(w);
}

}  // namespace
