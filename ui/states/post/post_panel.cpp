/*
 * Builds the colour correction panel and keeps it in step with the live settings. buildPostPanel
 * creates the sections through SectionBuilder, files each control in the groups of postPanel(),
 * and gives the rows pointers straight into the settings. refreshPostPanelLabels then reads the
 * same settings back into button texts and enabled states, using the groups filled during the
 * build. Six rows belong to the shell and are only borrowed, so they are handed back before an old
 * panel is destroyed.
 */
#include "ui/states/post/post_panel.h"

#include <algorithm>
#include <unordered_map>

#include "app/records/post_file_lists.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/states/post/curve_editor.h"
#include "ui/states/post/grading.h"
#include "ui/states/post/post_host.h"
#include "ui/states/post/post_texts.h"
#include "ui/states/post/white_balance.h"
#include "ui/states/tab_state_row.h"

namespace post_panel {

namespace lw = lighting::word;

namespace {

// The shell's shared rows the panel attaches.
constexpr int kSharedWords[] = {lw::exposure, lw::highlightBurn, lw::contrast, lw::saturation, lw::whiteBalanceTemperature,
                                lw::whiteBalanceTint};

wl::WindowHandle shellWindow() { return postHost().shellWindow ? postHost().shellWindow() : 0; }
wl::WindowHandle sharedRow(int word) { return postHost().sharedRow ? postHost().sharedRow(word) : 0; }

// Adds the controls of one section in order.
class SectionBuilder {
public:
    SectionBuilder(RolloutPanel& panel, std::size_t section) : panel_(panel), section_(section) {}

