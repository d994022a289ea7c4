// The Render settings tab's logic: viewer.ini readings, the quality presets and caustics
// texts, the denoiser texts with their tied scales and the bar layout, the section plane's
// capture and apply with the colour dialog's channels, and the project viewport settings.

#include "ui/render/denoiser_controls.h"
#include "ui/render/render_quality.h"
#include "ui/render/render_settings_host.h"
#include "ui/render/render_settings_panel.h"
#include "ui/render/section_plane.h"
#include "ui/render/texture_choices.h"
#include "ui/render/viewport_settings.h"
#include "ui/render/viewport_toggles.h"

#include "denoise/dlss_rr_viewport.h"
#include "denoise/viewport_denoiser_choice.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/backend.h"
#include "platform/wl/window.h"
#include "renderer/core/render_switches.h"
#include "renderer/passes/caustic_state.h"
#include "storage/viewer_settings.h"
#include "ui/render/interactive_resolution.h"
#include "ui/states/post/post_host.h"
#include "support/saved_variable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace rs = render_settings;
namespace lw = lighting::word;

// Settings in a folder of the test's own and a host over local shell settings.
class RenderSettings : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME is redirected before anything asks for the settings path, so the tests never
    // write to the user's own viewer.ini. The module keeps its host, cached choices and section
    // plane in globals, so each test has to start by resetting them.
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        home_ = std::filesystem::temp_directory_path() / ("halcyte-rs-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home_);
        ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        ::unsetenv("HALCYTE_FG_DEFAULT_OFF");
        std::filesystem::remove(storage::viewerIniPath());
        rs::Host& h = rs::host();
        // Starts from an empty host so that a callback set by an earlier test, such as a button or
        // the shell window, does not survive.
        h = rs::Host{};
        h.lighting = [this] { return &lighting_; };
        // Hands out pointers to the fixture's members, so a command's effect can be read directly
        // from vsync_, fsr_, nrdMode_ and the others.
        h.shellSettings = [this] { return rs::ShellSettings{&vsync_, &finalDenoiser_, &denoiser_, &fsr_, &nrdMode_}; };
        h.setStatus = [this](const std::string& text) { status_ = text; };
        h.renderBusy = [this] { return busy_; };
        rs::forgetTextureChoicesForTests();
        rs::resetFrameGenerationForTests();
        // 0 means the probe has answered that DLSS Ray Reconstruction is not available; tests that
        // need another answer set it themselves.
        rs::setDlssStateForTests(0);
        rs::liveSectionPlane() = {};
    }
    // The host's callbacks point into this fixture and into locals of the test bodies, so it is
    // emptied here before the fixture is destroyed.
    void TearDown() override {
        rs::host() = rs::Host{};
        rs::setDlssStateForTests(std::nullopt);
        rs::forgetTextureChoicesForTests();
        rs::resetFrameGenerationForTests();
        std::filesystem::remove_all(home_);
    }
    // Writes the file only. A choice the module has already cached does not change until it is
    // forgotten.
    void ini(const char* key, const char* value) { storage::writeViewerSetting(key, value); }

    test_support::SavedVariable config_{"XDG_CONFIG_HOME"};
    std::filesystem::path home_;
    LightingSettings lighting_;
    bool vsync_ = true, finalDenoiser_ = true, denoiser_ = true, fsr_ = true, busy_ = false;
    int nrdMode_ = 0;
    std::string status_;
};

