// The editor's one refresh pass: every control's enabled state and text from the selected
// material, and the small predicates the commands and the painting share.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/os/utf8_text.h"
#include "ui/colour_picker.h"
#include "ui/materials/color_correction.h"
#include "ui/materials/material_editor_controls.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_refresh.h"
#include "ui/materials/material_writeback_state.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/viewer_materials.h"
#include "ui/owner_buttons.h"
#include "ui/rollout_panel.h"

namespace materials {

namespace {

Rgb rgbOf(const Vec3f& v) { return {v.x, v.y, v.z}; }

struct WaterPreset {
    const char* name;
    float windDirection, caustics;
    Rgb colour;
};
// The water type stored in an override is the index into this table, so the order must not change.
// Entry 0 only supplies a label; selectedWaterParameters takes values from entries 1 to 4.
constexpr WaterPreset kWaterPresets[5] = {
    {"Not water", 0, 0, {0, 0, 0}},
    {"Pool", 35, 1.8f, {0.02f, 0.12f, 0.2f}},
    {"Pond / lake", 20, 0.5f, {0.08f, 0.12f, 0.06f}},
    {"Fountain / reflecting pool", 0, 1.4f, {0.02f, 0.1f, 0.15f}},
    {"Sea / ocean", 30, 1.0f, {0.02f, 0.25f, 0.35f}},
};

constexpr const char* kArrow = "  \xE2\x96\xBE";

// Skips a null handle and a window already in the wanted state, so a refresh does not cause
// needless changes and redraws.
void enable(wl::WindowHandle w, bool on) {
    if (w && wl::isWindowEnabled(w) != on) wl::enableWindow(w, on);
}

// Sets a text only when it differs from the current one, read as the given number of UTF-16 units.
void setTextCompared(wl::WindowHandle w, const std::string& text, std::size_t buffer) {
    if (!w) return;
    // The current text is cut to buffer - 1 units before comparing: with a buffer of 160, 159
    // units are compared.
    if (utf8_text::cutUtf16(wl::getWindowText(w), buffer - 1) != text) wl::setWindowText(w, text);
}

// Tests whether a value is present, not what it is, so a tiling explicitly set to 1 still counts
// and keeps the reset button enabled.
bool overrideHasPlacement(const MaterialOverride& o) {
    return o.uvTilingU || o.uvTilingV || o.uvOffsetU || o.uvOffsetV || o.uvRotation;
}

}  // namespace

// A host without the lockedToHost callable counts as unlocked.
bool materialEditorLocked() {
    const MaterialEditorHost& h = materialEditorHost();
    return h.lockedToHost && h.lockedToHost();
}

// Layer 0 means no selection. With 12 scene materials, layers 1 to 12 are editable; a higher
// number must be a live layer or a material made in the viewer.
bool isSelectedMaterialEditable() {
    const MaterialEditorState& e = materialEditor();
    const std::uint32_t layer = e.selectedLayer;
    if (layer == 0) return false;
    return layer <= e.sceneMaterialCount || e.liveLayers.count(layer) != 0 || isViewerMaterialLayer(layer);
}

// Prefers the surface stored for the selected layer and falls back to currentSurface when there is
// none.
MaterialSurfaceInfo selectedSurfaceInfo() {
    const MaterialEditorState& e = materialEditor();
    const auto it = e.surfaces.find(e.selectedLayer);
    return it != e.surfaces.end() ? it->second : e.currentSurface;
}

// The order matters: a constant base colour rules out a map even if a map name is stored, and a
// live bitmap counts as a map without any name. An empty name counts as no map.
bool selectedMaterialHasMap() {
    const MaterialSurfaceInfo s = selectedSurfaceInfo();
    if (s.hasBaseColour) return false;
    if (s.fromLiveBitmap) return true;
    const MaterialEditorState& e = materialEditor();
    const auto it = e.mapNames.find(e.selectedLayer);
    return it != e.mapNames.end() && !it->second.empty();
}

// A water type in the override decides alone and the scene's water is not consulted. Pool
// therefore gives wind 35 and caustics 1.8 whatever the scene says, and Not water gives no preset
// values at all. The cast to unsigned turns a negative type into a large number, which the range
// test rejects too.
WaterParameters selectedWaterParameters(const MaterialOverride& o) {
    WaterParameters w;
    if (o.waterType) {
        const auto type = static_cast<std::uint32_t>(*o.waterType);
        if (type >= 1 && type <= 4) {
            w.water = true;
            w.windDirection = kWaterPresets[type].windDirection;
            w.caustics = kWaterPresets[type].caustics;
            w.colour = kWaterPresets[type].colour;
        }
        return w;
    }
    const MaterialSurfaceInfo s = selectedSurfaceInfo();
    w.water = s.water;
    w.windDirection = s.windDirection;
    w.caustics = s.caustics;
    w.colour = s.waterColour;
    return w;
}

// A type outside the table is not used as an index; the label then describes the scene's own
// state.
std::string waterTypeLabel(const MaterialOverride& o) {
    if (o.waterType && static_cast<std::uint32_t>(*o.waterType) < 5)
        return std::string("Water type: ") + kWaterPresets[static_cast<std::uint32_t>(*o.waterType)].name + kArrow;
    return std::string("Water type: ") + (selectedSurfaceInfo().water ? "water (from the scene)" : "not water (from the scene)") +
           kArrow;
}

// Packs the channels with red lowest, so pure red gives 0x0000FF. Each converted channel must lie
// in 0 to 1, since a byte above 255 would spill into the next channel.
std::uint32_t linearToSrgbColorRef(float r, float g, float b) {
    auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(linearToSrgb(v) * 255.0f)); };
    return byte(r) | (byte(g) << 8) | (byte(b) << 16);
}

