// The post panel on the headless window layer with a faked studio: its controls, enable
// rules and texts, its commands, the curves editor under injected mouse input and the
// white-balance picker's arming.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "app/records/post_file_lists.h"
#include "platform/wl/backend.h"
#include "platform/wl/dc.h"
#include "platform/wl/file_dialog.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "support/log_capture.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/themed_menu.h"
#include "ui/states/post/curve_editor.h"
#include "ui/states/post/post_host.h"
#include "ui/states/post/post_panel.h"
#include "ui/states/post/white_balance.h"
#include "ui/ui_scale.h"

namespace {

namespace lw = lighting::word;
namespace fs = std::filesystem;
using namespace post_panel;

// Delivers queued messages until none are left. The limit of 10000 stops a window that keeps
// posting to itself from hanging the test, and WM_QUIT is dropped so that it neither ends the loop
// nor reaches a window.
void pump() {
    wl::Message m;
    for (int i = 0; i < 10000 && wl::peekMessage(m, true); ++i) {
        if (m.message == wl::WM_QUIT) continue;
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
}

// Stands in for the studio: a bare shell window, six slider rows that belong to the shell, and a
// PostHost whose callbacks read and write the fixture's members. A test changes settings or sends
// a command, then looks at the controls, the status text and the notes. The panel, host, curve
// channel and picker state are global to the process, which is why they are set up and cleared
// around each test.
class PostPanel : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        wl::resetInputState();
        setGlobalUiScale(1.0f);
        // Set before the window is created, because the window procedure finds the fixture through
        // this pointer.
        g_self = this;
        shell_ = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            // Notes the row messages as B (changing), C (changed) and E (drag ended), each with
            // its wParam. The curve editor reports through the same messages, so a drag shows up
            // as "B1 C1 ... E0 " and a single change as "B0 C0 ".
            if (g_self && (m == WM_NUMERIC_ROW_CHANGING || m == WM_NUMERIC_ROW_CHANGED || m == WM_NUMERIC_ROW_DRAG_END)) {
                g_self->notes += (m == WM_NUMERIC_ROW_CHANGING ? "B" : m == WM_NUMERIC_ROW_CHANGED ? "C" : "E") +
                                 std::to_string(wp) + " ";
                return std::intptr_t{0};
            }
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(shell_, 0, 0, 1600, 900, wl::SWP_NOZORDER);
        wl::showWindow(shell_, wl::SW_SHOW);
        setStudioShellWindow(shell_);
        font_ = createUiFont();
        setShellUiFont(font_);
        // These rows have to exist before the panel is built, since the panel fetches them through
        // sharedRow and takes them over. Each one points straight at its word in settings, so
        // settings must live as long as the rows.
        for (auto [word, label, min, max] : {std::tuple{lw::exposure, "Exposure", -16.0f, 16.0f},
                                             {lw::highlightBurn, "Highlight burn", 0.0f, 1.0f},
                                             {lw::contrast, "Contrast", -1.0f, 1.0f},
                                             {lw::saturation, "Saturation", 0.0f, 1.5f},
                                             {lw::whiteBalanceTemperature, "WB temperature", 2000.0f, 12000.0f},
                                             {lw::whiteBalanceTint, "WB tint", -1.0f, 1.0f}})
            shared[word] = createNumericRow(shell_, font_, label, "", &settings[word], min, max, 0.01f, true, false);
        PostHost& h = postHost();
        // Starts from an empty host, so no callback of an earlier test, with a pointer to a dead
        // fixture, remains.
        h = PostHost{};
        h.shellWindow = [this] { return shell_; };
        h.uiFont = [this] { return font_; };
        // Hands out the fixture's own block, so whatever a command writes can be read from
        // settings right away.
        h.lighting = [this] { return &settings; };
        // Answers 0 for a word without a shared row; the count check also keeps operator[] from
        // adding an entry to the map.
        h.sharedRow = [this](int word) { return shared.count(word) ? shared[word] : wl::WindowHandle{0}; };
        h.setStatus = [this](const std::string& text) { status = text; };
        h.refreshLabels = [] { refreshPostPanelLabels(); };
        // Auto exposure is held by the host and not by a settings word, so it needs its own getter
        // and setter.
        h.autoExposure = [this] { return autoExposure; };
        h.setAutoExposure = [this](bool on) { autoExposure = on; };
        h.leftTab = [] { return 1; };
        // -1 means no prepared menu answer; a leftover index would answer the next menu command.
        pendingPopupChoice() = -1;
        setCurveChannel(0);
        // Comes after the host is filled and the shared rows exist, as building draws on both.
        buildPostPanel();
        c().panel->move(0, 105, 331, 780);
        c().panel->show(true);
        pump();
    }
    void TearDown() override {
        // Disarms the picker while the host callbacks still work; an armed picker would carry over
        // into the next test.
        if (whiteBalancePicking()) setWhiteBalancePicking(false);
        resetPostPanel();
        // Destroys the shell only after the panel is reset, and checks first in case the window is
        // already gone.
        if (wl::isWindow(shell_)) wl::destroyWindow(shell_);
        pump();
        wl::clearScriptedFileAnswers();
        setStudioShellWindow(0);
        setShellUiFont(0);
        // Freed after the windows that draw with it.
        if (font_) wl::deleteFont(font_);
        postHost() = PostHost{};
        // The window procedure tests this pointer, so a late message gets the default handling
        // instead of reaching a dead fixture.
        g_self = nullptr;
    }
    PostPanelControls& c() { return postPanel(); }
    // A command as the shell routes it, then the refresh the shell runs after an answer of 1.
    int command(int id) {
        const int answer = handlePostPanelCommand(id);
        // The tests below also meet an answer of 2, for a cancelled dialog or a refused file: the
        // command was dealt with but nothing changed, so no refresh follows.
        if (answer == 1) refreshPostPanelLabels();
        return answer;
    }
    std::string text(wl::WindowHandle w) { return wl::getWindowText(w); }
    bool enabled(wl::WindowHandle w) { return wl::isWindowEnabled(w); }
    // The attached control whose row label (or window text) is `label`.
    wl::WindowHandle control(const std::string& label) {
        // Goes through the sections in order and returns the first match. A numeric row is known
        // by its label; a button by its full current text, so a lookup by text stops working once
        // the state in that text changes. A miss gives 0.
        for (const RolloutSection& s : c().panel->sections)
            for (const RolloutControl& r : s.controls) {
                if (auto facts = numericRowFacts(r.window); facts && facts->label == label) return r.window;
                if (text(r.window) == label) return r.window;
            }
        return 0;
    }
    void openSection(const std::string& title) {
        // toggleSection flips the state, so an open section is left alone; toggling it would close
        // it.
        for (std::size_t i = 0; i < c().panel->sections.size(); ++i)
            if (c().panel->sections[i].title == title && !c().panel->sections[i].open) c().panel->toggleSection(i);
        pump();
    }