TEST_F(RenderSettings, ViewerIniValuesReadAsTheirChoices) {
    struct Case {
        const char* text;
        // 0 stands for Auto.
        std::uint32_t limit;
        bool autoSize;
        int multiplier, delay, quality;
        // Also the expected value of readIdleDenoise, because both flags follow the same rule.
        bool lightCache;
    };
    // Each text goes through every reader, although a real setting would see only its own kind.
    // That shows how differently they treat the same input: "3000" is refused as a texture limit,
    // cut to 4 as a multiplier and accepted as a delay. A word without a number counts as 0, which
    // the multiplier then raises to 1.
    const Case cases[] = {
        {"3000", 0, true, 4, 3000, 0, true},   // not a listed limit: Auto; a delay inside 0..5000 stays
        {"2048", 2048, true, 4, 2048, 0, true},
        {"0", 0, false, 1, 0, 0, false},       // only "0" switches the flags off
        {"", 0, true, 1, 0, 0, true},
        {"-3", 0, true, 1, 0, 0, true},        // below 1 is 1; below 0 ms is 0
        {"9", 0, true, 4, 9, 0, true},
        {"7000", 0, true, 4, 5000, 0, true},   // above 5000 ms is 5000
        {"Fast", 0, true, 1, 0, 0, true},      // the quality words are exact: "Fast" is High
        {"fast", 0, true, 1, 0, 2, true},
        {"balanced", 0, true, 1, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rs::readViewportTextureLimit(c.text), c.limit);
        EXPECT_EQ(rs::readAutoTextureSize(c.text), c.autoSize);
        EXPECT_EQ(rs::readFrameGenerationMultiplier(c.text), c.multiplier);
        EXPECT_EQ(rs::readIdleDenoiseDelay(c.text), c.delay);
        EXPECT_EQ(rs::readIdleDenoiseQuality(c.text), c.quality);
        EXPECT_EQ(rs::readLightCache(c.text), c.lightCache);
        EXPECT_EQ(rs::readIdleDenoise(c.text), c.lightCache);
    }
    // The word is compared exactly, including its case.
    EXPECT_TRUE(rs::readFrameGenerationAlways("always"));
    EXPECT_FALSE(rs::readFrameGenerationAlways("Always"));
    // Presentation: composited unless exactly "window".
    for (const auto& [value, composited] : {std::pair{"window", false}, {"Window", true}, {"composition", true}, {"", true}}) {
        ini("presentMode", value);
        EXPECT_EQ(rs::compositedPresentationEnabled(), composited) << value;
    }
}

TEST_F(RenderSettings, TextureChoicesReadExactlyAndWriteOnlyChanges) {
    // The stored text must match a listed size character for character; "04096" and "4096.0" have
    // a number's value but still fall back to choice 0.
    for (const auto& [value, choice] : {std::pair{"3000", 0}, {"04096", 0}, {"4096.0", 0}, {"512", 4}, {"1024", 3}}) {
        // The choice is read once and then kept, so without this every row would see the first
        // row's answer.
        rs::forgetTextureChoicesForTests();
        ini("maxTextureSize", value);
        EXPECT_EQ(rs::maxTextureSizeChoice(), choice) << value;
    }
    // Follows from the last row of the loop, which left "1024" as the current choice.
    EXPECT_EQ(rs::viewerMaxTextureSize(), 1024);
    rs::forgetTextureChoicesForTests();
    // Streaming switched off wins over a stored budget: the row shows choice 7 (Off) and the
    // budget in force is 0, although 4096 stays in the file.
    ini("textureStreaming", "0");
    ini("textureBudgetMb", "4096");
    EXPECT_EQ(rs::textureStreamingChoice(), 7);
    EXPECT_FALSE(rs::textureStreamingEnabled());
    EXPECT_EQ(rs::textureBudgetMegabytes(), 0);
    // Choosing a budget while streaming is off has to write both keys. Streaming itself starts
    // here, hence the message that the change waits for the next scene.
    rs::refreshTextureBudgetRow(2);
    EXPECT_EQ(storage::readViewerSetting("textureStreaming", ""), "1");
    EXPECT_EQ(storage::readViewerSetting("textureBudgetMb", ""), "2048");
    EXPECT_EQ(rs::textureBudgetMegabytes(), 2048);
    EXPECT_EQ(status_, "Texture VRAM budget 2 GB: texture streaming changes when a scene is next opened or switched (and for new "
                       "final renders).");
    // Streaming is already on, so only the budget moves and the message says it applies at once.
    rs::refreshTextureBudgetRow(3);
    EXPECT_EQ(status_, "Texture VRAM budget 4 GB: applies now (less-used texture detail is released when over budget).");
    rs::refreshTextureBudgetRow(7);
    EXPECT_EQ(storage::readViewerSetting("textureBudgetMb", ""), "4096") << "choosing Off keeps the stored budget";
    // Cleared so that a message from either of the two calls below would show.
    status_.clear();
    rs::refreshTextureBudgetRow(7);
    // Choice 3 is current because maxTextureSize still holds "1024" from the loop above.
    rs::refreshMaxTextureSizeRow(3);
    EXPECT_EQ(status_, "") << "the current choice writes nothing and says nothing";
    // The choice numbers of this row are its own: 1024 is choice 2 here but 3 for maxTextureSize.
    // This value is read afresh each time, so no forgetting is needed between rows.
    for (const auto& [value, choice] : {std::pair{"AUTO", 0}, {"Auto", 0}, {"4096", 0}, {"1024", 2}, {"2048", 1}}) {
        ini("prepareTextureSize", value);
        EXPECT_EQ(rs::prepareTextureSizeChoice(), choice) << value;
    }
    EXPECT_EQ(rs::prepareTextureSizeText(), "Texture size for new scenes: 2048");
}