std::optional<std::uint32_t> chooseMaterialColor(std::uint32_t initial) {
    // Static, so custom colours set up in the chooser are still there the next time it opens in
    // this session.
    static wl::Colour custom[16] = {};
    const MaterialEditorHost& h = materialEditorHost();
    ChooseColour cc;
    cc.hwndOwner = h.shellWindow ? h.shellWindow() : 0;
    cc.rgbResult = initial;
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    MaterialEditorState& e = materialEditor();
    // The flag is up exactly while the chooser runs, so other editor code can tell that a colour
    // choice is in progress. It is lowered before the result is looked at, so cancelling clears it
    // as well.
    e.colourChooserOpen = true;
    const bool chosen = themedChooseColor(&cc);
    e.colourChooserOpen = false;
    if (!chosen) return std::nullopt;
    // Keeps the three colour bytes only; a cancelled chooser gives nullopt, which differs from
    // choosing black.
    return cc.rgbResult & 0x00FFFFFFu;
}

std::string materialUsedByText() {
    if (!isSelectedMaterialEditable()) return {};
    const std::uint32_t n = selectedSurfaceInfo().instances;
    if (n == 1) return "Used by 1 object.";
    // A count of 0 falls through to the general sentence below, as it gives no number worth
    // showing.
    if (n > 1) return "Used by " + std::to_string(n) + " objects: edits change all of them (shared material).";
    return "Shared material: edits change every object using it.";
}

std::string materialHostApplyText() {
    const MaterialEditorState& e = materialEditor();
    std::string text = e.linked ? "Apply to " + writebackHostName() : std::string("Apply to the host (while Live Link is on)");
    // Pending changes come first: one gives (1 change), three give (3 changes), and the kept note
    // is then left out.
    const std::size_t n = countMaterialChangesToApply();
    if (n > 0) return text + "  (" + std::to_string(n) + (n == 1 ? " change)" : " changes)");
    if (!e.linked || materialEditorLocked() || !isSelectedMaterialEditable()) return text;
    // A change the host kept stays here; the button says so.
    const auto kept = e.hostSync.kept.find(e.selectedLayer);
    const MaterialSurfaceInfo* s = surfaceInfoForLayer(e.selectedLayer);
    const MaterialOverride o = currentMaterialOverride();
    if (kept != e.hostSync.kept.end() && s && o.isEdited() &&
        (MaterialEditValues::changedBits(mergeMaterialEditValues(&o, *s), mergeMaterialEditValues(nullptr, *s)) & kept->second))
        text += "  (kept: " + writebackHostName() + " could not take it, see below)";
    return text;
}