    // The numeric rows hold addresses of words in this block, so tests may change its values but
    // must not replace or move the block itself.
    LightingSettings settings;
    std::map<int, wl::WindowHandle> shared;
    // The last status line, and the row notifications in order of arrival.
    std::string status, notes;
    bool autoExposure = false;
    wl::WindowHandle shell_ = 0;
    wl::Font font_ = 0;
    static inline PostPanel* g_self = nullptr;
};

TEST_F(PostPanel, SectionsAndRowsAreBuiltAsListed) {
    std::vector<std::string> titles;
    for (const RolloutSection& s : c().panel->sections) titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Color correction state", "Exposure corrections", "Filmic tonemap", "Lens effects",
                                                "LUT (.cube)", "Curves", "Hue / Saturation / Lightness", "Color balance",
                                                "Color mixer", "White balance", "Bloom", "Glare", "Reset corrections"}));
    struct Row {
        const char* label;
        const char* unit;
        int word;
        float min, max, step;
        bool tall, integral;
    };
    // The integral rows are the ones that count something: iterations, streaks and blades, in
    // steps of 1. The three band rows begin on the red band's words.
    const Row rows[] = {
        {"Gamma", "", lw::displayGamma, 0.4f, 2.5f, 0.01f, true, false},
        {"Vignette", "", lw::vignetteAmount, 0, 1, 0.01f, true, false},
        {"Chromatic aberration", "", lw::chromaticAberration, 0, 1, 0.01f, true, false},
        {"Sharpen", "", lw::sharpenAmount, 0, 1, 0.01f, true, false},
        {"LUT intensity", "", lw::lutIntensity, 0, 1, 0.01f, true, false},
        {"Hue", " deg", lw::gradeHue, -180, 180, 1, true, false},
        {"Lightness", "", lw::gradeLightness, -1, 1, 0.01f, true, false},
        {"Shadows: cyan / red", "", lw::balanceShadowsRed, -1, 1, 0.01f, true, false},
        {"Highlights: yellow / blue", "", lw::balanceHighlightsBlue, -1, 1, 0.01f, true, false},
        {"Band hue", "", lw::mixRedHue, -1, 1, 0.01f, true, false},
        {"Band luminance", "", lw::mixRedLuminance, -1, 1, 0.01f, true, false},
        {"Bloom intensity", "", lw::bloomIntensity, 0, 5, 0.01f, true, false},
        {"Bloom threshold", "", lw::bloomThreshold, 0, 20, 0.05f, true, false},
        {"Bloom size (iterations)", "", lw::bloomSize, 1, 8, 1, false, true},
        {"Glare intensity", "", lw::glareIntensity, 0, 5, 0.01f, true, false},
        {"Glare threshold", "", lw::glareThreshold, 0, 20, 0.05f, true, false},
        {"Streaks", "", lw::glareStreaks, 1, 16, 1, false, true},
        {"Rotation", " deg", lw::glareAngle, 0, 360, 1, false, false},
        {"Streak fade", "", lw::glareFade, 0.5f, 0.999f, 0.005f, false, false},
        {"Streak length (iterations)", "", lw::glareLength, 1, 5, 1, false, true},
        {"Aperture blades", "", lw::glareBlades, 3, 16, 1, false, true},
        {"Color shift", "", lw::glareDispersion, 0, 1, 0.01f, true, false},
        {"Glare size", "", lw::glareSize, 0.25f, 4, 0.01f, true, false},
        {"Ray width", "", lw::glareRayWidth, 0.25f, 1.5f, 0.01f, true, false},
        {"Halo", "", lw::glareHalo, 0, 1, 0.01f, true, false},
        {"Source glow", "", lw::glareSourceGlow, 0, 1, 0.01f, true, false},
        {"Source radius", "", lw::glareSourceRadius, 0.5f, 3, 0.01f, true, false},
        {"Ray length", "", lw::glareRayLength, 0.1f, 1, 0.01f, true, false},
        {"Lens dirt intensity", "", lw::lensDirtIntensity, 0, 5, 0.01f, true, false},
    };
    for (const Row& r : rows) {
        const auto facts = numericRowFacts(control(r.label));
        ASSERT_TRUE(facts) << r.label;
        EXPECT_EQ(facts->unit, r.unit) << r.label;
        // Compares addresses, not values: the row must edit this very word, and two words that
        // happen to be equal would not pass.
        EXPECT_EQ(facts->value, &settings[r.word]) << r.label;
        EXPECT_EQ(std::make_tuple(facts->min, facts->max, facts->step, facts->tall, facts->integral),
                  std::make_tuple(r.min, r.max, r.step, r.tall, r.integral))
            << r.label;
    }
    // The six shared slider rows are attached, not made again.
    for (const auto& [word, row] : shared) EXPECT_EQ(wl::getParent(row), c().panel->window) << word;
    struct Button {
        const char* text;
        int id;
    };
    // The texts are those of a default block, with every switch off, no LUT and no lens dirt
    // image, so finding a button by its text also checks its starting state.
    for (const Button b : {Button{"Look: None  \xE2\x96\xBE", 2900}, {"[ ] Auto exposure", 155}, {"[ ] Filmic tonemap", 135},
                           {"Tonemap curve: ACES fit (classic)  \xE2\x96\xBE", 1710}, {"Load LUT...", 1711},
                           {"Clear LUT", 1712}, {"LUT input: sRGB (display)  \xE2\x96\xBE", 2901},
                           {"Channel:  RGB  \xE2\x96\xBE", 6900}, {"Reset channel", 6901}, {"Reset all curves", 6902},
                           {"Band: Red  \xE2\x96\xBE", 2904}, {"Reset color balance, hue / lightness and mixer", 2907},
                           {"[ ] White balance", 137}, {"Pick white balance from the viewport...", 1775}, {"[ ] Bloom", 150},
                           {"Bloom: Classic (threshold)  \xE2\x96\xBE", 2902}, {"[ ] Glare", 151},
                           {"Glare: Lens (physical diffraction)  \xE2\x96\xBE", 2903},
                           {"Obstacle: Clean  \xE2\x96\xBE", 4501}, {"Load lens dirt image...", 2905}, {"Clear lens dirt", 2906},
                           {"Reset color corrections", 136}}) {
        const wl::WindowHandle w = control(b.text);
        ASSERT_TRUE(w) << b.text;
        EXPECT_EQ(wl::getDlgCtrlID(w), b.id) << b.text;
    }
    // The editor has no caption to search for, so it is checked by its window class.
    ASSERT_TRUE(c().curveEditor);
    EXPECT_EQ(wl::getClassName(c().curveEditor), kCurveEditorClass);
}

