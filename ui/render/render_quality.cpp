/*
 * Builds the quality and caustics rows of the settings panel and the bar's quality button, and
 * carries out their commands. A preset travels from a command id through applyQualityPreset into
 * five lighting words, and currentQualityPreset compares those words with the table to find the
 * name to show. Editing one word of a preset by hand therefore turns the shown name into Custom at
 * the next refresh. The control handles sit in one static record that the build functions fill,
 * the refresh functions read and forgetRenderQualityControls empties.
 */
#include "ui/render/render_quality.h"

#include <cmath>
#include <vector>

#include "app/records/render_choices.h"
#include "platform/wl/window_manager.h"
#include "renderer/passes/caustic_state.h"
#include "ui/owner_buttons.h"
#include "ui/render/render_settings_host.h"
#include "ui/render/settings_panel_rows.h"

namespace render_settings {

namespace lw = lighting::word;

namespace {

// The five numbers after the name follow the order of kWords and end with the clamp, where 0 means
// no limit, as in Ultra. The trailing sample count starts at 0 and is filled in by
// qualityPresetRow.
constexpr QualityPreset kPresets[4] = {
    {"Low", 2, 1, 1, 2, 20, 0},
    {"Medium", 3, 2, 2, 4, 50, 0},
    {"High", 6, 2, 2, 8, 200, 0},
    {"Ultra", 8, 4, 4, 8, 0, 0},
};
// Must keep the order of the array in presetValue, because index i picks the word here and its
// value there: i = 4 is the clamp in both.
constexpr int kWords[5] = {lw::pathDepth, lw::diffuseBounces, lw::reflectionBounces, lw::refractionBounces,
                           lw::maxSecondaryIntensity};

// A handle of 0 means there is no such control. qualityRows holds only rows that were really
// created.
struct Controls {
    std::vector<wl::WindowHandle> qualityRows;
    wl::WindowHandle presetButton = 0, causticsToggle = 0, causticsQuality = 0, barButton = 0;
};
Controls& controls() {
    static Controls c;
    return c;
}

// The index is not checked, so callers keep it within 0 to 4.
float presetValue(const QualityPreset& p, int i) {
    const float values[5] = {p.pathDepth, p.diffuseBounces, p.reflectionBounces, p.refractionBounces, p.maxSecondaryIntensity};
    return values[i];
}

// Drops the fraction, so 50.0f prints as "50" and not as the "50.000000" that std::to_string gives
// for a float.
std::string whole(float value) { return std::to_string(static_cast<long long>(value)); }

}  // namespace

// The static rows are copied from the table once and their sample counts renewed on each call, so
// the returned pointer stays valid for the whole run and is not owned by the caller. A level that
// is not found leaves the row's earlier count in place, at first 0.
const QualityPreset* qualityPresetRow(int preset) {
    if (preset < 1 || preset > 4) return nullptr;
    static QualityPreset rows[4] = {kPresets[0], kPresets[1], kPresets[2], kPresets[3]};
    // The final sample counts are those of the final-render levels of the same index.
    for (int i = 0; i < 4; ++i)
        if (const QualityLevel* level = qualityLevel(i + 1)) rows[i].finalSamples = level->maxSamples;
    return &rows[preset - 1];
}

std::string qualityPresetName(int preset) {
    const QualityPreset* row = qualityPresetRow(preset);
    return row ? row->name : "Custom";
}

// Exact float comparison works here because applyQualityPreset writes the very same small whole
// numbers. Words of 3, 2, 2, 4 and 50 give 2 (Medium); with the clamp moved to 60 no row matches
// and the answer is 0.
int currentQualityPreset(const LightingSettings& s) {
    for (int preset = 1; preset <= 4; ++preset) {
        const QualityPreset& row = *qualityPresetRow(preset);
        bool same = true;
        for (int i = 0; i < 5 && same; ++i) same = s.words[static_cast<std::size_t>(kWords[i])] == presetValue(row, i);
        if (same) return preset;
    }
    return 0;
}

// Wraps without a special case: 0 gives 1, 2 gives 3, and 4 % 4 + 1 gives 1 again.
int nextQualityPreset(int current) { return current % 4 + 1; }

// An empty answer means the preset was rejected and no word was written; applyPresetFromCommand
// relies on that.
std::string applyQualityPreset(LightingSettings& s, int preset) {
    const QualityPreset* row = qualityPresetRow(preset);
    if (!row) return {};
    for (int i = 0; i < 5; ++i) s[kWords[i]] = presetValue(*row, i);
    return "Quality preset " + std::string(row->name) + ": total " + whole(row->pathDepth) + ", GI " +
           whole(row->diffuseBounces) + ", reflection " + whole(row->reflectionBounces) + ", refraction " +
           whole(row->refractionBounces) + " bounces, clamp " +
           (row->maxSecondaryIntensity > 0 ? whole(row->maxSecondaryIntensity) : std::string("off")) +
           ", final: noise threshold, up to " + std::to_string(row->finalSamples) + " samples.";
}

std::string causticsToggleText(const CausticsSettings& c) {
    return checkText(c.enabled, "Caustics (glass, water, mirrors, metal)");
}

// Out-of-range values get the nearest name, so -1 reads Low and 5 reads High, in line with the
// clamping in causticsCommand.
std::string causticsQualityText(const CausticsSettings& c) {
    return std::string("Caustics quality: ") + (c.quality <= 0 ? "Low" : c.quality == 1 ? "Medium" : "High");
}

// Old row handles are dropped before anything else, so an early return cannot leave handles of a
// previous build behind. Without lighting settings only the preset button is made, since the
// numeric rows need an address to edit.
void buildRenderQualitySection() {
    Controls& c = controls();
    c.qualityRows.clear();
    PanelSections& p = panelSections();
    if (!p.panel) return;
    p.quality = p.panel->addSection("Render quality", true);
    c.presetButton = addButtonRow(p.quality, 1700, "Quality preset: Custom");
    LightingSettings* s = lighting();
    if (!s) return;
    struct RowSpec {
        const char* label;
        const char* unit;
        int word;
        float max, step;
        bool integral;
    };
    // Total path depth has no row here, although it is one of the five words that decide the
    // preset.
    static const RowSpec rows[4] = {{"GI bounces", " (0 = direct light only)", lw::diffuseBounces, 8, 1, true},
                                    {"Reflection bounces", " (0 = none)", lw::reflectionBounces, 8, 1, true},
                                    {"Refraction bounces", " (0 = none)", lw::refractionBounces, 8, 1, true},
                                    {"Clamp bright indirect light", " (0 = off)", lw::maxSecondaryIntensity, 100000, 10, false}};
    // Each row gets the address of the live word rather than a copy of its value. A row that could
    // not be created is skipped.
    for (const RowSpec& r : rows)
        if (wl::WindowHandle row = addNumericRow(p.quality, r.label, r.unit, &(*s)[r.word], 0, r.max, r.step, r.integral, 32))
            c.qualityRows.push_back(row);
    // Index 3 is the clamp row only when all four rows exist; after a skipped row the indices
    // would shift.
    if (c.qualityRows.size() == 4)
        setTooltip(c.qualityRows[3],
                   "Limits the brightness of light that has bounced at least once (V-Ray: Max ray intensity). Removes bright "
                   "speckles (fireflies); too low darkens bright reflections. 0 = no limit.");
}

void buildCausticsSection() {
    Controls& c = controls();
    PanelSections& p = panelSections();
    if (!p.panel) return;
    p.caustics = p.panel->addSection("Caustics", true);
    c.causticsToggle = addButtonRow(p.caustics, 5780, causticsToggleText(causticsSettings()),
                                    "Light focused through glass and water and reflected by mirrors and metal onto other "
                                    "surfaces, from the sun and the scene's lights. Off by default; slower to converge when on.");
    c.causticsQuality = addButtonRow(p.caustics, 5781, causticsQualityText(causticsSettings()),
                                     "Photons per frame: Low 131 072, Medium 262 144, High 524 288. Higher is sharper and less "
                                     "noisy, and costs more per frame.");
}

void createQualityBarButton() {
    controls().barButton = createChildControl("BUTTON", "Quality: Custom \xE2\x96\xBE", 0, 0, 75, 112, 25, 867);
}

// Forgets the handle once its window is gone, so callers get either an existing button or 0.
wl::WindowHandle qualityBarButton() {
    Controls& c = controls();
    if (!exists(c.barButton)) c.barButton = 0;
    return c.barButton;
}

// The qualityPreset word is only an output here: it is derived again from the five words and never
// read back to choose a preset. The numeric rows are repainted too, because a preset changes their
// words behind them.
void refreshQualityPresetRow() {
    LightingSettings* s = lighting();
    if (!s) return;
    const int preset = currentQualityPreset(*s);
    (*s)[lw::qualityPreset] = static_cast<float>(preset);
    Controls& c = controls();
    if (exists(c.presetButton)) wl::setWindowText(c.presetButton, "Quality preset: " + qualityPresetName(preset));
    for (wl::WindowHandle row : c.qualityRows)
        if (exists(row)) wl::invalidateRect(row, nullptr, false);
}

void refreshQualityBarButton() {
    const LightingSettings* s = lighting();
    const int preset = s ? currentQualityPreset(*s) : 0;
    setText(controls().barButton, "Quality: " + qualityPresetName(preset) + " \xE2\x96\xBE");
}

void refreshCausticsRows() {
    Controls& c = controls();
    setText(c.causticsToggle, causticsToggleText(causticsSettings()));
    setText(c.causticsQuality, causticsQualityText(causticsSettings()));
}

namespace {

// The row can be dereferenced for its sample count because an empty message has already ruled out
// presets outside 1 to 4. While a render is busy the queue's Samples text is left as it is.
void applyPresetFromCommand(int preset) {
    LightingSettings* s = lighting();
    if (!s) return;
    const std::string message = applyQualityPreset(*s, preset);
    if (message.empty()) return;
    const Host& h = host();
    const wl::WindowHandle samples = h.queueSamplesField ? h.queueSamplesField() : 0;
    if (exists(samples) && !renderBusy())
        wl::setWindowText(samples, std::to_string(qualityPresetRow(preset)->finalSamples));
    setStatus(message);
}

void showQualityBarMenu() {
    const LightingSettings* s = lighting();
    const int preset = s ? currentQualityPreset(*s) : 0;
    std::vector<MenuItem> items;
    // Ids 868 to 871 stand for presets 1 to 4, and qualityCommand turns them back by subtracting
    // 867.
    for (int i = 1; i <= 4; ++i) items.push_back({867 + i, qualityPresetName(i), preset == i});
    items.push_back({0, "Custom (Render settings tab)", preset == 0, true});
    runCommandMenu(controls().barButton, items);
}

// Answers 1 even when a busy render blocks the change, so the command still counts as handled.
// Changes are made on a copy and take effect through setCausticsSettings.
int causticsCommand(int id) {
    if (renderBusy()) return 1;
    CausticsSettings next = causticsSettings();
    if (id == 5780) {
        next.enabled = !next.enabled;
        setCausticsSettings(next);
        setStatus(next.enabled ? "Caustics on: glass, water, mirrors and smooth metal focus the sun and the lights. Materials "
                                 "can opt out in 3ds Max / Blender (docs: Caustics)."
                               : "Caustics off.");
        return 1;
    }
    // Brings the stored quality into 0 to 2, so that the preselected entry exists: 5 becomes 2,
    // High.
    const int current = next.quality < 0 ? 0 : next.quality > 2 ? 2 : next.quality;
    const int chosen = showPopupChoices(shellWindow(), controls().causticsQuality, {"Low", "Medium", "High"}, current, 0);
    // A negative choice means nothing was picked, so the settings and the status text stay
    // untouched.
    if (chosen < 0) return 1;
    next.quality = chosen;
    setCausticsSettings(next);
    static const char* names[3] = {"Low", "Medium", "High"};
    setStatus(std::string("Caustics quality ") + names[chosen] + ".");
    return 1;
}

}  // namespace

int qualityCommand(int id) {
    if (id == 1700) {
        const LightingSettings* s = lighting();
        applyPresetFromCommand(nextQualityPreset(s ? currentQualityPreset(*s) : 0));
        return 1;
    }
    if (id == 867) {
        if (!renderBusy()) showQualityBarMenu();
        return 1;
    }
    if (id >= 868 && id <= 871) {
        if (!renderBusy()) applyPresetFromCommand(id - 867);
        return 1;
    }
    if (id == 5780 || id == 5781) return causticsCommand(id);
    return 0;
}

// Only the handles are dropped; no window is destroyed here.
void forgetRenderQualityControls() { controls() = Controls{}; }

}  // namespace render_settings