// No preset number is stored in the lighting settings. The preset is recognised by comparing the
// five values with each preset's own, so typing the values by hand has the same effect as choosing
// it.
TEST_F(RenderSettings, ThePresetFollowsTheFiveWords) {
    lighting_[lw::pathDepth] = 2;
    lighting_[lw::maxSecondaryIntensity] = 20;
    lighting_[lw::diffuseBounces] = 1;
    lighting_[lw::reflectionBounces] = 1;
    lighting_[lw::refractionBounces] = 2;
    EXPECT_EQ(rs::currentQualityPreset(lighting_), 1) << "typed values name Low with no preset command";
    // The smallest float above 20, to show that the comparison has no tolerance.
    lighting_[lw::maxSecondaryIntensity] = std::nextafter(20.0f, 21.0f);
    EXPECT_EQ(rs::currentQualityPreset(lighting_), 0) << "any difference reads as Custom";
    EXPECT_EQ(rs::applyQualityPreset(lighting_, 1),
              "Quality preset Low: total 2, GI 1, reflection 1, refraction 2 bounces, clamp 20, final: noise threshold, up to 128 "
              "samples.");
    EXPECT_EQ(rs::applyQualityPreset(lighting_, 4),
              "Quality preset Ultra: total 8, GI 4, reflection 4, refraction 8 bounces, clamp off, final: noise threshold, up to "
              "4096 samples.");
    // A clamp that is off is stored as 0.
    EXPECT_EQ(lighting_[lw::maxSecondaryIntensity], 0.0f);
    // A number past the last preset returns an empty text instead of a message.
    EXPECT_EQ(rs::applyQualityPreset(lighting_, 5), "");
    // Pairs of the current preset and the next one. Custom (0) leads into the cycle at Low, and
    // Ultra goes back to Low, so stepping never ends on Custom.
    const int cycle[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 1}};
    for (const auto& c : cycle) EXPECT_EQ(rs::nextQualityPreset(c[0]), c[1]);
    // The panel's command while the queue runs still applies the next preset; the bar's do not.
    busy_ = true;
    // Steps from Ultra (4) round to Low (1) even though a render is running.
    EXPECT_EQ(rs::qualityCommand(1700), 1);
    EXPECT_EQ(rs::currentQualityPreset(lighting_), 1);
    // Returns 1 because the command is recognised, yet the preset stays at Low while busy.
    EXPECT_EQ(rs::qualityCommand(870), 1);
    EXPECT_EQ(rs::currentQualityPreset(lighting_), 1);
    const CausticsSettings before = causticsSettings();
    EXPECT_EQ(rs::qualityCommand(5780), 1);
    EXPECT_EQ(causticsSettings(), before);
    busy_ = false;
    // The same command when idle selects preset 3 directly; a step from Low would have given 2.
    EXPECT_EQ(rs::qualityCommand(870), 1);
    EXPECT_EQ(rs::currentQualityPreset(lighting_), 3);
    // A quality outside the list is pulled to the nearest end: -1 reads as Low and 5 as High.
    EXPECT_EQ(rs::causticsQualityText({false, -1}), "Caustics quality: Low");
    EXPECT_EQ(rs::causticsQualityText({false, 5}), "Caustics quality: High");
    EXPECT_EQ(rs::causticsToggleText({true, 1}), "[x] Caustics (glass, water, mirrors, metal)");
}