TEST_F(PostPanel, EnableRulesFollowTheGlareModeAndTheSwitches) {
    struct Case {
        float glare, mode;
        bool intensity, threshold, streaks, fade, blades, size, obstacle;
    };
    // With glare off everything is disabled, whatever the mode. Mode 0 enables the streak count,
    // modes 0 and 1 the threshold and the fade, modes 1 and 2 the blades, and mode 2 alone the
    // size and the obstacle. The mode is a float rounded to the nearest whole number, so 1.4 acts
    // as 1 and 1.5 as 2.
    const Case cases[] = {
        {0, 0, false, false, false, false, false, false, false},
        {1, 0, true, true, true, true, false, false, false},
        {1, 1, true, true, false, true, true, false, false},
        {1, 1.4f, true, true, false, true, true, false, false},
        {1, 1.5f, true, false, false, false, true, true, true},
        {1, 2, true, false, false, false, true, true, true},
        {0, 2, false, false, false, false, false, false, false},
    };
    for (const Case& k : cases) {
        settings[lw::glareEnabled] = k.glare;
        settings[lw::glareMode] = k.mode;
        // The block was written directly, with no command involved, so the controls keep their old
        // state until this refresh.
        refreshPostPanelLabels();
        const std::string what = "glare " + std::to_string(k.glare) + " mode " + std::to_string(k.mode);
        EXPECT_EQ(enabled(control("Glare intensity")), k.intensity) << what;
        EXPECT_EQ(enabled(control("Rotation")), k.intensity) << what;
        EXPECT_EQ(enabled(c().glareModeButton), k.intensity) << what;
        EXPECT_EQ(enabled(control("Glare threshold")), k.threshold) << what;
        EXPECT_EQ(enabled(control("Streaks")), k.streaks) << what;
        EXPECT_EQ(enabled(control("Streak fade")), k.fade) << what;
        EXPECT_EQ(enabled(control("Streak length (iterations)")), k.fade) << what;
        EXPECT_EQ(enabled(control("Aperture blades")), k.blades) << what;
        EXPECT_EQ(enabled(control("Color shift")), k.blades) << what;
        EXPECT_EQ(enabled(control("Glare size")), k.size) << what;
        EXPECT_EQ(enabled(control("Ray length")), k.size) << what;
        EXPECT_EQ(enabled(c().obstacleButton), k.obstacle) << what;
    }
    struct Switch {
        int word;
        std::vector<wl::WindowHandle> controls;
    };
    // A switch is a float that counts as on from 0.5: 0.49 leaves the controls disabled and 0.5
    // enables them.
    for (const Switch& sw : {Switch{lw::bloomEnabled, {control("Bloom intensity"), c().bloomModeButton}},
                             Switch{lw::whiteBalanceEnabled, {shared[lw::whiteBalanceTemperature], shared[lw::whiteBalanceTint]}},
                             Switch{lw::filmicEnabled, {c().tonemapButton}}})
        for (float on : {0.0f, 0.49f, 0.5f, 1.0f}) {
            settings[sw.word] = on;
            refreshPostPanelLabels();
            for (wl::WindowHandle w : sw.controls) EXPECT_EQ(enabled(w), on >= 0.5f) << sw.word << " " << on;
        }
    // A LUT or a lens dirt image found in its list enables its controls; index 0 or beyond
    // the list counts as none.
    for (float index : {0.0f, 4000.0f}) {
        settings[lw::lutPath] = index;
        settings[lw::lensDirtPath] = index;
        refreshPostPanelLabels();
        for (wl::WindowHandle w : {c().clearLutButton, c().lutInputButton, control("LUT intensity"), c().clearDirtButton,
                                   control("Lens dirt intensity")})
            EXPECT_FALSE(enabled(w)) << index;
        // An index that leads to no entry also brings back the plain caption, with no stale file
        // name.
        EXPECT_EQ(text(c().loadLutButton), "Load LUT...");
    }
    // Registering puts the path in the list and gives back its index. The test creates neither
    // file, so the enable rule rests on the list entry, and the caption shows the file name
    // without its folder.
    settings[lw::lutPath] = render_output::registerLutFile("/looks/Mine.cube");
    settings[lw::lensDirtPath] = render_output::registerBackplateFile("/images/dirt.png");
    refreshPostPanelLabels();
    for (wl::WindowHandle w : {c().clearLutButton, c().lutInputButton, control("LUT intensity"), c().clearDirtButton,
                               control("Lens dirt intensity")})
        EXPECT_TRUE(enabled(w));
    EXPECT_EQ(text(c().loadLutButton), "LUT: Mine.cube");
    EXPECT_EQ(text(c().loadDirtButton), "Lens dirt: dirt.png");
}