// The force argument is passed on as keep: true leaves the hue, saturation and value slots as they
// are and reloads the others. Slots are loaded before the windows are marked for redraw, so the
// rows draw the new values. Nothing happens before the header exists.
void refreshMaterialEditorPanel(bool force) {
    MaterialEditorPanel& p = materialEditorPanel();
    if (!p.header) return;
    loadMaterialEditorRows(force);
    const bool editable = isSelectedMaterialEditable(), locked = materialEditorLocked(), readOnly = locked || !editable;
    const MaterialSurfaceInfo s = selectedSurfaceInfo();
    const bool known = s.known, hasMap = selectedMaterialHasMap(), linked = materialEditor().linked;
    const MaterialOverride o = currentMaterialOverride();
    const bool usesColour = o.baseColor.has_value();
    const MaterialEditorHost& h = materialEditorHost();
    const bool picking = h.activeTool && h.activeTool() == 2;

    enable(p.pick, !locked);
    setWindowTextIfChanged(p.pick, picking ? "Picking: click a surface (Shift: keep picking, Esc: stop)"
                                           : "Pick a material in the viewport");
    // A mapped material takes its colour from the map, so the base colour rows open only when
    // there is no map or an override colour replaces it.
    const bool baseRows = !readOnly && (!hasMap || usesColour);
    for (wl::WindowHandle w : {p.baseColour, editorRowWindow(EditorRow::hue), editorRowWindow(EditorRow::saturation),
                               editorRowWindow(EditorRow::value)})
        enable(w, baseRows);
    std::string mapLine;
    if (!editable) {
        mapLine = "Pick a surface or choose a material in the list.";
    } else if (hasMap) {
        const auto it = materialEditor().mapNames.find(materialEditor().selectedLayer);
        std::string file = it != materialEditor().mapNames.end() ? it->second : std::string();
        // Cuts at the last slash of either kind, so maps/wood/oak.png is shown as oak.png. A path
        // without a slash is kept whole.
        if (const std::size_t slash = file.find_last_of("/\\"); slash != std::string::npos) file = file.substr(slash + 1);
        mapLine = "Map: " + (file.empty() ? std::string("bitmap") : file) + " (adjust it below)";
    } else {
        mapLine = "Base color: constant color";
    }
    setWindowTextIfChanged(p.mapLine, mapLine.c_str());
    enable(p.useColour, !readOnly && hasMap);
    setWindowTextIfChanged(p.useColour, hasMap && usesColour ? "[x] Use color instead of the map" : "[ ] Use color instead of the map");
    for (wl::WindowHandle w : {p.colourMultiplier, editorRowWindow(EditorRow::roughness), editorRowWindow(EditorRow::glossiness)})
        enable(w, !readOnly);
    for (wl::WindowHandle w : {p.invert, p.tintColour, editorRowWindow(EditorRow::brightness), editorRowWindow(EditorRow::contrast),
                               editorRowWindow(EditorRow::gamma), editorRowWindow(EditorRow::hueShift),
                               editorRowWindow(EditorRow::ccSaturation), editorRowWindow(EditorRow::tintStrength)})
        enable(w, !readOnly);
    // An override's correction replaces the scene's as a whole, so its invert flag counts even
    // when it is false.
    const bool inverted = o.baseCC ? o.baseCC->invert : s.colourCorrection.invert;
    setWindowTextIfChanged(p.invert, inverted ? "[x] Invert" : "[ ] Invert");
    // Reset is also offered without an override when the scene itself carries a correction that is
    // not neutral.
    enable(p.resetCorrection, !readOnly && (o.baseCC.has_value() || !isNeutralColorCorrection(s.colourCorrection)));
    for (EditorRow r : {EditorRow::tilingU, EditorRow::tilingV, EditorRow::offsetU, EditorRow::offsetV, EditorRow::rotation})
        enable(editorRowWindow(r), !readOnly && known);
    enable(p.resetPlacement, !readOnly && overrideHasPlacement(o));
    enable(p.reflectionColour, !readOnly && known && s.sourceReflection);
    enable(editorRowWindow(EditorRow::metalness), !readOnly && known && s.metalEditable);
    enable(editorRowWindow(EditorRow::ior), !readOnly && known);
    enable(p.refractionColour, !readOnly && known && s.glass);
    // While linked, this row and the coat rows open even for a surface that is not known, since
    // their values can come from the host's answer instead.
    enable(editorRowWindow(EditorRow::refractionGlossiness), !readOnly && (linked || (known && s.glass)));
    enable(editorRowWindow(EditorRow::bump), !readOnly && known);
    enable(editorRowWindow(EditorRow::opacity), !readOnly && known && s.opacityEditable);
    enable(p.emissionColour, !readOnly && known && s.emissive);
    enable(editorRowWindow(EditorRow::intensity), !readOnly && known && s.emissive);
    for (EditorRow r : {EditorRow::coatAmount, EditorRow::coatGlossiness}) enable(editorRowWindow(r), !readOnly && (linked || known));
    enable(p.waterType, !readOnly && known && (s.glass || s.water));
    setTextCompared(p.waterType, readOnly ? std::string("Water type") + kArrow : waterTypeLabel(o), 512);
    // Uses the override's water type before the scene's, so choosing Pool for a glass surface
    // opens the water rows on the next refresh, and choosing Not water closes them.
    const bool water = !readOnly && known && selectedWaterParameters(o).water;
    for (EditorRow r : {EditorRow::waveStrength, EditorRow::waveSpeed, EditorRow::waveSize, EditorRow::windDirection,
                        EditorRow::clarity, EditorRow::caustics})
        enable(editorRowWindow(r), water);
    enable(p.waterColour, water);
    enable(p.resetMaterial, !readOnly);
    enable(p.applyMaterial, !readOnly);
    // Saving does not alter the material, so it needs an editable selection but stays available
    // while the host lock is on.
    enable(p.saveMaterial, editable);

    // While linked a press with nothing to apply says so; the accent shows the changes.
    setTextCompared(p.hostApply, materialHostApplyText(), 160);
    enable(p.hostApply, linked && !locked);
    setWindowTextIfChanged(p.writeBackLine, materialWriteback().line.c_str());
    setWindowTextIfChanged(p.usedBy, materialUsedByText().c_str());
    wl::invalidateRect(p.panel ? p.panel->window : 0, nullptr, false);
    // The slots were written directly, without going through the rows' windows, so every control
    // under the panel is marked for redraw.
    for (wl::WindowHandle w : wl::descendantWindows(p.panel ? p.panel->window : 0)) wl::invalidateRect(w, nullptr, false);
}