TEST_F(RenderSettings, DenoiserTextsFollowTheProbeAndTheTiedScales) {
    struct Case {
        // The probe is -1 with no answer yet, 0 for unavailable and 1 for available. The mode is 0
        // for Auto, 1 for DLSS Ray Reconstruction and 2 for NRD RELAX.
        int probe, mode;
        bool on;
        // The bar names the denoiser in effect, while the row names the user's choice and explains
        // a fallback. That is why choosing DLSS-RR without support reads NRD in the bar, and why
        // switching the denoiser off changes only the bar.
        const char *bar, *row;
    };
    const Case cases[] = {
        {-1, 0, true, "Denoiser: Auto", "Viewport denoiser: Auto"},
        {0, 0, true, "Denoiser: NRD", "Viewport denoiser: Auto (NRD)"},
        {1, 0, true, "Denoiser: DLSS-RR", "Viewport denoiser: Auto (DLSS-RR)"},
        {0, 1, true, "Denoiser: NRD", "Viewport denoiser: DLSS-RR (unavailable: NRD)"},
        {1, 2, true, "Denoiser: NRD", "Viewport denoiser: NRD RELAX"},
        {1, 1, false, "Denoiser: Off", "Viewport denoiser: DLSS Ray Reconstruction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        rs::setDlssStateForTests(c.probe);
        rs::viewportDenoiserModeSetting() = c.mode;
        denoiser_ = c.on;
        EXPECT_EQ(rs::denoiserButtonText(), c.bar);
        EXPECT_EQ(rs::viewportDenoiserRowText(), c.row);
    }
    denoiser_ = true;
    rs::viewportDenoiserModeSetting() = 0;
    rs::setDlssStateForTests(1);
    // DLSS active: command 544 (4X) becomes DLSS level 3 through 1413, here called directly.
    EXPECT_EQ(rs::denoiserCommand(1413), 1);
    // DLSS level 3 also sets the NRD performance mode tied to it, so a later fall back to NRD
    // keeps a matching scale.
    EXPECT_EQ(nrdMode_, 2);
    EXPECT_EQ(rs::upscalingButtonText(), "Upscaling: Performance (4X) \xE2\x96\xBE");
    EXPECT_EQ(status_, "Upscaling Performance (4X): traces 1/2 per axis, DLSS reconstructs the interactive resolution while moving and "
                       "at rest.");
    EXPECT_EQ(rs::denoiserCommand(1412), 1);
    EXPECT_EQ(nrdMode_, 1);
    // Only the probe's answer changes; the same nrdMode_ of 1 now gets NRD's plain 2X label.
    rs::setDlssStateForTests(0);
    EXPECT_EQ(rs::upscalingButtonText(), "Upscaling: 2X \xE2\x96\xBE");
    nrdMode_ = 2;
    EXPECT_EQ(rs::denoiserCommand(546), 1);
    EXPECT_EQ(nrdMode_, 0) << "the cycle goes from 4X back to off";
    EXPECT_EQ(status_, "Performance mode off: every frame traces the interactive resolution.");
    // Five DLSS levels share three NRD modes, so the way back is not exact: level 4 gives mode 2,
    // and mode 2 gives level 3. Code that converts there and back can therefore change the user's
    // level.
    const int tiedMode[5] = {0, 1, 1, 2, 2}, tiedLevel[3] = {0, 1, 3};
    for (int level = 0; level < 5; ++level) EXPECT_EQ(rs::nrdModeForDlssLevel(level), tiedMode[level]);
    for (int mode = 0; mode < 3; ++mode) EXPECT_EQ(rs::dlssLevelForNrdMode(mode), tiedLevel[mode]);
    // Busy: the menus and choices change nothing but are handled; 147 and 546 still act.
    busy_ = true;
    // Remembered because the commands above moved the level; the busy commands must leave it as it
    // is.
    const int level = rs::viewportDlssQualitySetting();
    // A result of 1 only says the command was handled. The three settings compared below show that
    // nothing was applied.
    EXPECT_EQ(rs::denoiserCommand(1414), 1);
    EXPECT_EQ(rs::denoiserCommand(1403), 1);
    EXPECT_EQ(rs::denoiserCommand(541), 1);
    EXPECT_EQ(rs::viewportDlssQualitySetting(), level);
    EXPECT_EQ(rs::viewportDenoiserModeSetting(), 0);
    EXPECT_TRUE(denoiser_);
    EXPECT_EQ(rs::denoiserCommand(147), 1);
    EXPECT_FALSE(fsr_);
    EXPECT_EQ(rs::denoiserCommand(546), 1);
    EXPECT_EQ(nrdMode_, 1);
    // 0 passes an unknown command on to other handlers.
    EXPECT_EQ(rs::denoiserCommand(999), 0);
}

TEST_F(RenderSettings, FrameGenerationFollowsTheSupportedMultiplier) {
    // The highest multiplier the GPU is taken to offer; 0 further down means no support at all.
    rs::setFrameGenerationSupportForTests(2);
    ini("frameGeneration", "4");
    EXPECT_EQ(rs::onFrameGenerationCommand(5745), 1);
    EXPECT_EQ(rs::frameGenerationSettings().multiplier, 2) << "a GPU offering 2X caps the choice";
    // The capped value is what gets stored, not the one asked for.
    EXPECT_EQ(storage::readViewerSetting("frameGeneration", ""), "2");
    EXPECT_EQ(status_, "Frame generation X2: DLSS adds one generated frame after each rendered frame while the camera moves. "
                       "Smoother navigation, slightly more input delay. Final renders, the render queue and videos are not "
                       "affected.");
    rs::setFrameGenerationSupportForTests(4);
    EXPECT_EQ(rs::onFrameGenerationCommand(5746), 1);
    EXPECT_EQ(storage::readViewerSetting("frameGenerationMode", ""), "always");
    EXPECT_EQ(rs::onFrameGenerationCommand(5744), 1);
    EXPECT_EQ(rs::frameGenerationSettings().multiplier, 3);
    busy_ = true;
    // Here 2 means handled without a change, as opposed to 1 for applied and 0 for a command of
    // someone else.
    EXPECT_EQ(rs::onFrameGenerationCommand(5742), 2) << "ignored while a final render runs";
    EXPECT_EQ(rs::frameGenerationSettings().multiplier, 3);
    busy_ = false;
    rs::setFrameGenerationSupportForTests(0);
    EXPECT_EQ(rs::onFrameGenerationCommand(5740), 2) << "unavailable: the reason instead of a menu";
    EXPECT_EQ(rs::onFrameGenerationCommand(5747), 0);
    // Read once per process: HALCYTE_FG_DEFAULT_OFF=0 starts at 2X without the key.
    rs::resetFrameGenerationForTests();
    // A stored frameGeneration key has to be gone for the default to be used, and the reset before
    // it makes the module read again.
    std::filesystem::remove(storage::viewerIniPath());
    ::setenv("HALCYTE_FG_DEFAULT_OFF", "0", 1);
    rs::loadFrameGenerationSettings();
    EXPECT_EQ(rs::frameGenerationSettings().multiplier, 2);
    ::unsetenv("HALCYTE_FG_DEFAULT_OFF");
}

TEST_F(RenderSettings, TheBarPlacesTheDenoiserClusterByTheRoomItHas) {
    wl::useHeadlessBackend({0, 0, 3840, 2160});
    auto proc = [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(h, m, wp, lp); };
    const wl::WindowHandle top = wl::createWindow(proc);
    wl::showWindow(top, wl::SW_SHOW);
    const wl::WindowHandle denoiser = wl::createWindow(proc, top), upscaling = wl::createWindow(proc, top);
    // The callbacks refer to locals of this test; TearDown empties the host before another test
    // can call them.
    rs::host().denoiserButton = [&] { return denoiser; };
    rs::host().upscalingButton = [&] { return upscaling; };
    struct Case {
        // The right end of the room available, and the x at which the bar goes on after the
        // cluster.
        int right, next;
        bool denoiserShown, upscalingShown;
    };
    // No quality button and no interactive resolution button here.
    const Case cases[] = {
        {600, 511, false, false},      // less than 128 from x: the cluster hides
        {700, 511 + 57 + 136, true, false},  // w = 57: upscaling hidden, next after x + w + 136
        {1000, 511 + 434, true, true},       // w = 176
    };
    // From x = 511 a right end of 600 leaves 89, below the 128 needed, so next stays 511 and takes
    // no space. With 700 there are 189, enough for the denoiser button alone, and with 1000 both
    // buttons fit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.right);
        // Both are shown again first, so that what an earlier row hid does not carry over into
        // this one.
        wl::showWindow(denoiser, wl::SW_SHOW);
        wl::showWindow(upscaling, wl::SW_SHOW);
        EXPECT_EQ(rs::denoiserBarFits(511, 75, c.right), c.next);
        EXPECT_EQ(wl::isWindowVisible(denoiser), c.denoiserShown);
        EXPECT_EQ(wl::isWindowVisible(upscaling), c.upscalingShown);
    }
    wl::destroyWindow(top);
}