TEST_F(PostPanel, ObstacleChannelBandAndSwitchTexts) {
    const std::string marker = "  \xE2\x96\xBE";
    struct Obstacle {
        float value, image;
        std::string text;
    };
    const float image = render_output::registerBackplateFile("/images/lashes.png");
    // The value is rounded and then held in range: 2.5 becomes 3, Eyelashes; 7 acts like 4, the
    // image entry; -2 becomes 0, Clean, even though an image is set. The image entry without an
    // image says so instead of showing an empty name.
    for (const Obstacle& o : {Obstacle{0, 0, "Clean"}, {2.5f, 0, "Eyelashes"}, {3, 0, "Eyelashes"}, {4, 0, "(no image)"},
                              {7, image, "lashes.png"}, {-2, image, "Clean"}}) {
        settings[lw::glareObstacle] = o.value;
        settings[lw::glareObstaclePath] = o.image;
        refreshPostPanelLabels();
        EXPECT_EQ(text(c().obstacleButton), "Obstacle: " + o.text + marker) << o.value;
    }
    // Prepares the answer of the next popup, so the command takes entry 2 without showing a menu.
    // Entries count from 0 with RGB first, which makes 2 Green.
    pendingPopupChoice() = 2;
    EXPECT_EQ(command(6900), 1);
    EXPECT_EQ(text(c().channelButton), "Channel:  Green" + marker);
    EXPECT_EQ(curveChannel(), 2);
    // Taken back at once, so that no later menu is answered by it.
    pendingPopupChoice() = -1;

    autoExposure = true;
    settings[lw::bloomEnabled] = 1;
    settings[lw::tonemapCurve] = 1.5f;
    settings[lw::lutInputSpace] = 1;
    // 0.5 already selects the entry after Classic, while the glare mode's 0.4 on the next line
    // still falls to Streaks, its first entry.
    settings[lw::bloomMode] = 0.5f;
    settings[lw::glareMode] = 0.4f;
    refreshPostPanelLabels();
    EXPECT_EQ(text(c().autoExposureButton), "[x] Auto exposure (Exposure = compensation)");
    EXPECT_EQ(text(c().bloomButton), "[x] Bloom");
    EXPECT_EQ(text(c().tonemapButton), "Tonemap curve: AgX" + marker);
    EXPECT_EQ(text(c().lutInputButton), "LUT input: Linear (display-linear)" + marker);
    EXPECT_EQ(text(c().bloomModeButton), "Bloom: Physical (energy-conserving, no threshold)" + marker);
    EXPECT_EQ(text(c().glareModeButton), "Glare: Streaks (classic)" + marker);
}

