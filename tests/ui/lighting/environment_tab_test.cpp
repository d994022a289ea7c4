// The Environment tab as one panel: its controls in order with texts, ranges, units and
// heights; which command ids are the tab's and what each answers; the refresh of texts and
// enabled states from the settings; and the colour chooser's cancel.

#include "environment_fixture.h"

#include <cstdio>

#include "app/process/scene_statistics.h"
#include "ui/colour_picker.h"
#include "ui/lighting/colour_buttons.h"
#include "platform/wl/controls.h"

namespace {

using namespace env_test;

// With %g a float keeps at most six significant digits and loses trailing zeros: 0.01f prints as
// "0.01", 100000 as "100000" and 1000000 as "1e+06". The range texts in the table below depend on
// exactly this form.
std::string number(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// One line per control: "B id text", "T" for a text, "R label|unit|min..max|step[|tall][|int][|time][|default v]".
std::string describe(wl::WindowHandle w, int height) {
    std::string line;
    // The numeric facts are asked first, so a row is described by its label and range whatever its
    // id is. Of the remaining controls, id 0 marks a plain text and the others are written as
    // buttons.
    if (std::optional<NumericRowFacts> f = numericRowFacts(w)) {
        line = "R " + f->label + "|" + f->unit + "|" + number(f->min) + ".." + number(f->max) + "|" + number(f->step);
        if (f->tall) line += "|tall";
        if (f->integral) line += "|int";
        if (f->timeDisplay) line += "|time";
    } else if (wl::getDlgCtrlID(w) == 0) {
        // The words of a text are left out, so the table fixes only its place and height. Two of
        // the hints are compared word for word in the refresh test.
        line = "T";
    } else {
        line = "B " + std::to_string(wl::getDlgCtrlID(w)) + " " + wl::getWindowText(w);
    }
    // The height is the one stored in the section's control entry, not a measurement of the
    // window.
    return line + " @" + std::to_string(height);
}

// Flattens the panel into one list of lines, a "# title" for each section followed by its
// controls, and compares it with the table. The hidden flag is not looked at, so rows for
// geolocation are listed even while the sun position is Manual.
TEST_F(EnvironmentTab, TheControlsStandInTheirSectionsInOrder) {
    build();
    // Adding, moving or rewording a control means changing its line here. Characters outside ASCII
    // are spelled as UTF-8 bytes and compared byte for byte; a hex escape swallows any hex digits
    // that follow it, so keep a space or a split string after one.
    const char* expected[] = {
        "# Environment state open",
        "T @30",
        "T @32",  // the camera look row
        "# Lighting presets open",
        "T @240",
        "B 1890 Save current as preset... @32",
        "B 1891 User presets  \xE2\x96\xBE @32",
        "# Sky",
        "T @44",
        "B 4900 Environment:  from 3ds Max  \xE2\x96\xBE @32",
        "B 139 Environment mode:  HDRI texture  \xE2\x96\xBE @32",
        "B 879 Load environment... @32",
        "B 880 Recent environments \xE2\x96\xBE @32",
        "B 881 [ ] Flip horizontally @32",
        "B 882 [ ] Clamp to 1 @32",
        "B 7030 Color space:  Auto  \xE2\x96\xBE @32",
        "T @24",
        "R Sky intensity||0..3|0.01|tall @50",
        "R Sky rotation| deg|0..360|0.01|tall @50",
        "R Turbidity (physical sky)||1.7..10|0.1|tall @50",
        "R Ground albedo (physical sky)||0..1|0.01|tall @50",
        "B 140 Sky color... @32",
        "B 1880 [ ] Physical sun & sky (real-world units) @32",
        "R Daylight balance| EV|-16..8|0.1|tall @50",
        "B 6801 Scene:  Exterior  \xE2\x96\xB8 @32",
        "# Sun and Moon",
        "R Sun intensity||0..3|0.01|tall @50",
        "B 141 Sun position:  Manual  \xE2\x96\xBE @32",
        "R Sun azimuth| deg|0..360|0.01|tall @50",
        "R Sun elevation| deg|1..89|0.01|tall @50",
        "R Sun size| deg|0.01..3|0.01|tall @50",
        "B 142 Location preset:  H\xE1\xBB\x93 Ch\xC3\xAD Minh  \xE2\x96\xBE @32",
        "R Latitude| \xC2\xB0|-90..90|0.01 @32",
        "R Longitude| \xC2\xB0|-180..180|0.01 @32",
        "R Time zone (UTC+)| h|-12..14|0.5 @32",
        "R Day||1..31|1|int @32",
        "R Month||1..12|1|int @32",
        "R Year||1950..2100|1|int @32",
        "R Local time| h|0..24|0.25|time @32",
        "R North offset| \xC2\xB0|0..360|1 @32",
        "T @24",
        "B 1886 Sun color:  Filter  \xE2\x96\xB8 @32",
        "R Sun temperature| K|3000..9000|100|tall @50",
        "B 7031 [ ] Invisible sun disc @32",
        "# Clouds",
        "B 1881 [ ] Clouds @32",
        "B 1885 Cloud style:  Custom @32",
        "R Coverage||0..1|0.01|tall @50",
        "R Type (stratus .. cumulus)||0..1|0.05|tall @50",
        "R Density||0..1|0.01|tall @50",
        "R Softness||0..1|0.01|tall @50",
        "R Cirrus||0..1|0.01|tall @50",
        "R Height (cloud base)| m|100..8000|10 @32",
        "R Thickness| m|50..3000|10 @32",
        "R Scale (cloud size)| km|0.2..20|0.05 @32",
        "R Variety||0..9999|1|int @32",
        "B 1882 New variety @32",
        "B 1883 [x] Clouds shadow the sun @32",
        "B 1884 [x] Keep the sun clear @32",
        "R Wind direction (toward)| \xC2\xB0|0..360|1 @32",
        "R Wind speed (animation)| m/s|0..100|0.5 @32",
        "R Offset X (east)| m|-1e+06..1e+06|50 @32",
        "R Offset Y (north)| m|-1e+06..1e+06|50 @32",
        "T @40",
        "# Atmosphere",
        "B 3300 [ ] Volumetric fog @32",
        "B 3308 Fog preset:  Off  \xE2\x96\xBE @32",
        "R Visibility (fog distance)| m|0.1..100000|1 @32",
        "B 3301 Fog color... @32",
        "R Anisotropy (back .. forward)||-0.95..0.95|0.01|tall @50",
        "R Height (dense below)| m|-10000..100000|0.1 @32",
        "R Height falloff (0 = sharp top)| m|0..10000|0.1 @32",
        "R Start distance (camera)| m|0..10000|0.1 @32",
        "R Scene lights in fog| x|0..10|0.05|tall @50",
        "B 3302 [x] Multiple scattering @32",
        "B 3303 [ ] Limit fog to the scene bounds @32",
        "B 3307 [ ] Aerial perspective @32",
        "R Aerial visibility| m|10..1e+06|100 @32",
        "R Haze height| m|10..100000|10 @32",
        "R Inscattered light| x|0..5|0.01|tall @50",
        "T @40",
        "# Ambient settings",
        "R Indirect illumination||0..2|0.01|tall @50",
        "# Background override",
        "B 132 [ ] Override @32",
        "B 1760 Background type:  Color  \xE2\x96\xBE @32",
        "B 133 Color @32",
        "B 1761 Load background image... @32",
        "B 1765 Clear image @32",
        "B 1762 Fit:  Fill (crop)  \xE2\x96\xBE @32",
        "B 1763 [ ] Flip horizontally @32",
        "B 1764 [ ] Flip vertically @32",
        "R Offset X (frame widths)||-2..2|0.01 @32",
        "R Offset Y (frame heights)||-2..2|0.01 @32",
        "R Scale| x|0.1..10|0.01 @32",
        "R Background intensity||0..10|0.01|tall @50",
    };
    std::vector<std::string> seen;
    for (const RolloutSection& section : c().panel->sections) {
        seen.push_back("# " + section.title + (section.open ? " open" : ""));
        for (const RolloutControl& control : section.controls) seen.push_back(describe(control.window, control.height));
    }
    // Must be an ASSERT: with more controls than expected lines, the loop below would read past
    // the end of the table.
    ASSERT_EQ(seen.size(), std::size(expected));
    // EXPECT lets one run report each line that differs. The index counts the section headings
    // too.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << "control " << i;
    // Nine shared rows are attached; the sun size resets to the real sun.
    int attached = 0;
    // Each comparison adds 0 or 1, so this counts the shared rows whose parent is now the panel's
    // window.
    for (auto& [word, row] : shared) attached += wl::getParent(row) == c().panel->window;
    EXPECT_EQ(attached, 9);
    // Taken by position in the fixture's list, so reordering that list makes this a different row.
    wl::WindowHandle size = shared[5].second;
    EXPECT_TRUE(numericRowFacts(size)->hasDefault);
    EXPECT_FLOAT_EQ(numericRowFacts(size)->defaultValue, 0.266f);
    EXPECT_FLOAT_EQ(numericRowFacts(c().balanceRow)->defaultValue, -0.11728859f);
}

// Builds the tab a second time over the first. The old panel and its own rows have to be
// destroyed, while the shared rows have to survive that and end up as children of the new panel.
TEST_F(EnvironmentTab, BuildingTwiceLeavesOnePanelWithOnlyTheNewControls) {
    build();
    // The old handles are copied before the second build, because c() describes only the new panel
    // afterwards.
    const wl::WindowHandle first = c().panel->window;
    const wl::WindowHandle firstLatitude = c().locationRows[0];
    build();
    EXPECT_FALSE(wl::isWindow(first));
    EXPECT_FALSE(wl::isWindow(firstLatitude));
    // These counts are the rows of a single build, as the table above lists them. A list that was
    // appended to instead of started afresh would hold 16 location rows, not 8.
    EXPECT_EQ(c().locationRows.size(), 8u);
    EXPECT_EQ(c().cloudRows.size(), 13u);
    EXPECT_EQ(c().fogRows.size(), 6u);
    EXPECT_EQ(c().aerialRows.size(), 3u);
    EXPECT_EQ(c().backgroundRows.size(), 3u);
    for (wl::WindowHandle row : c().locationRows) EXPECT_TRUE(wl::isWindow(row));
    for (auto& [word, row] : shared) EXPECT_EQ(wl::getParent(row), c().panel->window) << "shared row of word " << word;
    int panels = 0;
    // Searches the shell's children by class name, so a leftover panel is found even when the tab
    // no longer holds its handle.
    for (wl::WindowHandle w : wl::childWindows(shell_)) panels += wl::getClassName(w) == "K4PentraxRolloutPanel";
    EXPECT_EQ(panels, 1);
}

// An answer of 0 means that the id does not belong to the tab. The ids chosen sit right beside its
// own, such as 131 and 134 around 132 and 133, or 3299 and 3309 around 3300 to 3308, so a range
// check that is one too wide shows up here.
TEST_F(EnvironmentTab, IdsOfOtherPanelsPassThrough) {
    build();
    std::vector<int> ids = {100, 131, 134, 135, 136, 137, 138, 143, 301, 1759, 1887, 3299, 3309, 6800, 6802, 7032};
    // Fills the whole gap between the last background id, 1765, and the first physical sky id,
    // 1880: 114 ids.
    for (int id = 1766; id <= 1879; ++id) ids.push_back(id);
    for (int id : ids) EXPECT_EQ(command(id), 0) << id;
}

// A popup dismissed (here: a pending choice that is no entry) or its current entry chosen
// answers 2 and changes nothing.
TEST_F(EnvironmentTab, DismissedPopupsAndTheCurrentEntryAnswerTwo) {
    build();
    // Copies taken once and compared after all the commands, so a change made by one of them is
    // caught at the end.
    const LightingSettings before = settings;
    const SunLocation sunBefore = sun;
    for (int id : {139, 141, 142, 1760, 1762, 3308, 6801}) {
        // 99 lies outside the entries of each popup in this list and therefore counts as
        // dismissed.
        pendingPopupChoice() = 99;
        EXPECT_EQ(command(id), 2) << id;
        pendingPopupChoice() = id == 142 ? 0 : 0;  // HDRI, Manual, the current city, Color, Fill, Off, Exterior
        // For the city popup only the dismissed case is run.
        if (id == 142) continue;
        EXPECT_EQ(command(id), 2) << id << " current entry";
    }
    // The cloud style is chosen through a menu driven by keys, so it is dismissed with Escape and
    // not through the pending choice.
    answerMenu({wl::VK_ESCAPE});
    EXPECT_EQ(command(1885), 2);
    EXPECT_EQ(settings, before);
    EXPECT_EQ(sun, sunBefore);
}

// Runs the commands one after another on the same settings, so each case starts from what the
// earlier ones left behind. An answer of 1 means the command was handled, as against 0 for a
// foreign id and 2 for a popup that changed nothing.
TEST_F(EnvironmentTab, EachCommandChangesItsWordsAndAnswersOne) {
    build();
    struct Case {
        const char* what;
        // A pending value of -1 is used for commands that need no popup entry.
        int id, pending;
        std::function<void()> check;
    };
    // The order matters. "flip v" expects 3 because "flip h" has already set 1 and the vertical
    // flip adds 2. "sun may be covered" expects 2 starting from the 0 left by the case before it.
    // "fog Off" answers 1 only because the fog was turned on earlier; with the fog already off,
    // the same choice answers 2.
    const Case cases[] = {
        {"override", 132, -1, [&] { EXPECT_EQ(settings[lw::backgroundOverride], 1); }},
        {"mode Color", 139, 2, [&] { EXPECT_EQ(settings[lw::skyMode], 2); }},
        {"geolocation", 141, 1, [&] { EXPECT_TRUE(sun.geolocation); }},
        {"city 42 (London)", 142, 42, [&] {
             EXPECT_FLOAT_EQ(sun.latitude, 51.5074f);
             EXPECT_FLOAT_EQ(sun.longitude, -0.1278f);
             EXPECT_FLOAT_EQ(sun.timeZone, 0);
         }},
        {"image type", 1760, 1, [&] { EXPECT_EQ(settings[lw::backplateMode], 1); }},
        {"fit Stretch", 1762, 2, [&] { EXPECT_EQ(settings[lw::backplateFit], 2); }},
        {"flip h", 1763, -1, [&] { EXPECT_EQ(settings[lw::backplateFlip], 1); }},
        {"flip v", 1764, -1, [&] { EXPECT_EQ(settings[lw::backplateFlip], 3); }},
        {"clear image", 1765, -1, [&] { EXPECT_EQ(settings[lw::backplateMode], 0); }},
        {"physical on", 1880, -1, [&] { EXPECT_EQ(settings[lw::physicalSunSky], 1); }},
        {"clouds on", 1881, -1, [&] { EXPECT_EQ(settings[lw::cloudsEnabled], 1); }},
        {"variety", 1882, -1, [&] { EXPECT_EQ(settings[lw::cloudSeed], 2945); }},
        {"cloud shadows off", 1883, -1, [&] { EXPECT_EQ(settings[lw::cloudShadows], 0); }},
        {"sun may be covered", 1884, -1, [&] { EXPECT_EQ(settings[lw::cloudShadows], 2); }},
        {"sun colour Direct", 1886, -1, [&] { EXPECT_EQ(settings[lw::sunColorMode], 1); }},
        {"fog on", 3300, -1, [&] { EXPECT_EQ(settings[lw::fogEnabled], 1); }},
        {"single scattering", 3302, -1, [&] { EXPECT_EQ(settings[lw::fogMultiple], 0); }},
        {"Haze", 3305, -1, [&] { EXPECT_EQ(settings[lw::fogDistance], 900); }},
        {"aerial", 3307, -1, [&] { EXPECT_EQ(settings[lw::aerialEnabled], 1); }},
        {"fog Off", 3308, 0, [&] { EXPECT_EQ(settings[lw::fogEnabled], 0); }},
        {"Interior", 6801, 1, [&] { EXPECT_TRUE(interior); }},
        {"disc", 7031, -1, [&] { EXPECT_EQ(settings[lw::sunDiscInvisible], 1); }},
    };
    // The file dialog behind "Image" is cancelled.
    wl::setScriptedFileAnswers({std::nullopt});
    for (const Case& k : cases) {
        // Set for each case, including those with -1, so that no choice is left over from the
        // previous one.
        pendingPopupChoice() = k.pending;
        EXPECT_EQ(command(k.id), 1) << k.what;
        // Checked before the refresh, so the test sees what the command itself wrote. The refresh
        // then brings the controls up to date for the next case.
        k.check();
        refresh();
    }
    // One step down and Return picks an entry of the cloud style menu. The button's text is read
    // only after the refresh.
    answerMenu({wl::VK_DOWN, wl::VK_RETURN});
    EXPECT_EQ(command(1885), 1);
    refresh();
    EXPECT_EQ(text(c().cloudStyleButton), "Cloud style:  Fair-weather cumulus");
    // The scripted answers are held by wl and not by this test, so they are cleared before another
    // test opens a file dialog.
    wl::clearScriptedFileAnswers();
}

// Takes one panel through several states in turn: the defaults, a set of changed settings, then
// geolocation on and off again. Settings are written directly, without commands, so what the
// controls show comes from refresh() alone.
TEST_F(EnvironmentTab, TheRefreshFollowsTheSettings) {
    build();
    refresh();
    // Defaults: HDRI texture, fog and clouds off, the override off.
    EXPECT_FALSE(enabled(c().skyColourButton));
    EXPECT_FALSE(enabled(c().turbidityRow));
    EXPECT_TRUE(enabled(c().balanceRow));
    for (wl::WindowHandle w : c().fogRows) EXPECT_FALSE(enabled(w));
    for (wl::WindowHandle w : c().cloudRows) EXPECT_FALSE(enabled(w));
    EXPECT_FALSE(enabled(c().newVarietyButton));
    for (wl::WindowHandle w : {c().backgroundTypeButton, c().backgroundColourButton, c().loadButton, c().clearButton, c().fitButton,
                               c().flipHorizontalButton, c().flipVerticalButton, c().backgroundIntensityRow})
        EXPECT_FALSE(enabled(w)) << "the override is off";
    // The override switch has to stay enabled while everything it governs is grey, or it could not
    // be turned on.
    EXPECT_TRUE(enabled(c().overrideButton));
    EXPECT_EQ(text(c().atmosphereHint), "A fog preset turns the fog on. Halcyte traces the fog with the image (no baking).");
    EXPECT_EQ(text(c().cloudsHint), "Procedural clouds over the physical sky (lighting, reflections and the sun).");

    settings[lw::skyMode] = 2;
    settings[lw::physicalSunSky] = 1;
    // Values between the whole numbers are used on purpose: 0.5 has to show as a ticked box, and
    // 1.6 has to read as Override rather than as the 1 that command 1886 sets for Direct. In the
    // same way 37 in cloudShadows has to tick both cloud shadow boxes.
    settings[lw::sunDiscInvisible] = 0.5f;
    settings[lw::sunColorMode] = 1.6f;
    settings[lw::cloudsEnabled] = 1;
    settings[lw::cloudShadows] = 37;
    settings[lw::aerialEnabled] = 1;
    settings[lw::backgroundOverride] = 1;
    settings[lw::backplateMode] = 1;
    settings[lw::backplateFit] = 1;
    // 2 is the vertical flip alone, so the horizontal box has to stay empty.
    settings[lw::backplateFlip] = 2;
    interior = true;
    refresh();
    EXPECT_EQ(text(c().modeButton), "Environment mode:  Color  \xE2\x96\xBE");
    EXPECT_TRUE(enabled(c().skyColourButton));
    EXPECT_FALSE(enabled(c().balanceRow)) << "the Color mode has no daylight balance";
    // The row's reset value is renewed by the refresh as well: about -0.117 after a build with the
    // defaults, 0 in this state.
    EXPECT_FLOAT_EQ(numericRowFacts(c().balanceRow)->defaultValue, 0);
    EXPECT_EQ(text(c().sceneButton), "Scene:  Interior  \xE2\x96\xB8");
    EXPECT_EQ(text(c().physicalButton), "[x] Physical sun & sky (real-world units)");
    EXPECT_EQ(text(c().discButton), "[x] Invisible sun disc");
    EXPECT_EQ(text(c().sunColourButton), "Sun color:  Override  \xE2\x96\xB8");
    EXPECT_EQ(text(c().cloudsButton), "[x] Clouds");
    EXPECT_EQ(text(c().cloudShadowButton), "[x] Clouds shadow the sun");
    EXPECT_EQ(text(c().keepClearButton), "[x] Keep the sun clear");
    EXPECT_FLOAT_EQ(c().cloudTypeValue, 0.55f);
    // The clouds are on but the mode is Color, so the hint now names the mode in which they show.
    EXPECT_EQ(text(c().cloudsHint), "Clouds show with Environment mode: Physical sky.");
    // The fog switch is still off here; of the atmosphere settings only the aerial perspective was
    // turned on, and the hint has changed all the same.
    EXPECT_EQ(text(c().atmosphereHint),
              "Fog visibility: the distance over which light keeps 37 %. Visibility, anisotropy, height, falloff, start and aerial "
              "values can be keyed.");
    for (wl::WindowHandle w : c().aerialRows) EXPECT_TRUE(enabled(w));
    EXPECT_EQ(text(c().backgroundTypeButton), "Background type:  Image  \xE2\x96\xBE");
    // Two conditions are layered: with the override on and the type Image, loading is possible,
    // but the fit stays grey until there is an image. Its text still follows the setting while it
    // is grey.
    EXPECT_TRUE(enabled(c().loadButton));
    EXPECT_FALSE(enabled(c().fitButton)) << "no image is set";
    EXPECT_EQ(text(c().fitButton), "Fit:  Fit (letterbox)  \xE2\x96\xBE");
    EXPECT_EQ(text(c().flipHorizontalButton), "[ ] Flip horizontally");
    EXPECT_EQ(text(c().flipVerticalButton), "[x] Flip vertically");

    // Geolocation shows the location rows and the readout and hides the angle rows.
    sun.geolocation = true;
    refresh();
    EXPECT_EQ(text(c().sunPositionButton), "Sun position:  Geolocation  \xE2\x96\xBE");
    // Rows of a closed section are not visible whatever the sun mode is, so visibility is demanded
    // only when the section is open.
    for (wl::WindowHandle w : c().locationRows) EXPECT_TRUE(wl::isWindowVisible(w) || !c().panel->sections[c().sunSection].open);
    // Reads the panel's own hidden flag, which tells a row removed by the mode from one that is
    // merely inside a closed section. A handle that is not in the sun section gives false.
    auto hidden = [&](wl::WindowHandle w) {
        for (const RolloutControl& k : c().panel->sections[c().sunSection].controls)
            if (k.window == w) return k.hidden;
        return false;
    };
    EXPECT_TRUE(hidden(c().azimuthRow));
    EXPECT_TRUE(hidden(c().elevationRow));
    EXPECT_FALSE(hidden(c().readout));
    EXPECT_FALSE(hidden(c().locationRows[0]));
    // Going back to Manual has to undo the switch completely: the angle rows return and the
    // location controls disappear again.
    sun.geolocation = false;
    refresh();
    EXPECT_FALSE(hidden(c().azimuthRow));
    EXPECT_TRUE(hidden(c().locationButton));
    EXPECT_TRUE(hidden(c().readout));
}

// The chooser, answered from a timer of its modal loop.
std::uintptr_t g_pickerKey = 0;
// command(140) does not return until the chooser closes, so the key has to come from inside its
// message loop. The timer keeps ticking and does nothing until the chooser exists and is visible.
void pickerTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    const wl::WindowHandle picker = currentColourPicker();
    if (!picker || !wl::isWindowVisible(picker)) return;
    // Stopped before the key is sent, so that no later tick sends a second one. The focus is set
    // first because key strokes go to the focused window.
    wl::killTimer(0, id);
    wl::setFocus(picker);
    wl::injectKeyStroke(g_pickerKey);
}

// Opens the chooser twice on the same colour, first with Escape and then with Return. Unlike a
// dismissed popup, a cancelled chooser answers 1, so only the settings show that nothing changed.
TEST_F(EnvironmentTab, TheColourChooserKeepsTheColourWhenCancelledAndClampsWhenConfirmed) {
    build();
    settings[lw::skyColorRed] = 2.0f;  // brighter than the chooser shows
    settings[lw::skyColorGreen] = 0.5f;
    settings[lw::skyColorBlue] = 0.0f;
    const LightingSettings before = settings;
    g_pickerKey = wl::VK_ESCAPE;
    wl::setTimer(0, 7474, 1, pickerTimer);
    EXPECT_EQ(command(140), 1);
    // Red has to be 2.0 still. Writing the colour back from the chooser's bytes on cancel would
    // have turned it into 1.
    EXPECT_EQ(settings, before);
    g_pickerKey = wl::VK_RETURN;
    wl::setTimer(0, 7474, 1, pickerTimer);
    EXPECT_EQ(command(140), 1);
    EXPECT_FLOAT_EQ(settings[lw::skyColorRed], 1.0f) << "255 reads back as 1";
    // 0.5 becomes byte 188, which reads back as about 0.503, hence the tolerance. The ends of the
    // range, bytes 0 and 255, come back exactly.
    EXPECT_NEAR(settings[lw::skyColorGreen], 0.5f, 0.005f);
    EXPECT_EQ(settings[lw::skyColorBlue], 0.0f);
}

TEST(EnvironmentColours, LinearValuesBecomeSrgbBytes) {
    struct Case {
        float linear;
        int byte;
    };
    // 0.0031308 is where the straight part of the sRGB curve meets the power part: 12.92 *
    // 0.0031308 * 255 is about 10.3, so 10. 0.18 gives about 117.6 and has to be rounded up to
    // 118, not cut off. 1000 and -1 check the clamping at both ends.
    for (const Case k : {Case{0, 0}, Case{0.0031308f, 10}, Case{0.18f, 118}, Case{0.5f, 188}, Case{1, 255}, Case{1000, 255},
                         Case{-1, 0}})
        EXPECT_EQ(environment_tab::linearToSrgbByte(k.linear), k.byte) << k.linear;
    LightingSettings s;
    // 0x76 is 118, the byte for 0.18 from the cases above. The three channels are equal, so this
    // value does not depend on their order.
    EXPECT_EQ(environment_tab::encodeColourWords(s, lw::backgroundRed), 0x767676u) << "the default 0.18 grey";
    // Byte to linear and back has to give the same byte, or confirming an untouched colour would
    // shift it a little each time. 10 is the last byte on the straight part of the curve, and the
    // larger ones lie on the power part.
    for (int b : {0, 1, 10, 118, 188, 254, 255})
        EXPECT_EQ(environment_tab::linearToSrgbByte(environment_tab::srgbByteToLinear(static_cast<std::uint8_t>(b))), b);
}

}  // namespace