    wl::WindowHandle button(int id, const char* text, const char* tooltip = nullptr) {
        wl::WindowHandle b = createChildControl("BUTTON", text, 0, 0, 0, 300, 32, id);
        attach(b, 32);
        if (tooltip) setTooltip(b, tooltip);
        return b;
    }
    // The row works on the float behind value, not on a copy held by the panel. The settings
    // record must therefore stay at its address while the row exists, or the panel must be built
    // again. A tall row takes 50 units of height, others 32.
    wl::WindowHandle row(const char* label, const char* unit, float* value, float min, float max, float step, bool tall,
                         bool integral = false) {
        const PostHost& h = postHost();
        wl::WindowHandle r = createNumericRow(shellWindow(), h.uiFont ? h.uiFont() : 0, label, unit, value, min, max, step, tall, integral);
        attach(r, tall ? 50 : 32);
        return r;
    }
    // Borrows the shell's row instead of creating one. The result is 0 when the shell has none;
    // callers may store that 0, because the refresh skips null handles.
    wl::WindowHandle shared(int word) {
        wl::WindowHandle r = sharedRow(word);
        if (r) attach(r, 50);
        return r;
    }
    void attach(wl::WindowHandle control, int height) {
        if (control) panel_.attachControl(section_, control, height);
    }

private:
    RolloutPanel& panel_;
    std::size_t section_;
};

// Gives the borrowed rows back to the shell so that they outlive the panel: child windows are
// destroyed with their parent. Must run while the old panel window still exists.
void releaseSharedRows(wl::WindowHandle oldPanel) {
    const wl::WindowHandle shell = shellWindow();
    // Each word passed to SectionBuilder::shared has to be in kSharedWords as well; a row missing
    // from that list would stay a child of the old panel and go down with it.
    for (int word : kSharedWords) {
        wl::WindowHandle r = sharedRow(word);
        // A row that sits under some other parent was not borrowed by this panel and is left where
        // it is.
        if (!r || !shell || wl::getParent(r) != oldPanel) continue;
        wl::setParent(r, shell);
        // Hidden and parked far off screen, so the row does not appear at its old panel position
        // inside the shell. The zero sizes are ignored because of SWP_NOSIZE.
        wl::setWindowPos(r, -10000, -10000, 0, 0, wl::SWP_NOSIZE | wl::SWP_NOZORDER | wl::SWP_NOACTIVATE | wl::SWP_HIDEWINDOW);
    }
}

// Fills overlapping groups, since a control can depend on both the glare switch and the glare
// mode. The switch button itself joins no group, so it stays usable while glare is off and can
// turn it on again.
void buildGlare(PostPanelControls& c, SectionBuilder& b, LightingSettings& s) {
    c.glareButton = b.button(151, "[ ] Glare");
    auto add = [](wl::WindowHandle w, std::initializer_list<std::vector<wl::WindowHandle>*> groups) {
        for (auto* g : groups) g->push_back(w);
    };
    add(b.row("Glare intensity", "", &s[lw::glareIntensity], 0, 5, 0.01f, true), {&c.glareControls});
    // In two groups: glareControls enables it with glare, then streakOnlyControls may disable it
    // again by mode. In lens mode (2) the threshold row is first set on, then off.
    add(b.row("Glare threshold", "", &s[lw::glareThreshold], 0, 20, 0.05f, true), {&c.glareControls, &c.streakOnlyControls});
    add(b.row("Streaks", "", &s[lw::glareStreaks], 1, 16, 1, false, true), {&c.glareControls, &c.streakCountControls});
    add(b.row("Rotation", " deg", &s[lw::glareAngle], 0, 360, 1, false), {&c.glareControls});
    add(b.row("Streak fade", "", &s[lw::glareFade], 0.5f, 0.999f, 0.005f, false), {&c.glareControls, &c.streakOnlyControls});
    add(b.row("Streak length (iterations)", "", &s[lw::glareLength], 1, 5, 1, false, true),
        {&c.glareControls, &c.streakOnlyControls});
    c.glareModeButton = b.button(2903, "Glare:");
    c.glareControls.push_back(c.glareModeButton);
    add(b.row("Aperture blades", "", &s[lw::glareBlades], 3, 16, 1, false, true), {&c.apertureControls});
    add(b.row("Color shift", "", &s[lw::glareDispersion], 0, 1, 0.01f, true), {&c.apertureControls});
    add(b.row("Glare size", "", &s[lw::glareSize], 0.25f, 4, 0.01f, true), {&c.lensControls});
    add(b.row("Ray width", "", &s[lw::glareRayWidth], 0.25f, 1.5f, 0.01f, true), {&c.lensControls});
    add(b.row("Halo", "", &s[lw::glareHalo], 0, 1, 0.01f, true), {&c.lensControls});
    add(b.row("Source glow", "", &s[lw::glareSourceGlow], 0, 1, 0.01f, true), {&c.lensControls});
    add(b.row("Source radius", "", &s[lw::glareSourceRadius], 0.5f, 3, 0.01f, true), {&c.lensControls});
    add(b.row("Ray length", "", &s[lw::glareRayLength], 0.1f, 1, 0.01f, true), {&c.lensControls});
    c.obstacleButton = b.button(4501, "Obstacle:");
    c.lensControls.push_back(c.obstacleButton);
    // Kept out of lensDirtControls because it must work when no image is loaded; clearing and
    // intensity are enabled only once there is one.
    c.loadDirtButton = b.button(2905, "Load lens dirt image...");
    c.clearDirtButton = b.button(2906, "Clear lens dirt");
    c.lensDirtControls.push_back(b.row("Lens dirt intensity", "", &s[lw::lensDirtIntensity], 0, 5, 0.01f, true));
}

// The order of the blocks is the order of the sections, and within a block the order of the calls
// is the order of the controls. The pointers taken from s go to the rows, so s has to be the live
// record.
void buildSections(PostPanelControls& c, LightingSettings& s) {
    RolloutPanel& p = *c.panel;
    {
        const std::size_t sec = p.addSection("Color correction state", false);
        buildTabStateRow(p, sec, 2);
        c.lookButton = SectionBuilder(p, sec).button(2900, "Look: None");
    }
    {
        SectionBuilder b(p, p.addSection("Exposure corrections", false));
        c.autoExposureButton = b.button(155, "[ ] Auto exposure");
        b.shared(lw::exposure);
        b.shared(lw::highlightBurn);
        c.gammaRow = b.row("Gamma", "", &s[lw::displayGamma], 0.4f, 2.5f, 0.01f, true);
        setNumericRowDefault(c.gammaRow, 1.0f);
        b.shared(lw::contrast);
    }
    {
        SectionBuilder b(p, p.addSection("Filmic tonemap", false));
        c.filmicButton = b.button(135, "[x] Filmic tonemap");
        c.tonemapButton = b.button(1710, "Tonemap curve:");
    }
    {
        SectionBuilder b(p, p.addSection("Lens effects", false));
        // A braced list evaluates its elements from left to right, so the three rows are attached
        // in the order written. Passing them as ordinary function arguments would not guarantee
        // that.
        c.lensEffectRows = {b.row("Vignette", "", &s[lw::vignetteAmount], 0, 1, 0.01f, true),
                            b.row("Chromatic aberration", "", &s[lw::chromaticAberration], 0, 1, 0.01f, true),
                            b.row("Sharpen", "", &s[lw::sharpenAmount], 0, 1, 0.01f, true)};
    }
    {
        SectionBuilder b(p, p.addSection("LUT (.cube)", false));
        c.loadLutButton = b.button(1711, "Load LUT...");
        c.clearLutButton = b.button(1712, "Clear LUT");
        c.lutControls.push_back(b.row("LUT intensity", "", &s[lw::lutIntensity], 0, 1, 0.01f, true));
        c.lutInputButton = b.button(2901, "LUT input:");
    }
    {
        SectionBuilder b(p, p.addSection("Curves", false));
        c.channelButton = b.button(6900, "Channel:", "RGB changes all three channels together; Red, Green and Blue then change one channel.");
        c.curveEditor = createCurveEditor(shellWindow());
        if (c.curveEditor) {
            b.attach(c.curveEditor, 260);
            setTooltip(c.curveEditor, "Click to add a point, drag to move it; double-click or right-click a point to delete it. "
                                      "Left = shadows, right = highlights. Ctrl+Z undoes.");
        }
        b.button(6901, "Reset channel");
        b.button(6902, "Reset all curves");
    }
    {
        SectionBuilder b(p, p.addSection("Hue / Saturation / Lightness", false));
        b.shared(lw::saturation);
        // Joins gradeRows so that the refresh repaints it even when its enabled state has not
        // changed, for example after a reset changes the value.
        c.gradeRows.push_back(b.row("Hue", " deg", &s[lw::gradeHue], -180, 180, 1, true));
        c.gradeRows.push_back(b.row("Lightness", "", &s[lw::gradeLightness], -1, 1, 0.01f, true));
    }
    {
        SectionBuilder b(p, p.addSection("Color balance", false));
        static const char* texts[9] = {"Shadows: cyan / red",     "Shadows: magenta / green",    "Shadows: yellow / blue",
                                       "Midtones: cyan / red",    "Midtones: magenta / green",   "Midtones: yellow / blue",
                                       "Highlights: cyan / red",  "Highlights: magenta / green", "Highlights: yellow / blue"};
        // Relies on nine consecutive words starting at balanceShadowsRed, in the order of texts:
        // three per tone range. For example, i = 4 is the second word of the second range,
        // \"Midtones: magenta / green\".
        for (int i = 0; i < 9; ++i) c.gradeRows.push_back(b.row(texts[i], "", &s[lw::balanceShadowsRed + i], -1, 1, 0.01f, true));
    }
    {
        SectionBuilder b(p, p.addSection("Color mixer", false));
        c.bandButton = b.button(2904, "Band: Red");
        // Starts on the red band; setMixerBand later points these same three rows at another band.
        // Their order must stay hue, saturation, luminance, because the retargeting goes by
        // position.
        c.bandRows = {b.row("Band hue", "", &s[lw::mixRedHue], -1, 1, 0.01f, true),
                      b.row("Band saturation", "", &s[lw::mixRedSaturation], -1, 1, 0.01f, true),
                      b.row("Band luminance", "", &s[lw::mixRedLuminance], -1, 1, 0.01f, true)};
        b.button(2907, "Reset color balance, hue / lightness and mixer");
    }
    {
        SectionBuilder b(p, p.addSection("White balance", false));
        c.whiteBalanceButton = b.button(137, "[ ] White balance");
        c.pickerButton = b.button(1775, "Pick white balance from the viewport...");
        c.whiteBalanceTemperatureRow = b.shared(lw::whiteBalanceTemperature);
        c.whiteBalanceTintRow = b.shared(lw::whiteBalanceTint);
    }
    {
        SectionBuilder b(p, p.addSection("Bloom", false));
        c.bloomButton = b.button(150, "[x] Bloom");
        c.bloomControls = {b.row("Bloom intensity", "", &s[lw::bloomIntensity], 0, 5, 0.01f, true),
                           b.row("Bloom threshold", "", &s[lw::bloomThreshold], 0, 20, 0.05f, true),
                           b.row("Bloom size (iterations)", "", &s[lw::bloomSize], 1, 8, 1, false, true)};
        c.bloomModeButton = b.button(2902, "Bloom:");
        c.bloomControls.push_back(c.bloomModeButton);
    }
    {
        const std::size_t sec = p.addSection("Glare", false);
        SectionBuilder b(p, sec);
        buildGlare(c, b, s);
    }
    SectionBuilder(p, p.addSection("Reset corrections", false)).button(136, "Reset color corrections");
}

}  // namespace

PostPanelControls& postPanel() {
    static PostPanelControls c;
    return c;
}

// Replaces the panel and leaves the new one hidden; layoutPostPanel or showPostPanelForTab brings
// it up. Without live settings the panel exists but has no sections, as there is nothing for the
// rows to point into.
void buildPostPanel() {
    PostPanelControls& c = postPanel();
    LightingSettings* s = lighting();
    // Created before the old panel is touched, so an exception from the constructor leaves the
    // existing panel and its handles as they were.
    auto fresh = std::make_unique<RolloutPanel>(shellWindow());
    if (c.panel) {
        releaseSharedRows(c.panel->window);
        c.panel.reset();
    }
    // The assignment below clears every stored handle and group, which would otherwise name
    // windows of the destroyed panel. Only the on/off state and the chosen band are carried
    // across.
    const bool enabled = c.enabled;
    const int band = c.mixerBand;
    c = PostPanelControls{};
    c.enabled = enabled;
    c.panel = std::move(fresh);
    c.panel->show(false);
    if (!s) return;
    buildSections(c, *s);
    // Has to follow buildSections: it needs the three band rows, which were built on red. The
    // refresh comes last because the band button's text uses the restored band.
    setMixerBand(band);
    refreshPostPanelLabels();
}

// Unlike a rebuild, this does not hand the shared rows back first, and it also returns the band to
// 0 and enabled to true.
void resetPostPanel() {
    PostPanelControls& c = postPanel();
    c = PostPanelControls{};
}

wl::WindowHandle postPanelWindow() {
    const PostPanelControls& c = postPanel();
    // The window can already be gone while the panel object is still held, so the handle is
    // checked before it is given out.
    return c.panel && wl::isWindow(c.panel->window) ? c.panel->window : 0;
}

void showPostPanelForTab() {
    PostPanelControls& c = postPanel();
    if (!c.panel) return;
    const PostHost& h = postHost();
    // A missing highQualityPage counts as the ordinary page, but a missing leftTab keeps the panel
    // hidden.
    const bool shown = (!h.highQualityPage || !h.highQualityPage()) && h.leftTab && h.leftTab() == 1;
    if (wl::isWindowVisible(c.panel->window) != shown) c.panel->show(shown);
}

void openPostLensEffects() {
    PostPanelControls& c = postPanel();
    if (!c.panel) return;
    RolloutPanel& panel = *c.panel;
    for (std::size_t i = 0; i < panel.sections.size(); ++i) {
        // Found by title, so this string must match the one given to addSection in buildSections;
        // after a rename on one side the call would do nothing.
        if (panel.sections[i].title != "Lens effects") continue;
        if (!panel.sections[i].open) panel.toggleSection(i);
        // Laid out before top is read, so the scroll goes to the section's place with it open.
        panel.layout();
        panel.scrollTo(panel.sections[i].top);
        return;
    }
}

void layoutPostPanel(int, int H) {
    PostPanelControls& c = postPanel();
    if (!c.panel) return;
    // Leaves 105 above and 26 below: H = 800 gives a height of 669, ending at 774. Very low
    // windows keep 50, so H = 150 gives 50 rather than 19.
    c.panel->move(0, 105, 331, std::max(50, H - 131));
    showPostPanelForTab();
}

void setMixerBand(int band) {
    PostPanelControls& c = postPanel();
    // The band is stored even when there are no settings or rows yet, so the button text and a
    // later build can still use it.
    c.mixerBand = std::clamp(band, 0, 7);
    LightingSettings* s = lighting();
    if (!s || c.bandRows.size() != 3) return;
    // Each band owns three consecutive words (hue, saturation, luminance), the bands following one
    // another from mixRedHue. Band 2 with k = 1 gives offset 7, the saturation of Yellow.
    for (int k = 0; k < 3; ++k) setNumericRowTarget(c.bandRows[static_cast<std::size_t>(k)], &(*s)[lw::mixRedHue + 3 * c.mixerBand + k]);
}

void setPostPanelEnabled(bool enabled) {
    postPanel().enabled = enabled;
    refreshPostPanelLabels();
}

// Can be called at any time and as often as needed: it returns early without a panel or settings,
// and changes texts and enabled states only where they differ. Code that changes a setting from
// outside the rows relies on it to show the new state.
void refreshPostPanelLabels() {
    PostPanelControls& c = postPanel();
    const LightingSettings* s = lighting();
    if (!c.panel || !s) return;
    const PostHost& h = postHost();
    // This switch lives in the host, not in a settings word like the others; without the callable
    // it reads as off.
    const bool autoExposure = h.autoExposure && h.autoExposure();
    setWindowTextIfChanged(c.autoExposureButton,
                           autoExposure ? "[x] Auto exposure (Exposure = compensation)" : "[ ] Auto exposure");
    setWindowTextIfChanged(c.whiteBalanceButton, checkText(lighting::isOn((*s)[lw::whiteBalanceEnabled]), "White balance").c_str());
    setWindowTextIfChanged(c.filmicButton, checkText(lighting::isOn((*s)[lw::filmicEnabled]), "Filmic tonemap").c_str());
    setWindowTextIfChanged(c.bloomButton, checkText(lighting::isOn((*s)[lw::bloomEnabled]), "Bloom").c_str());
    setWindowTextIfChanged(c.glareButton, checkText(lighting::isOn((*s)[lw::glareEnabled]), "Glare").c_str());
    setWindowTextIfChanged(c.pickerButton, whiteBalancePicking() ? "Click a neutral area in the viewport (Esc cancels)..."
                                                                 : "Pick white balance from the viewport...");
    setWindowTextIfChanged(c.tonemapButton, tonemapButtonText(*s).c_str());
    // An empty path means no usable LUT. The same string decides the button text here and the
    // enabling of the LUT controls below, so the two cannot disagree.
    const std::string lut = render_output::lutFileForIndex((*s)[lw::lutPath]).string();
    setWindowTextIfChanged(c.loadLutButton, lut.empty() ? "Load LUT..." : ("LUT: " + fileNameOf(lut)).c_str());
    setWindowTextIfChanged(c.lookButton, lookButtonText(*s).c_str());
    setWindowTextIfChanged(c.lutInputButton, lutInputButtonText(*s).c_str());
    setWindowTextIfChanged(c.bloomModeButton, bloomModeButtonText(*s).c_str());
    setWindowTextIfChanged(c.glareModeButton, glareModeButtonText(*s).c_str());
    setWindowTextIfChanged(c.obstacleButton, obstacleButtonText(*s).c_str());
    setWindowTextIfChanged(c.bandButton, bandButtonText(c.mixerBand).c_str());
    setWindowTextIfChanged(c.channelButton, channelButtonText(curveChannel()).c_str());
    const std::string dirt = render_output::backplateFileForIndex((*s)[lw::lensDirtPath]).string();
    setWindowTextIfChanged(c.loadDirtButton, dirt.empty() ? "Load lens dirt image..." : ("Lens dirt: " + fileNameOf(dirt)).c_str());

    // Every control enabled, then the groups' rules; colour correction off disables all.
    std::unordered_map<wl::WindowHandle, bool> wanted;
    // Starting from true lets controls that no group mentions come back on when colour correction
    // is switched on again.
    for (const RolloutSection& section : c.panel->sections)
        for (const RolloutControl& control : section.controls) wanted[control.window] = true;
    const PostEnables e = postEnables(*s, !lut.empty(), !dirt.empty());
    // The last call for a handle wins, so the order below matters: the streak groups must come
    // after glareControls, which contains their rows too. With glare on in mode 1, the Streaks row
    // is set on by glareControls and then off by streakCountControls.
    auto set = [&](const std::vector<wl::WindowHandle>& group, bool on) {
        for (wl::WindowHandle w : group) wanted[w] = on;
    };
    set(c.bloomControls, e.bloom);
    set(c.glareControls, e.glare);
    set({c.whiteBalanceTemperatureRow, c.whiteBalanceTintRow}, e.whiteBalanceRows);
    set({c.tonemapButton}, e.tonemap);
    set({c.clearLutButton, c.lutInputButton}, e.lut);
    set(c.lutControls, e.lut);
    set(c.apertureControls, e.aperture);
    set(c.lensControls, e.lens);
    set(c.streakOnlyControls, e.streakOnly);
    set(c.streakCountControls, e.streakCount);
    set({c.clearDirtButton}, e.lensDirt);
    set(c.lensDirtControls, e.lensDirt);
    for (const auto& [w, on] : wanted) {
        // A null handle gets in when a group names a control that was not created, such as a
        // shared row the shell lacks.
        if (!w) continue;
        const bool target = on && c.enabled;
        // Windows already in the wanted state are left alone, which avoids needless repaints on
        // frequent refreshes.
        if (wl::isWindowEnabled(w) != target) {
            wl::enableWindow(w, target);
            wl::invalidateRect(w, nullptr, false);
        }
    }
    // These rows show values that may have changed behind them, through a reset or a new band,
    // without any change in enabled state; the loop above would not repaint them.
    for (const auto* group : {&c.lensEffectRows, &c.bandRows, &c.gradeRows})
        for (wl::WindowHandle w : *group) wl::invalidateRect(w, nullptr, false);
    if (c.gammaRow) wl::invalidateRect(c.gammaRow, nullptr, false);
    if (c.curveEditor && !curveDragActive()) wl::invalidateRect(c.curveEditor, nullptr, false);
}

}  // namespace post_panel