TEST_F(PostPanel, BandMenuPointsTheRowsAtTheBand) {
    // Bands count from 0 at Red, so 4 is Aqua.
    setMixerBand(4);
    refreshPostPanelLabels();
    EXPECT_EQ(text(c().bandButton), "Band: Aqua  \xE2\x96\xBE");
    // The rows stay the same windows with the same labels; only the word each one edits changes. A
    // row left on its old address would quietly edit the red band.
    EXPECT_EQ(numericRowFacts(control("Band hue"))->value, &settings[lw::mixAquaHue]);
    EXPECT_EQ(numericRowFacts(control("Band saturation"))->value, &settings[lw::mixAquaSaturation]);
    EXPECT_EQ(numericRowFacts(control("Band luminance"))->value, &settings[lw::mixAquaLuminance]);
}

TEST_F(PostPanel, ColourCorrectionOffDisablesTheWholePanel) {
    // Bloom is switched on first, so that the row is known to be enabled and its later disabling
    // can only come from the panel switch.
    settings[lw::bloomEnabled] = 1;
    refreshPostPanelLabels();
    ASSERT_TRUE(enabled(control("Bloom intensity")));
    setPostPanelEnabled(false);
    for (const RolloutSection& s : c().panel->sections)
        for (const RolloutControl& r : s.controls) EXPECT_FALSE(enabled(r.window)) << text(r.window);
    // Enabling must not simply turn every control on: the refresh rules run again, so Clear LUT
    // stays disabled because no LUT is loaded.
    setPostPanelEnabled(true);
    EXPECT_TRUE(enabled(control("Bloom intensity")));
    EXPECT_TRUE(enabled(c().lookButton));
    EXPECT_FALSE(enabled(c().clearLutButton));  // the group rules hold again
}

