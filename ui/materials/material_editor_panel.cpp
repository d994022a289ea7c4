/*
 * Builds, lays out and takes down the material editor panel. Building fills the shared panel
 * record with a fresh rollout panel, adds the sections first, then attaches buttons, texts and
 * numeric rows to them, and ends with a refresh that loads values and enabled states. It also
 * registers the hook that widens typed limits and the function that refreshes the controls. Taking
 * down unregisters the refresher before the windows go and leaves an empty record, which other
 * editor code reads as no panel.
 */
#include "ui/materials/material_editor_panel.h"

#include <algorithm>

#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_issues_block.h"
#include "ui/materials/material_issues_report.h"
#include "ui/materials/material_lister.h"
#include "ui/materials/material_lister_window.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/rollout_panel.h"

namespace materials {

namespace {

// Indexed by EditorSection, so the titles must follow the order of that enum.
constexpr const char* kSectionTitles[kSectionCount] = {
    "Material", "Scene materials", "Diffuse", "Diffuse map color correction", "Texture placement", "Reflection",
    "Refraction", "Bump / normal", "Opacity", "Emission", "Coat", "Water", "Live Link write-back", "Material actions"};

// Leaves low and high untouched and returns false for a value that is not one of the 13 widened
// rows, including values of numeric rows outside this editor.
bool typedRangeHook(float* value, float* low, float* high) {
    const auto limits = materialRowEntryLimits(value);
    if (!limits) return false;
    *low = limits->first;
    *high = limits->second;
    return true;
}

// Creates a control and attaches it to a section in one step. The panel and its sections must
// already be in the record, since each call looks the section up by its EditorSection number.
class Builder {
public:
    explicit Builder(MaterialEditorPanel& p) : p_(p) {}
    wl::WindowHandle button(int section, int id, const char* text, int height = 32) {
        wl::WindowHandle b = createChildControl("BUTTON", text, 0, 0, 0, 300, 32, id);
        p_.panel->attachControl(p_.sections[section], b, height);
        return b;
    }
    wl::WindowHandle text(int section, int height, std::uint32_t style) {
        wl::WindowHandle t = createChildControl("STATIC", "", wl::SS_NOPREFIX | style, 0, 0, 300, height, 0);
        p_.panel->attachControl(p_.sections[section], t, height);
        return t;
    }
    // Both ends are included, so a single row is asked for by naming it twice. The section comes
    // from the row's spec, not from the caller. Each row receives a pointer to its slot, so the
    // slots must stay at the same address as long as the row lives.
    void rows(EditorRow first, EditorRow last) {
        const MaterialEditorHost& h = materialEditorHost();
        for (int i = static_cast<int>(first); i <= static_cast<int>(last); ++i) {
            const EditorRowSpec& spec = editorRowSpecs()[static_cast<std::size_t>(i)];
            wl::WindowHandle r = createNumericRow(h.shellWindow ? h.shellWindow() : 0, h.uiFont ? h.uiFont() : 0, spec.label,
                                                  spec.unit, &p_.slots[static_cast<std::size_t>(i)], spec.min, spec.max,
                                                  spec.step, true, false);
            p_.rows[static_cast<std::size_t>(i)] = r;
            p_.panel->attachControl(p_.sections[spec.section], r, 50);
        }
    }

private:
    MaterialEditorPanel& p_;
};

}  // namespace

void buildMaterialEditorPanel(const StudioProject&) {
    const MaterialEditorHost& h = materialEditorHost();
    const wl::WindowHandle shell = h.shellWindow ? h.shellWindow() : 0;
    // Without a shell window nothing is touched, and an earlier panel stays as it was.
    if (!shell) return;
    MaterialEditorPanel& p = materialEditorPanel();
    // A rebuilt panel replaces the anchor of the one before.
    if (p.anchor && wl::isWindow(p.anchor)) wl::destroyWindow(p.anchor);
    p.anchor = createChildControl("STATIC", "", 0, 0, 0, 10, 10, 600);
    wl::showWindow(p.anchor, wl::SW_HIDE);
    auto fresh = std::make_unique<RolloutPanel>(shell);
    // The issues block is taken down while the panel that carries it still exists.
    if (p.panel) destroyMaterialIssuesBlock();
    // The old panel is moved out so that clearing the record does not destroy it. It goes only
    // after the record holds the new panel and no old handles, so code that runs during its
    // destruction does not find a half-replaced record. The record is assigned in place, which
    // resets the slots but keeps their addresses.
    std::unique_ptr<RolloutPanel> old = std::move(p.panel);
    const wl::WindowHandle anchor = p.anchor;
    p = MaterialEditorPanel{};
    p.anchor = anchor;
    p.panel = std::move(fresh);
    old.reset();
    setNumericRowTypedRangeHook(typedRangeHook);
    setMaterialEditorRefresher(refreshMaterialEditorPanel);
    // Fills sections in enum order, so that p.sections[kWater] is the id the panel gave to Water.
    // This has to happen before the first Builder call.
    for (int s = 0; s < kSectionCount; ++s) p.sections.push_back(p.panel->addSection(kSectionTitles[s], s == kMaterial || s == kCorrection));

    Builder b(p);
    p.header = b.button(kMaterial, editor_id::header, "", 60);
    p.usedBy = b.text(kMaterial, 24, wl::SS_ENDELLIPSIS);
    p.pick = b.button(kMaterial, editor_id::pick, "Pick a material in the viewport");
    p.hostApply = b.button(kMaterial, editor_id::hostApply, "Apply to the host");
    buildMaterialIssuesBlock(*p.panel, p.sections[kMaterial]);
    createMaterialLister(*p.panel, p.sections[kSceneMaterials]);

    p.baseColour = b.button(kDiffuse, editor_id::baseColour, "Base color");
    p.mapLine = b.text(kDiffuse, 24, wl::SS_ENDELLIPSIS);
    p.useColour = b.button(kDiffuse, editor_id::useColour, "[ ] Use color instead of the map");
    b.rows(EditorRow::hue, EditorRow::value);
    p.colourMultiplier = b.button(kDiffuse, editor_id::colourMultiplier, "Color multiplier");

    p.invert = b.button(kCorrection, editor_id::invert, "[ ] Invert");
    b.rows(EditorRow::brightness, EditorRow::ccSaturation);
    p.tintColour = b.button(kCorrection, editor_id::tintColour, "Tint color");
    b.rows(EditorRow::tintStrength, EditorRow::tintStrength);
    p.resetCorrection = b.button(kCorrection, editor_id::resetCorrection, "Reset color correction");

    b.rows(EditorRow::tilingU, EditorRow::rotation);
    // The handles exist only once rows has run, so defaults are set afterwards. They equal what
    // loadMaterialEditorRows shows without a placement edit: tiling 1, offset and rotation 0.
    for (EditorRow r : {EditorRow::tilingU, EditorRow::tilingV}) setNumericRowDefault(editorRowWindow(r), 1);
    for (EditorRow r : {EditorRow::offsetU, EditorRow::offsetV, EditorRow::rotation}) setNumericRowDefault(editorRowWindow(r), 0);
    p.resetPlacement = b.button(kPlacement, editor_id::resetPlacement, "Reset placement");
    setTooltip(p.resetPlacement,
               "Tiling, offset and rotation apply to every map of the material (color, bump, roughness, opacity), on top of the "
               "placement from 3ds Max / Blender. A Halcyte edit: saved with the project, not written back to the host. "
               "Triplanar maps keep their projection.");

    p.reflectionColour = b.button(kReflection, editor_id::reflectionColour, "Reflection color");
    b.rows(EditorRow::roughness, EditorRow::ior);
    p.refractionColour = b.button(kRefraction, editor_id::refractionColour, "Refraction color");
    b.rows(EditorRow::refractionGlossiness, EditorRow::refractionGlossiness);
    b.rows(EditorRow::bump, EditorRow::bump);
    b.rows(EditorRow::opacity, EditorRow::opacity);
    setTooltip(editorRowWindow(EditorRow::opacity),
               "Cutout opacity: below 0.5 the surface is cut away, from 0.5 it is solid (leaves, fences). For see-through glass "
               "use Refraction.");
    p.emissionColour = b.button(kEmission, editor_id::emissionColour, "Emission color");
    b.rows(EditorRow::intensity, EditorRow::intensity);
    b.rows(EditorRow::coatAmount, EditorRow::coatGlossiness);
    p.waterType = b.button(kWater, editor_id::waterType, "Water type  \xE2\x96\xBE");
    b.rows(EditorRow::waveStrength, EditorRow::caustics);
    p.waterColour = b.button(kWater, editor_id::waterColour, "Water color");
    p.writeBackLine = b.text(kWriteBack, 64, 0);
    p.resetMaterial = b.button(kActions, editor_id::resetMaterial, "Reset material (remove Halcyte edits)");
    p.undo = b.button(kActions, editor_id::undo, "Undo");
    p.redo = b.button(kActions, editor_id::redo, "Redo");
    p.saveMaterial = b.button(kActions, editor_id::saveMaterial, "Save as Halcyte Material...");
    p.applyMaterial = b.button(kActions, editor_id::applyMaterial, "Apply Halcyte Material...");
    // The panel stays hidden until layoutMaterialsTab is called with shown set.
    p.panel->show(false);

    // Comes last because the refresh writes to the controls made above.
    refreshSceneMaterialList();
    refreshMaterialEditorControls(false);
}

// The refresher is cleared first, so no refresh reaches controls that are going away. The anchor
// is tested with isWindow because it may already have gone with the shell. The closing assignment
// zeroes the handles, after which refreshMaterialEditorPanel returns at once.
void destroyMaterialEditorPanel() {
    setMaterialEditorRefresher(nullptr);
    resetMaterialLister();
    destroyMaterialIssuesBlock();
    closeMaterialIssues();
    MaterialEditorPanel& p = materialEditorPanel();
    p.panel.reset();
    if (p.anchor && wl::isWindow(p.anchor)) wl::destroyWindow(p.anchor);
    p = MaterialEditorPanel{};
}

// With a height of 900 and a banner of 30 the panel starts at y 204 and is 900 - 30 - 200 = 670
// high; on a very low window the height stops at 50. Visibility is changed only when it differs,
// so repeated layout calls do not show or hide the panel again.
void layoutMaterialsTab(int rightX, int height, int width, int banner, bool shown) {
    MaterialEditorPanel& p = materialEditorPanel();
    if (!p.panel) return;
    // The tab's state row takes no room until it is built.
    p.panel->move(rightX - width, 174 + banner, width, std::max(height - banner - 200, 50));
    if (wl::isWindowVisible(p.panel->window) != shown) p.panel->show(shown);
}

}  // namespace materials