// While the DLSS Ray Reconstruction probe has no result the panel waits for it on the shell
// window every 500 ms; the first tick after the result ends the wait and refreshes the texts.
TEST_F(RenderSettings, TheProbeTimerWaitsForTheProbeAndEndsAtItsResult) {
    wl::useHeadlessBackend({0, 0, 1920, 1080});
    // A hand-driven clock, so the half seconds pass without waiting. The lambda below refers to
    // this local, which is why the real clock is put back at the end of the test.
    std::uint64_t now = 1000;
    wl::setClock([&] { return now; });
    auto proc = [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(h, m, wp, lp); };
    const wl::WindowHandle shell = wl::createWindow(proc);
    rs::host().shellWindow = [&] { return shell; };
    int refreshes = 0;
    post_panel::postHost() = PostHost{};
    post_panel::postHost().refreshLabels = [&] { ++refreshes; };
    resetDlssProbeForTests();
    // SetUp fixed the answer at 0, which would count as a result and leave nothing to wait for.
    // Without the override the panel looks at the probe itself, which was just reset.
    rs::setDlssStateForTests(std::nullopt);
    // Building the rows with no probe result is what starts the timer.
    rs::refreshDenoiserRows();
    // Half a second on: true when the probe's tick came (and was dispatched).
    auto tick = [&] {
        now += 500;
        bool ticked = false;
        wl::Message m;
        // Empties the whole queue, as other messages may sit in front of the timer's. Dispatching
        // is essential: the panel's check of the probe runs from there, not from reading the
        // message.
        while (wl::peekMessage(m, true)) {
            ticked = ticked || (m.message == wl::WM_TIMER && m.wParam == 2580);
            wl::dispatchMessage(m);
        }
        return ticked;
    };
    // Two ticks in a row show that the timer repeats while there is no result, and that waiting
    // alone refreshes nothing.
    EXPECT_TRUE(tick());
    EXPECT_TRUE(tick());
    EXPECT_EQ(refreshes, 0);
    // A negative answer is a result too and has to end the wait.
    setDlssProbeStateForTests(0);
    EXPECT_TRUE(tick());
    EXPECT_EQ(refreshes, 1);
    // Another half second brings no tick, so the timer was really removed and the labels were
    // refreshed just once.
    EXPECT_FALSE(tick());
    EXPECT_EQ(refreshes, 1);
    resetDlssProbeForTests();
    post_panel::postHost() = PostHost{};
    wl::destroyWindow(shell);
    wl::setClock(nullptr);
}