TEST_F(PostPanel, FilesForTheLutAndTheLensDirt) {
    const fs::path folder = fs::temp_directory_path() / ("post-files-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    {
        // The two named streams close at the end of this block, which writes out their buffers
        // before a command reads the files.
        std::ofstream lut(folder / "grade.cube");
        lut << "LUT_3D_SIZE 33\n";
        // Size 33 needs 33 x 33 x 33 = 35937 rows.
        for (int i = 0; i < 33 * 33 * 33; ++i) lut << "0.5 0.5 0.5\n";
        std::ofstream one(folder / "ramp.cube");
        one << "LUT_1D_SIZE 4\n0 0 0\n0.3 0.3 0.3\n0.6 0.6 0.6\n1 1 1\n";
        std::ofstream(folder / "bad.cube") << "LUT_3D_SIZE 200\n";
        // Only the first few bytes of a GIF and no picture; choosing the file below succeeds all
        // the same, so the choice does not depend on decoding the image.
        std::ofstream(folder / "dirt.gif") << "GIF89a";
        std::ofstream(folder / "dirt.txt") << "x";
    }
    // One answer for each file dialog, used in order: four for the LUT button, then three for the
    // lens dirt button, where nullopt is a cancelled dialog. Adding or removing a command below
    // shifts all later answers.
    wl::setScriptedFileAnswers({(folder / "grade.cube").string(), (folder / "grade.cube").string(), (folder / "ramp.cube").string(),
                                (folder / "bad.cube").string(), std::nullopt, (folder / "dirt.txt").string(),
                                (folder / "dirt.gif").string()});
    EXPECT_EQ(command(1711), 1);
    EXPECT_EQ(status, "LUT loaded: grade.cube (33\xC2\xB3)");
    const float first = settings[lw::lutPath];
    EXPECT_TRUE(enabled(control("LUT intensity")));
    EXPECT_EQ(command(1711), 1);
    // Loading the same file again finds its existing entry, so the index stays the same and the
    // list does not grow.
    EXPECT_EQ(settings[lw::lutPath], first);
    EXPECT_EQ(command(1711), 1);
    EXPECT_EQ(status, "LUT loaded: ramp.cube (1D, 4 entries)");
    const float ramp = settings[lw::lutPath];
    EXPECT_EQ(command(1711), 2);
    // rfind with position 0 tests only the start of the text; the reason after the colon is left
    // to the parser.
    EXPECT_EQ(status.rfind("LUT not loaded: ", 0), 0u) << status;
    // A refused file leaves the earlier LUT in place.
    EXPECT_EQ(settings[lw::lutPath], ramp);
    EXPECT_EQ(command(2905), 2);  // cancelled
    EXPECT_EQ(command(2905), 2);
    EXPECT_EQ(status, "Lens dirt: unsupported image format.");
    // Neither the cancelled dialog nor the refused text file set an image.
    EXPECT_EQ(settings[lw::lensDirtPath], 0);
    EXPECT_EQ(command(2905), 1);
    EXPECT_EQ(status, "Lens dirt image: dirt.gif (shows where bloom / glare fall).");
    EXPECT_TRUE(enabled(c().clearDirtButton));
    // Clearing puts the index back to 0, which stands for no image.
    EXPECT_EQ(command(2906), 1);
    EXPECT_EQ(settings[lw::lensDirtPath], 0);
    fs::remove_all(folder);
}

TEST_F(PostPanel, PickerButtonArmsAndDisarms) {
    EXPECT_EQ(command(1775), 1);
    EXPECT_TRUE(whiteBalancePicking());
    EXPECT_EQ(text(c().pickerButton), "Click a neutral area in the viewport (Esc cancels)...");
    // This click is still waiting when the second command disarms the picker, and cancelling has
    // to drop it; otherwise a pick would be carried out after the user gave up.
    recordWhiteBalancePickClick(10, 20, 100, 50);
    EXPECT_EQ(command(1775), 1);
    EXPECT_FALSE(whiteBalancePicking());
    EXPECT_EQ(status, "White balance picker canceled.");
    EXPECT_FALSE(takeWhiteBalancePickRequest().pending);
    recordWhiteBalancePickClick(10, 20, 100, 50);  // disarmed: not recorded
    EXPECT_FALSE(takeWhiteBalancePickRequest().pending);

    // Two clicks before a take: the later one replaces the earlier, so the request holds (30, 40).
    // Taking it also clears it, so one click is handled once.
    setWhiteBalancePicking(true);
    recordWhiteBalancePickClick(10, 20, 100, 50);
    recordWhiteBalancePickClick(30, 40, 100, 50);
    const WhiteBalancePickRequest request = takeWhiteBalancePickRequest();
    EXPECT_TRUE(request.pending);
    EXPECT_EQ(std::make_tuple(request.x, request.y, request.width, request.height), std::make_tuple(30, 40, 100, 50));
    EXPECT_FALSE(takeWhiteBalancePickRequest().pending);
    test_support::LogCapture log;
    // A red value of 0 cannot be balanced against the others. The pick is refused with a message,
    // and the picker is disarmed just as after a success, so it has to be armed again below.
    whiteBalancePickResult(true, {0.0f, 0.5f, 0.5f});
    EXPECT_FALSE(whiteBalancePicking());
    EXPECT_EQ(status, "White balance picker: that area is black or has a zero channel; pick a brighter neutral area.");
    setWhiteBalancePicking(true);
    whiteBalancePickResult(true, {0.5f, 0.5f, 0.5f});
    // A successful pick turns white balance on as well. Equal channels mean the sample is already
    // neutral, which gives 6500 K and no tint.
    EXPECT_EQ(settings[lw::whiteBalanceEnabled], 1);
    EXPECT_EQ(settings[lw::whiteBalanceTemperature], 6500);
    EXPECT_EQ(settings[lw::whiteBalanceTint], 0);
    EXPECT_EQ(status, "White balance picked: 6500 K, tint +0.000 (sample R 0.5 G 0.5 B 0.5).");
    // Matches the line up to the residual and leaves that computed number open.
    EXPECT_EQ(log.count("WB PICK rgb=0.5,0.5,0.5 kelvin=6500 tint=0 residual="), 1u);
    EXPECT_EQ(text(c().whiteBalanceButton), "[x] White balance");
}

