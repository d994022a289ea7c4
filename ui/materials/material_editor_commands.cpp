// The editor's commands, its colour rows and its numeric rows: what each one writes into the
// selected material's override, and how the rows are loaded from the selection.
#include <algorithm>
#include <cmath>
#include <string>

#include "app/process/log_stream.h"
#include "ui/materials/color_correction.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_writeback.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_issues_block.h"
#include "ui/materials/material_save.h"
#include "ui/owner_buttons.h"
#include "ui/rollout_panel.h"

namespace materials {

namespace {

Vec3f vec(const Rgb& c) { return {c[0], c[1], c[2]}; }
Rgb rgbOf(const Vec3f& v) { return {v.x, v.y, v.z}; }

void materialEditorCommandsStatus(const std::string& text) {
    if (materialEditorHost().setStatus) materialEditorHost().setStatus(text);
}

// Common ending of the commands: the scene list and the controls are refreshed even when the
// command was refused or cancelled. The 1 tells the caller that the command was handled.
int finish() {
    refreshSceneMaterialList();
    refreshMaterialEditorControls(false);
    return 1;
}

void store(const MaterialOverride& o) { storeMaterialOverride(o, false); }

// For commands that are complete in one call: gestureContinues is left false, so the next edit is
// not taken as part of this one.
void storeAndEndGesture(const MaterialOverride& o) {
    store(o);
    materialEditor().gestureContinues = false;
}

// Starting point for changing a single correction member. An override replaces the whole
// correction, so starting from an empty one would lose the rest: with a reported brightness of 10,
// editing only the gamma must still store that 10.
MaterialColorCorrection correctionToEdit(const MaterialOverride& o) {
    if (o.baseCC) return *o.baseCC;
    return selectedSurfaceInfo().colourCorrection;
}

// (v / 1000, v / 2000, v / 4000), each channel within 0..1 as the project file holds it.
Vec3f commandColour(int v) {
    // 500 gives (0.5, 0.25, 0.125) and 1000 gives (1, 0.5, 0.25). Negative input ends as black,
    // and 4000 or more as white.
    return {std::clamp(v / 1000.0f, 0.0f, 1.0f), std::clamp(v / 2000.0f, 0.0f, 1.0f), std::clamp(v / 4000.0f, 0.0f, 1.0f)};
}

// Order matters: the menu puts one entry in front of these, so "Pool" has index 1, and indexes 1
// to 4 are cast directly to MaterialWaterType. "Not water" has to stay last, as it is handled by
// position.
const char* const kWaterItems[] = {"Pool", "Pond / lake", "Fountain / reflecting pool", "Sea / ocean", "Not water"};

// Offers the prepared state, four water types and "Not water", and turns the choice into an
// override plus an entry in the notWater set. The set is needed because "Not water" on a surface
// that is not water anyway stores no override, and could otherwise not be told from "As prepared".
int waterMenu() {
    MaterialEditorState& e = materialEditor();
    MaterialOverride o = currentMaterialOverride();
    const MaterialSurfaceInfo s = selectedSurfaceInfo();
    std::vector<std::string> items{std::string("As prepared (") + (s.water ? "water" : "not water") + ")"};
    for (const char* item : kWaterItems) items.emplace_back(item);
    const int last = static_cast<int>(items.size()) - 1;
    int marked = 0;
    // A stored type wins. Type 0 marks the last entry instead of index 0, which stands for having
    // no override.
    if (o.waterType) {
        const int type = static_cast<int>(*o.waterType);
        marked = type == 0 ? last : type;
    } else if (e.notWater.count(e.selectedLayer) != 0 && !s.water) {
        marked = last;
    }
    log_stream::Line("MATERIAL WATER MENU").field("current", marked).write();
    const MaterialEditorHost& h = materialEditorHost();
    const int chosen = showPopupMenuUnderButton(h.shellWindow ? h.shellWindow() : 0, materialEditorPanel().waterType, items,
                                                marked, 0);
    // An index outside the menu changes nothing: neither the override nor the notWater set is
    // touched.
    if (chosen < 0 || chosen > last) return finish();
    if (chosen == 0) {
        o.waterType.reset();
        e.notWater.erase(e.selectedLayer);
    } else if (chosen < last) {
        o.waterType = static_cast<MaterialWaterType>(chosen);
        e.notWater.erase(e.selectedLayer);
    } else {
        // A surface reported as water needs an explicit None to override that. For another surface
        // the override is removed and only the notWater entry below records the choice.
        if (s.water)
            o.waterType = MaterialWaterType::None;
        else
            o.waterType.reset();
        e.notWater.insert(e.selectedLayer);
    }
    store(o);
    log_stream::Line("MATERIAL WATER TYPE")
        .field("layer", e.selectedLayer)
        .field("type", o.waterType ? static_cast<int>(*o.waterType) : -1)
        .write();
    return finish();
}

int resetCorrection(MaterialOverride o) {
    const MaterialColorCorrection host = selectedSurfaceInfo().colourCorrection;
    const bool hostNeutral = isNeutralColorCorrection(host);
    // With a neutral reported correction, the override is simply dropped. Otherwise the result
    // alternates: with a reported gamma of 2.2 and an edited 1.5, the first reset drops the edit
    // and returns to 2.2, the next stores a default correction over the reported one, and a third
    // drops that again.
    if ((o.baseCC && !(*o.baseCC == host) && !hostNeutral) || hostNeutral) {
        o.baseCC.reset();
    } else {
        o.baseCC = MaterialColorCorrection{};
    }
    store(o);
    return finish();
}

int emissionCommand(int id, int v) {
    const MaterialEditorState& e = materialEditor();
    const MaterialSurfaceInfo s = selectedSurfaceInfo();
    const int editableFlag = s.known && s.emissive ? 1 : 0;
    log_stream::Line("MATERIAL EMISSION QA").field("layer", e.selectedLayer).field("editable", editableFlag).field("value", v).write();
    // Only a known, emissive surface takes these commands; the refusal returns 2 and skips the
    // refresh that finish() would do.
    if (!editableFlag) return 2;
    MaterialOverride o = currentMaterialOverride();
    // The intensity arrives in hundredths, so 250 becomes 2.5, and the clamp holds it within 0 to
    // 10000.
    if (id == 7012)
        o.emissionIntensity = std::clamp(v / 100.0f, 0.0f, 10000.0f);
    else
        o.emission = commandColour(v);
    storeAndEndGesture(o);
    return finish();
}

void dumpLines() {
    const MaterialEditorState& e = materialEditor();
    const MaterialOverride o = currentMaterialOverride();
    const MaterialSurfaceInfo s = selectedSurfaceInfo();
    // In these lines -1 stands for a value without an override, so a roughness of -1 means that
    // the material's own one is in use. Nothing is stored or refreshed here.
    log_stream::Line("MATERIAL EDIT DUMP")
        .field("layer", e.selectedLayer)
        .field("overrides", e.overrides.size())
        .field("edited", o.isEdited() ? 1 : 0)
        .field("roughness", o.overrideRoughness ? o.roughness : -1.0f)
        .field("color", o.baseColor ? 1 : 0)
        .field("cc", o.baseCC ? 1 : 0)
        .field("metal", o.metalness ? *o.metalness : -1.0f)
        .field("normal", o.normalStrength)
        .text("host_class", "")
        .field("synced", 0)
        .write();
    log_stream::Line("MATERIAL EMISSION DUMP")
        .field("layer", e.selectedLayer)
        .field("known", s.known ? 1 : 0)
        .field("emissive", s.emissive ? 1 : 0)
        .raw(" host=" + log_stream::formatDefault(s.emission[0]) + "," + log_stream::formatDefault(s.emission[1]) + "," +
             log_stream::formatDefault(s.emission[2]))
        .field("edit", o.emission ? 1 : 0)
        .field("intensity", o.emissionIntensity ? *o.emissionIntensity : -1.0f)
        .field("unapplied_mask", 0)
        .field("kept_mask", 0)
        .write();
    const MaterialEditorPanel& p = materialEditorPanel();
    log_stream::Line("MATERIAL APPLY")
        .field("linked", e.linked ? 1 : 0)
        .field("locked", materialEditorLocked() ? 1 : 0)
        .field("unapplied", countMaterialChangesToApply())
        .field("accent", applyButtonAccented(editor_id::hostApply) ? 1 : 0)
        .field("enabled", p.hostApply && wl::isWindowEnabled(p.hostApply) ? 1 : 0)
        .text("text", p.hostApply ? wl::getWindowText(p.hostApply) : std::string())
        .text("line", p.writeBackLine ? wl::getWindowText(p.writeBackLine) : std::string())
        .write();
}

}  // namespace

// Runs one command on the selected material; v matters only to the numbered commands, which take
// scaled integers. 0 means the id is not known here, 1 that the command ended through finish(),
// and 2 that it was handled without a refresh. The issues dialog returns its own result.
int materialEditorCommand(int id, int v) {
    MaterialEditorState& e = materialEditor();
    const bool editable = isSelectedMaterialEditable();
    switch (id) {
        case editor_id::colourMultiplier: {
            // Layer 0 means no selection. This command asks for nothing more, whereas most others
            // also require the material to be editable.
            if (e.selectedLayer == 0) return finish();
            MaterialOverride o = currentMaterialOverride();
            if (const auto chosen = chooseMaterialColor(o.tint)) {
                // The multiplier is kept as the colour reference the dialog returns, unlike the
                // row colours, which are converted to linear floats.
                o.tint = *chosen;
                store(o);
            }
            return finish();
        }
        case editor_id::resetMaterial: {
            const auto it = std::find_if(e.overrides.begin(), e.overrides.end(),
                                         [&](const MaterialOverride& o) { return o.layer == e.selectedLayer; });
            if (it != e.overrides.end()) {
                // The history entry is made before the erase, so that it still contains the
                // override being removed. As this path does not go through storeMaterialOverride,
                // it also posts the changed list itself. Without an override for the layer, no
                // history entry is made.
                pushMaterialEditHistory();
                e.overrides.erase(it);
                e.gestureContinues = false;
                if (materialEditorHost().postOverrides) materialEditorHost().postOverrides(e.overrides);
            }
            return finish();
        }
        case editor_id::saveMaterial:
            saveSelectedMaterialFile();
            return finish();
        case editor_id::applyMaterial:
            if (!editable || materialEditorLocked()) return finish();
            applyMaterialFileToSelection();
            return finish();
        case editor_id::pick: {
            const MaterialEditorHost& h = materialEditorHost();
            // Acts as a toggle: if tool 2 is already active, the command switches to 0. Without an
            // activeTool callback the state is unknown, and each call turns the picker on.
            const bool on = !(h.activeTool && h.activeTool() == 2);
            if (h.setActiveTool) h.setActiveTool(on ? 2 : 0);
            if (on)
                materialEditorCommandsStatus("Material picker: click a surface in the viewport to edit its material (Shift+click: keep picking, "
                       "Esc: stop).");
            if (h.focusViewport) h.focusViewport();
            log_stream::writeLine(std::string("MATERIAL PICKER ") + (on ? "on" : "off"));
            return finish();
        }
        case editor_id::baseColour: case editor_id::tintColour: case editor_id::reflectionColour:
        case editor_id::refractionColour: case editor_id::emissionColour: case editor_id::waterColour:
            chooseMaterialRowColor(id);
            return finish();
        case editor_id::useColour: {
            if (!editable) return finish();
            MaterialOverride o = currentMaterialOverride();
            // Toggles the colour override: an existing one is removed, otherwise the reported base
            // colour becomes the starting value.
            if (o.baseColor)
                o.baseColor.reset();
            else
                o.baseColor = vec(selectedSurfaceInfo().baseColour);
            store(o);
            return finish();
        }
        case editor_id::invert: {
            if (!editable) return finish();
            MaterialOverride o = currentMaterialOverride();
            MaterialColorCorrection cc = correctionToEdit(o);
            cc.invert = !cc.invert;
            o.baseCC = cc;
            store(o);
            return finish();
        }
        case editor_id::resetCorrection:
            if (!editable) return finish();
            return resetCorrection(currentMaterialOverride());
        case editor_id::waterType: {
            const MaterialSurfaceInfo s = selectedSurfaceInfo();
            // The water menu is open to glass as well as water, so a pane can be turned into
            // water; other surfaces and unknown ones are refused.
            if (!editable || materialEditorLocked() || !s.known || !(s.glass || s.water)) return finish();
            return waterMenu();
        }
        case 530:
            // The selection changes before finish(), so the refresh already shows the new layer.
            // Ending the gesture keeps a following edit separate from one made on the previous
            // layer.
            e.selectedLayer = static_cast<std::uint32_t>(v);
            requestMaterialLayerQuery(e.selectedLayer);
            e.gestureContinues = false;
            return finish();
        case 531: case 532: case 533: case 534: case 535: {
            if (!editable) return finish();
            MaterialOverride o = currentMaterialOverride();
            if (id == 531) {
                o.overrideRoughness = true;
                // Thousandths: 350 becomes 0.35, while 20 would be 0.02 and is raised to 0.04, the
                // lowest roughness the material file accepts.
                o.roughness = std::clamp(v / 1000.0f, 0.04f, 1.0f);
            } else if (id == 532) {
                o.baseColor = commandColour(v);
            } else if (id == 535) {
                o.metalness = std::clamp(v / 1000.0f, 0.0f, 1.0f);
            } else {
                MaterialColorCorrection cc = correctionToEdit(o);
                // Brightness is centred on 1000 in steps of a tenth: 1000 gives 0, 1250 gives 25,
                // and 0 gives -100. Gamma comes in hundredths, so 220 is 2.2.
                if (id == 533) cc.brightness = std::clamp((v - 1000) / 10.0f, -100.0f, 100.0f);
                else cc.gamma = std::clamp(v / 100.0f, 0.1f, 10.0f);
                o.baseCC = cc;
            }
            storeAndEndGesture(o);
            return finish();
        }
        case 536:
            dumpLines();
            return 2;
        case 537:
            if (materialEditorPanel().panel) materialEditorPanel().panel->dumpLayout("materials");
            return 2;
        case editor_id::hostApply:
            applyMaterialChanges();
            return finish();
        case editor_id::resetPlacement: {
            if (!editable) return finish();
            MaterialOverride o = currentMaterialOverride();
            // The five placement values are dropped together, just as the placement rows store or
            // drop them as a set.
            o.uvTilingU.reset(), o.uvTilingV.reset(), o.uvOffsetU.reset(), o.uvOffsetV.reset(), o.uvRotation.reset();
            storeAndEndGesture(o);
            return finish();
        }
        case 7012: case 7013:
            return emissionCommand(id, v);
        case kShowMaterialIssues:
            return showMaterialIssuesDialog(id);
        default:
            return 0;
    }
}

// The colour a row shows, in linear floats: the override if there is one, otherwise the reported
// or derived value. The multiplier is stored as a colour reference and is converted to match.
// Unknown ids give black.
Rgb materialRowColour(int id) {
    const MaterialOverride o = currentMaterialOverride();
    const MaterialSurfaceInfo s = selectedSurfaceInfo();
    switch (id) {
        case editor_id::baseColour: return o.baseColor ? rgbOf(*o.baseColor) : s.baseColour;
        case editor_id::tintColour: return rgbOf(selectedColorCorrection().tint);
        case editor_id::reflectionColour: return o.reflection ? rgbOf(*o.reflection) : s.reflection;
        case editor_id::refractionColour: return o.refraction ? rgbOf(*o.refraction) : s.transmission;
        case editor_id::emissionColour: return selectedEmissionColor(o).colour;
        case editor_id::waterColour: return o.waterColor ? rgbOf(*o.waterColor) : selectedWaterParameters(o).colour;
        case editor_id::colourMultiplier: return colorRefToLinear(o.tint);
        default: return {0, 0, 0};
    }
}

void chooseMaterialRowColor(int id) {
    if (!isSelectedMaterialEditable()) return;
    MaterialOverride o = currentMaterialOverride();
    Rgb initial = materialRowColour(id);
    // The dialog has to open on the same tint that the case below edits, so both take it from
    // correctionToEdit.
    if (id == editor_id::tintColour) initial = rgbOf(correctionToEdit(o).tint);
    // The dialog works with sRGB colour references and the override with linear values, hence a
    // conversion on the way in and another on the way out. Cancelling returns before anything is
    // stored.
    const auto chosen = chooseMaterialColor(linearToSrgbColorRef(initial[0], initial[1], initial[2]));
    if (!chosen) return;
    const Vec3f c = vec(colorRefToLinear(*chosen));
    switch (id) {
        case editor_id::baseColour: o.baseColor = c; break;
        case editor_id::tintColour: {
            MaterialColorCorrection cc = correctionToEdit(o);
            cc.tint = c;
            // A tint of strength 0 is raised to 50 along with the pick, so the chosen colour has
            // an effect; a strength already set, such as 20, is kept.
            if (cc.tintStrength == 0) cc.tintStrength = 50;
            o.baseCC = cc;
            break;
        }
        case editor_id::reflectionColour: o.reflection = c; break;
        case editor_id::refractionColour: o.refraction = c; break;
        case editor_id::waterColour: o.waterColor = c; break;
        case editor_id::emissionColour: o.emission = c; break;
        default: return;
    }
    store(o);
}

// Takes a changed numeric row into the override. The result tells whether the row belongs to this
// panel, not whether the edit was accepted: a refused edit also returns true, after the controls
// have been refreshed.
bool onMaterialEditorValueChanged(wl::WindowHandle row, bool dragging) {
    MaterialEditorPanel& p = materialEditorPanel();
    if (!p.header || !row) return false;
    const auto found = std::find(p.rows.begin(), p.rows.end(), row);
    if (found == p.rows.end()) return false;
    // The position in p.rows is used as the EditorRow value, so the rows must be kept in the order
    // of that enumeration.
    const auto which = static_cast<EditorRow>(found - p.rows.begin());
    if (!isSelectedMaterialEditable() || materialEditorLocked()) {
        refreshMaterialEditorControls(false);
        return true;
    }
    MaterialEditorState& e = materialEditor();
    e.editGesture = dragging;
    MaterialOverride o = currentMaterialOverride();
    const float v = editorSlot(which);
    bool hsv = false;
    switch (which) {
        // Hue, saturation and value make up one stored colour, so moving one row reads all three
        // slots.
        case EditorRow::hue: case EditorRow::saturation: case EditorRow::value:
            o.baseColor = vec(hsvToLinear(editorSlot(EditorRow::hue), editorSlot(EditorRow::saturation), editorSlot(EditorRow::value)));
            hsv = true;
            break;
        case EditorRow::roughness: o.overrideRoughness = true, o.roughness = std::clamp(v, 0.04f, 1.0f); break;
        // Glossiness is stored as inverted roughness: 0.7 becomes 0.3, and 1 becomes 0, which is
        // raised to 0.04.
        case EditorRow::glossiness: o.overrideRoughness = true, o.roughness = std::clamp(1.0f - v, 0.04f, 1.0f); break;
        case EditorRow::metalness: o.metalness = v; break;
        case EditorRow::ior: o.ior = v; break;
        case EditorRow::refractionGlossiness: o.refractionGlossiness = v; break;
        case EditorRow::bump: o.normalStrength = v; break;
        case EditorRow::opacity: o.opacity = v; break;
        case EditorRow::intensity: o.emissionIntensity = v; break;
        case EditorRow::coatAmount: o.coatAmount = v; break;
        case EditorRow::coatGlossiness: o.coatGlossiness = v; break;
        case EditorRow::waveStrength: o.waveStrength = v; break;
        case EditorRow::waveSpeed: o.waveSpeed = v; break;
        case EditorRow::windDirection: o.windDirection = v; break;
        case EditorRow::caustics: o.caustics = v; break;
        case EditorRow::waveSize: o.waveSize = std::clamp(v, 0.001f, 1000.0f); break;
        case EditorRow::clarity: o.waterClarity = std::clamp(v, 0.001f, 1000.0f); break;
        case EditorRow::tilingU: case EditorRow::tilingV: case EditorRow::offsetU: case EditorRow::offsetV:
        case EditorRow::rotation: {
            const float tu = std::clamp(editorSlot(EditorRow::tilingU), 0.001f, 1000.0f);
            const float tv = std::clamp(editorSlot(EditorRow::tilingV), 0.001f, 1000.0f);
            const float ou = std::clamp(editorSlot(EditorRow::offsetU), -1000.0f, 1000.0f);
            const float ov = std::clamp(editorSlot(EditorRow::offsetV), -1000.0f, 1000.0f);
            const float rot = std::clamp(editorSlot(EditorRow::rotation), -360.0f, 360.0f);
            // Identity placement is stored as no override at all. Any other combination stores all
            // five values: a U tiling of 2 with the rest untouched stores 2, 1, 0, 0, 0.
            if (tu == 1 && tv == 1 && ou == 0 && ov == 0 && rot == 0) {
                o.uvTilingU.reset(), o.uvTilingV.reset(), o.uvOffsetU.reset(), o.uvOffsetV.reset(), o.uvRotation.reset();
            } else {
                o.uvTilingU = tu, o.uvTilingV = tv, o.uvOffsetU = ou, o.uvOffsetV = ov, o.uvRotation = rot;
            }
            break;
        }
        // Rows without a case of their own are treated as colour correction, so a new row of
        // another kind needs its own case or it would write baseCC. Starting from correctionToEdit
        // keeps members not read here, such as the tint colour and the invert flag.
        default: {
            MaterialColorCorrection cc = correctionToEdit(o);
            cc.brightness = editorSlot(EditorRow::brightness);
            cc.contrast = editorSlot(EditorRow::contrast);
            cc.gamma = std::clamp(editorSlot(EditorRow::gamma), 0.1f, 10.0f);
            cc.hue = editorSlot(EditorRow::hueShift);
            cc.saturation = editorSlot(EditorRow::ccSaturation);
            cc.tintStrength = editorSlot(EditorRow::tintStrength);
            o.baseCC = cc;
            break;
        }
    }
    // The three colour rows pass true to storeMaterialOverride even for the final value, other
    // rows only while dragging. In both branches the end of the drag clears gestureContinues and
    // refreshes the scene list, which is left alone during the drag.
    if (hsv || dragging) {
        storeMaterialOverride(o, true);
        if (hsv && !dragging) {
            e.gestureContinues = false;
            refreshSceneMaterialList();
        }
    } else {
        storeMaterialOverride(o, false);
        e.gestureContinues = false;
        refreshSceneMaterialList();
    }
    return true;
}

}  // namespace materials