TEST_F(RenderSettings, TheSectionPlaneCapturesAndAppliesAsTheProjectHoldsIt) {
    rs::LiveSectionPlane& live = rs::liveSectionPlane();
    // Flip and offset already hold values, to show that placed alone decides whether there is a
    // plane to capture.
    live.flip = true;
    live.offset = 2;
    EXPECT_FALSE(rs::captureSectionPlane().present) << "nothing is captured before the plane is placed";
    live.placed = true;
    live.enabled = true;
    live.axis = 2;
    live.origin = {1, 2, 3};
    SectionPlane record = rs::captureSectionPlane();
    EXPECT_TRUE(record.present);
    EXPECT_EQ(record.name, "viewer:section");
    // Axis 2 is z, and flip turns its normal (0, 0, 1) round.
    EXPECT_EQ(record.normal, (Vec3d{0, 0, -1}));
    // The project record has no separate offset, so it is folded into the origin along the flipped
    // normal: 3 + 2 * -1 = 1.
    EXPECT_EQ(record.origin, (Vec3d{1, 2, 1}));
    rs::applySectionPlane(record);
    EXPECT_EQ(live.axis, 2);
    EXPECT_TRUE(live.flip);
    // The offset is already part of the origin just applied; keeping it as well would move the
    // plane a second time.
    EXPECT_EQ(live.offset, 0.0f);
    EXPECT_EQ(live.origin, (Vec3d{1, 2, 1}));
    struct Case {
        Vec3d normal;
        int axis;
        bool flip;
        Vec3d live;
    };
    const double h = std::sqrt(0.5);
    // The normal is brought to length 1 and then matched to an axis. (0, 0, 5) becomes plain z,
    // (-2, 0, 0) becomes x with flip set, and (1, 1, 0) fits no axis, so it takes 3 and keeps its
    // direction of about (0.707, 0.707, 0).
    const Case cases[] = {{{0, 0, 5}, 2, false, {0, 0, 1}}, {{1, 1, 0}, 3, false, {h, h, 0}}, {{-2, 0, 0}, 0, true, {-1, 0, 0}}};
    for (const Case& c : cases) {
        record.normal = c.normal;
        rs::applySectionPlane(record);
        EXPECT_EQ(live.axis, c.axis);
        EXPECT_EQ(live.flip, c.flip);
        // Compared with a tolerance because normalising goes through a square root.
        EXPECT_NEAR(live.normal.x, c.live.x, 1e-12);
        EXPECT_NEAR(live.normal.y, c.live.y, 1e-12);
        EXPECT_NEAR(live.normal.z, c.live.z, 1e-12);
    }
    rs::applySectionPlane(SectionPlane{});
    EXPECT_FALSE(live.placed);
    EXPECT_EQ(live.axis, 3) << "a project without a plane leaves the view direction, not the reset normal's axis";
    EXPECT_FALSE(live.flip);
    // Switched on in a fresh studio without a camera it is placed with the normal (0, -1, 0).
    EXPECT_EQ(rs::sectionPlaneCommand(5700), 1);
    EXPECT_TRUE(live.placed && live.enabled);
    EXPECT_EQ(status_, "Section plane on: drag Section offset to move it.");
    EXPECT_EQ(rs::sectionPlaneCommand(5700), 1);
    EXPECT_TRUE(live.placed) << "switched off, it stays placed";
    // The captured record carries the off state, so switching the plane off survives in the
    // project.
    EXPECT_FALSE(rs::captureSectionPlane().enabled);
}