// The editor under injected mouse input: a press, a drag and a release are one gesture with
// its log line; a right press deletes a point as one change.
TEST_F(PostPanel, CurveEditorTakesTheMouse) {
    // A closed section would keep the editor out of reach of the mouse.
    openSection("Curves");
    const wl::WindowHandle editor = c().curveEditor;
    wl::Rect client{};
    wl::getClientRect(editor, client);
    // The graph is the client area less a 10 px margin on each side. The editor must use the same
    // margin, or the clicks and pixel checks below miss their points.
    const wl::Rect g{client.left + 10, client.top + 10, client.right - 10, client.bottom - 10};
    // Turns a curve position from 0 to 1 into a screen point. y is measured up from the bottom,
    // and rounding to whole pixels is why the point is later compared within 0.01.
    auto at = [&](float x, float y) {
        return wl::clientToScreen(editor, {g.left + static_cast<int>(std::lround(g.width() * x)),
                                           g.bottom - static_cast<int>(std::lround(g.height() * y))});
    };
    test_support::LogCapture log;
    // Drops whatever was noted before, so the string compared below covers this gesture alone.
    notes.clear();
    wl::injectMouse(wl::WM_MOUSEMOVE, at(0.5f, 0.5f));
    wl::injectMouse(wl::WM_LBUTTONDOWN, at(0.5f, 0.5f));
    pump();
    // Pumping after each move has the editor handle every position by itself, which gives three C1
    // after the one from the press. The release is at the last position and adds only E0.
    for (float y : {0.55f, 0.6f, 0.7f}) {
        wl::injectMouse(wl::WM_MOUSEMOVE, at(0.5f, y));
        pump();
    }
    wl::injectMouse(wl::WM_LBUTTONUP, at(0.5f, 0.7f));
    pump();
    EXPECT_EQ(notes, "B1 C1 C1 C1 C1 E0 ");
    EXPECT_EQ(log.count("CURVES EDIT channel=0 points=3"), 1u);
    EXPECT_EQ(settings[lw::curveMasterCount], 3);
    // The new point is index 2, since the press first made the two ends at 0 and 1.
    EXPECT_NEAR(settings[lw::curveMasterX2], 0.5f, 0.01f);
    EXPECT_NEAR(settings[lw::curveMasterY2], 0.7f, 0.01f);

    // The painted editor: grid, dotted diagonal, the RGB curve bright, a red curve dimmed.
    settings[lw::curveRedCount] = 2, settings[lw::curveRedY0] = 0.4f, settings[lw::curveRedX1] = 1, settings[lw::curveRedY1] = 1;
    // The red curve was written straight into the block, so nothing has told the editor to
    // repaint.
    wl::invalidateRect(editor, nullptr, false);
    wl::updateWindow(editor);
    pump();
    // The editor is painted into the shell's image, so positions must be taken relative to the
    // shell's client corner, as the lambda below does.
    wl::Bitmap* image = wl::windowImage(shell_);
    ASSERT_TRUE(image);
    auto pixel = [&](float x, float y) {
        const wl::Point p = wl::clientToScreen(editor, {g.left + static_cast<int>(std::lround(g.width() * x)),
                                                        g.bottom - static_cast<int>(std::lround(g.height() * y))});
        const wl::Point origin = wl::clientToScreen(shell_, {0, 0});
        return image->pixel(p.x - origin.x, p.y - origin.y);
    };
    EXPECT_EQ(pixel(0.25f, 0.9f), 0x3B3B3Bu);  // a grid line
    // The dotted diagonal: every other step of max(w, h) along it, here where no curve runs.
    const int steps = std::max(g.width(), g.height()), i = (steps * 3 / 5) & ~1;
    EXPECT_EQ(pixel(static_cast<float>(i) / steps, static_cast<float>(i) / steps), 0x525252u);
    EXPECT_EQ(pixel(0.1f, 0.9f), 0x1C1C1Cu);   // the graph's field
    EXPECT_EQ(pixel(0.5f, 0.7f), 0xEBEBEBu);   // the dragged point
    // The dimmed red is half of each channel plus 20: (240, 92, 80) becomes (140, 66, 60). The
    // point checked is the red curve's first end, at y = 0.4.
    EXPECT_EQ(pixel(0, 0.4f), static_cast<std::uint32_t>(((240 / 2 + 20) << 16) | ((92 / 2 + 20) << 8) | (80 / 2 + 20)));

    notes.clear();
    wl::injectMouse(wl::WM_MOUSEMOVE, at(0.5f, 0.7f));
    wl::injectMouse(wl::WM_RBUTTONDOWN, at(0.5f, 0.7f));
    wl::injectMouse(wl::WM_RBUTTONUP, at(0.5f, 0.7f));
    pump();
    // A deletion is a single change without a drag, so no E follows.
    EXPECT_EQ(notes, "B0 C0 ");
    EXPECT_EQ(settings[lw::curveMasterCount], 0);  // the ends alone are the identity
}

}  // namespace