// Values come from the override first, then from the surface, the host's answer or a neutral
// default. With keep set, the three base colour slots are not recomputed, so what the user set
// there is not shifted by a trip through the stored colour.
void loadMaterialEditorRows(bool keep) {
    const MaterialOverride o = currentMaterialOverride();
    const MaterialSurfaceInfo s = selectedSurfaceInfo();
    if (!keep) {
        const Rgb c = o.baseColor ? rgbOf(*o.baseColor) : s.baseColour;
        const float r = linearToSrgb(c[0]), g = linearToSrgb(c[1]), b = linearToSrgb(c[2]);
        const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
        editorSlot(EditorRow::value) = 100 * hi;
        // Black would divide by zero, so its saturation is set to 0.
        editorSlot(EditorRow::saturation) = hi > 0 ? 100 * (hi - lo) / hi : 0;
        // A grey has no hue, so the slot keeps its last value instead of jumping to 0.
        if (hi - lo > 0.000001f) {
            const float d = hi - lo;
            float h;
            if (hi == r) {
                h = (g - b) / d;
                // Wraps a negative sector into 0 to 6. For sRGB (1, 0, 0.5), h is -0.5, becomes
                // 5.5 and gives a hue of 330; (1, 0.5, 0) gives 0.5 and a hue of 30.
                h -= 6.0f * std::floor(h / 6.0f);
            } else if (hi == g) {
                h = (b - r) / d + 2;
            } else {
                h = (r - g) / d + 4;
            }
            editorSlot(EditorRow::hue) = 60 * h;
        }
    }
    const MaterialColorCorrection cc = selectedColorCorrection();
    editorSlot(EditorRow::brightness) = cc.brightness;
    editorSlot(EditorRow::contrast) = cc.contrast;
    editorSlot(EditorRow::gamma) = cc.gamma;
    editorSlot(EditorRow::hueShift) = cc.hue;
    editorSlot(EditorRow::ccSaturation) = cc.saturation;
    editorSlot(EditorRow::tintStrength) = cc.tintStrength;
    const float roughness = o.overrideRoughness ? o.roughness : s.roughness;
    editorSlot(EditorRow::roughness) = roughness;
    // Glossiness is not stored separately here but derived, so the two rows stay in step:
    // roughness 0.3 shows glossiness 0.7.
    editorSlot(EditorRow::glossiness) = 1 - roughness;
    // The scene knows only metal or not, so without an edit the row shows 1 or 0. Opacity below
    // follows the same pattern, with 0 for a cutout surface and 1 for any other.
    editorSlot(EditorRow::metalness) = o.metalness ? *o.metalness : s.metal ? 1.0f : 0.0f;
    editorSlot(EditorRow::ior) = o.ior ? *o.ior : s.ior;
    editorSlot(EditorRow::bump) = o.normalStrength;
    editorSlot(EditorRow::opacity) = o.opacity ? *o.opacity : s.cutout ? 0.0f : 1.0f;
    editorSlot(EditorRow::intensity) = selectedEmissionColor(o).intensity;
    // Values the scene does not carry show what the host last said it holds.
    const auto& hostInfo = materialEditor().hostInfo;
    const auto answered = hostInfo.find(materialEditor().selectedLayer);
    const HostMaterialInfo* host = answered == hostInfo.end() ? nullptr : &answered->second;
    editorSlot(EditorRow::refractionGlossiness) = o.refractionGlossiness.value_or(hostMaterialValue(host, "refractionGlossiness", 1.0f));
    editorSlot(EditorRow::coatAmount) = o.coatAmount.value_or(hostMaterialValue(host, "coatAmount", 0.0f));
    editorSlot(EditorRow::coatGlossiness) = o.coatGlossiness.value_or(hostMaterialValue(host, "coatGlossiness", 1.0f));
    const WaterParameters w = selectedWaterParameters(o);
    editorSlot(EditorRow::waveStrength) = o.waveStrength.value_or(1.0f);
    editorSlot(EditorRow::waveSpeed) = o.waveSpeed.value_or(1.0f);
    editorSlot(EditorRow::waveSize) = o.waveSize.value_or(1.0f);
    editorSlot(EditorRow::clarity) = o.waterClarity.value_or(1.0f);
    // Wind and caustics fall back to the preset or scene values, so Pool without further edits
    // shows 35 and 1.8. The four rows above are multipliers and fall back to 1.
    editorSlot(EditorRow::windDirection) = o.windDirection.value_or(w.windDirection);
    editorSlot(EditorRow::caustics) = o.caustics.value_or(w.caustics);
    editorSlot(EditorRow::tilingU) = o.uvTilingU.value_or(1.0f);
    editorSlot(EditorRow::tilingV) = o.uvTilingV.value_or(1.0f);
    editorSlot(EditorRow::offsetU) = o.uvOffsetU.value_or(0.0f);
    editorSlot(EditorRow::offsetV) = o.uvOffsetV.value_or(0.0f);
    editorSlot(EditorRow::rotation) = o.uvRotation.value_or(0.0f);
}

void refreshMaterialEditor() { refreshMaterialEditorControls(false); }

// The pick handle is 0 until the panel is built and again after it is destroyed, so it serves as
// the test for an open editor.
void refreshMaterialEditorIfOpen() {
    if (materialEditorPanel().pick) refreshMaterialEditorControls(false);
}

}  // namespace materials