// Whatever a project holds, the colour dialog starts from a colour of 0..1 per channel: out
// of range a channel neither wraps to another colour nor turns a NaN into an integer.
TEST_F(RenderSettings, TheCapColourEntersTheDialogClampedToItsRange) {
    struct Case {
        double linear;
        int dialog;
    };
    // The numbers fit a power curve of 1 / 2.2 with the fraction dropped: 0.6 gives 202.16 and so
    // 202, while 0.03 gives 51.8 and so 51, not 52.
    const Case cases[] = {{0.6, 202}, {0.03, 51}, {1.0, 255}, {1.5, 255}, {4.0, 255}, {-0.5, 0}, {std::nan(""), 0}, {0.0, 0}};
    for (const Case& c : cases) EXPECT_EQ(rs::capChannelToDialog(c.linear), c.dialog) << c.linear;
    // The way back loses a little to the whole steps of the dialog: 0.6 went in as 202 and returns
    // as about 0.599.
    EXPECT_NEAR(rs::capChannelFromDialog(202), 0.599, 0.001);
    EXPECT_NEAR(rs::capChannelFromDialog(51), 0.029, 0.001);
}

TEST_F(RenderSettings, ProjectViewportSettingsGoBothWays) {
    struct Case {
        // What the project holds, followed by the live mode and level expected after applying it.
        int mode, level, performance;
        int liveMode, liveLevel;
    };
    // Modes are pulled into 0..2, so 7 gives 2 and -3 gives 0. A level of -1 means the project
    // names none, and it is derived from the performance mode: 2 gives level 3. A level that is
    // present wins, as in the first row, where performance 1 would have led to level 1.
    const Case cases[] = {{7, 2, 1, 2, 2}, {-3, -1, 2, 0, 3}, {0, -1, 0, 0, 0}, {1, -1, 1, 1, 1}};
    for (const Case& c : cases) {
        StudioProject p;
        p.viewportDenoiserMode = c.mode;
        p.viewportDlssQuality = c.level;
        p.viewportPerformance = c.performance;
        rs::applyViewportSettings(p);
        EXPECT_EQ(rs::viewportDenoiserModeSetting(), c.liveMode) << c.mode;
        EXPECT_EQ(rs::viewportDlssQualitySetting(), c.liveLevel) << c.level;
    }
    StudioProject p;
    p.viewportDenoiserMode = 2;
    p.viewportDlssQuality = 4;
    p.cameraClipping = false;
    p.sectionPlane.present = true;
    p.sectionPlane.enabled = false;
    // Capturing always writes this name, so the project needs the same one for the whole records
    // to compare equal. The normal below is already of length 1 and along an axis, so it also
    // returns unchanged.
    p.sectionPlane.name = "viewer:section";
    p.sectionPlane.origin = {3, 4, 5};
    p.sectionPlane.normal = {0, -1, 0};
    p.caustics = {true, 2};
    p.interactiveResolution = "viewport-50";
    rs::applyViewportSettings(p);
    // Starts from defaults that differ from several values above, so a field the capture leaves
    // out shows up as a mismatch.
    StudioProject back;
    rs::captureViewportSettings(back);
    EXPECT_EQ(back.viewportDenoiserMode, 2);
    EXPECT_EQ(back.viewportDlssQuality, 4);
    EXPECT_FALSE(back.cameraClipping);
    EXPECT_EQ(back.sectionPlane, p.sectionPlane);
    EXPECT_EQ(back.caustics, p.caustics);
    EXPECT_EQ(back.interactiveResolution, "viewport-50");
    // Clipping, caustics and the interactive resolution live outside the fixture and SetUp does
    // not touch them. Without these lines a later test in the same process would start with this
    // project's values.
    setCameraClippingEnabled(true);
    setCausticsSettings({});
    rs::liveSectionPlane() = {};
    interactive_resolution::resetState();
}

}  // namespace