namespace {

TEST_F(EnvironmentTab, AKernelFolderWithoutTheFogKernelsGreysTheAtmosphereWithTheReasonAsItsTip) {
    const std::string reason = "Atmosphere kernels missing (/opt/k/ray-fog.dxil): fog / aerial perspective not rendered";
    std::string missing;
    // The callback captures the string by reference, so assigning to missing is enough to change
    // its answer at the next refresh, without another build. An empty string means that nothing is
    // missing.
    environment_tab::environmentHost().atmosphereMissing = [&] { return missing; };
    settings[lw::fogEnabled] = 1;
    settings[lw::aerialEnabled] = 1;
    build();
    refresh();
    // The starting point: fog and aerial perspective are on and no reason is given, so everything
    // is enabled. The greying below can then come only from the reason.
    for (wl::WindowHandle w : {c().fogButton, c().fogPresetButton, c().aerialButton, c().multipleButton}) EXPECT_TRUE(enabled(w));
    for (wl::WindowHandle w : c().fogRows) EXPECT_TRUE(enabled(w));

    missing = reason;
    refresh();
    for (wl::WindowHandle w : {c().fogButton, c().fogPresetButton, c().aerialButton, c().multipleButton, c().limitButton,
                               c().fogColourButton})
        EXPECT_FALSE(enabled(w)) << text(w);
    for (wl::WindowHandle w : c().fogRows) EXPECT_FALSE(enabled(w));
    for (wl::WindowHandle w : c().aerialRows) EXPECT_FALSE(enabled(w));
    EXPECT_EQ(text(c().fogButton), "[x] Volumetric fog") << "the settings keep what they say";

    // Resting the pointer on the greyed switch shows why.
    if (!c().panel->sections[c().atmosphereSection].open) c().panel->toggleSection(c().atmosphereSection);
    c().panel->move(0, 0, 320, 6000);
    c().panel->show(true);
    pump();
    refresh();
    // Stops here if the button cannot be hovered. This comes before the clock is replaced, so an
    // early return leaves the normal clock in place.
    ASSERT_TRUE(wl::isWindowVisible(c().fogButton));
    std::uint64_t now = 1000;
    // The tooltip's delay is measured on a clock the test moves by hand, so nothing has to wait.
    // The first pump delivers the mouse move at 1000, and the second runs with the clock at 1600,
    // when the tip has to be showing.
    wl::setClock([&] { return now; });
    wl::resetInputState();
    wl::injectMouse(wl::WM_MOUSEMOVE, wl::clientToScreen(c().fogButton, {5, 5}));
    pump();
    now += 600;
    pump();
    EXPECT_EQ(wl::shownTooltipText(sharedTooltipWindow()), reason);
    // The replaced clock reads the local variable now, so it has to be removed before the test
    // returns.
    wl::setClock(nullptr);
}

}  // namespace