namespace {

// Keys pressed once a themed menu is up.
std::vector<std::uintptr_t> g_menuKeys;
// An open menu holds up the command that showed it, so the keys have to come from a timer. Until a
// menu window exists the timer just fires again; then it stops itself before sending the keys, so
// they are sent once.
void menuTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    if (themedMenuLevelWindows().empty()) return;
    wl::killTimer(0, id);
    for (std::uintptr_t k : g_menuKeys) wl::injectKeyStroke(k);
}
// Call this before the command that opens the menu. The keys wait in a global because the timer
// callback has no parameter to carry them, and each call answers one menu.
void answerMenu(std::vector<std::uintptr_t> keys) {
    g_menuKeys = std::move(keys);
    wl::setTimer(0, 7374, 1, menuTimer);
}

// The Look menu's "Warm interior": applied with its line and status, or, with a LUT that
// cannot be read, not applied with every word as it was.
TEST_F(PostPanel, LookMenuAppliesALookOrLeavesTheGradeAsItWas) {
    const fs::path assets = fs::temp_directory_path() / ("post-menu-looks-" + std::to_string(::getpid()));
    fs::create_directories(assets / "looks");
    // One row where size 2 needs eight, so reading the LUT fails.
    std::ofstream(assets / "looks" / "warm-interior.cube") << "LUT_3D_SIZE 2\n0 0 0\n";
    postHost().looksFolder = [assets] { return assets; };
    // Values that the look would overwrite, so a look applied halfway shows in the comparison with
    // the earlier copy.
    settings[lw::gradeHue] = 20;
    settings[lw::vignetteAmount] = 0.4f;
    const LightingSettings before = settings;
    test_support::LogCapture log;
    // The first Down lands on the first entry, None, so the third reaches Warm interior, which is
    // look 2.
    answerMenu({wl::VK_DOWN, wl::VK_DOWN, wl::VK_DOWN, wl::VK_RETURN});
    EXPECT_EQ(command(2900), 2);
    EXPECT_EQ(status.rfind("Look not applied: ", 0), 0u) << status;
    EXPECT_EQ(settings, before);
    // The log line belongs to a look that was really applied, so a failed one must not write it.
    EXPECT_EQ(log.count("POST LOOK"), 0u);

    {
        // Replaces the short file with a complete one under the same name, so the second try must
        // read it from disk again and not remember the failure.
        std::ofstream lut(assets / "looks" / "warm-interior.cube");
        lut << "LUT_3D_SIZE 2\n";
        for (int i = 0; i < 8; ++i) lut << (i & 1) << ' ' << ((i >> 1) & 1) << ' ' << (i >> 2) << '\n';
    }
    // Armed anew, because the timer stopped itself after the first menu.
    answerMenu({wl::VK_DOWN, wl::VK_DOWN, wl::VK_DOWN, wl::VK_RETURN});
    EXPECT_EQ(command(2900), 1);
    EXPECT_EQ(status, "Look applied: Warm interior (Ctrl+Z undoes it).");
    EXPECT_EQ(log.count("POST LOOK 2"), 1u);
    // The look resets the hue of 20 and puts its own vignette of 0.15 in place of the 0.4.
    EXPECT_EQ(settings[lw::gradeHue], 0);
    EXPECT_EQ(settings[lw::vignetteAmount], 0.15f);
    EXPECT_EQ(text(c().lookButton), "Look: Warm interior  \xE2\x96\xBE");
    fs::remove_all(assets);
}

}  // namespace
