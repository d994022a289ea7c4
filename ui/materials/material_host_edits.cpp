// The host's own edits of materials the studio edits: an unapplied studio change of a value
// the host changed loses, the editor's surface copies follow the host, and written-back
// values the host echoes leave the studio override.
#include <algorithm>

#include "app/process/log_stream.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_lister.h"
#include "ui/materials/material_override_access.h"
#include "ui/materials/material_overrides.h"
#include "ui/materials/material_writeback.h"
#include "ui/materials/scene_material_names.h"
#include "ui/materials/viewer_materials.h"
#include "ui/scope_guards.h"
#include "ui/states/undo_brackets.h"

namespace materials {

namespace {

Rgb rgb(const Vec3f& v) { return {v.x, v.y, v.z}; }

void hostWins(const LayerBits& conflicts) {
    MaterialEditorState& e = materialEditor();
    beginUnrecordedChange();
    PreChangeSnapshotGuard unrecorded;
    std::string names;
    for (const auto& [layer, bits] : conflicts) {
        MaterialOverride* o = overrideOf(layer);
        if (!o) continue;
        clearOverrideValues(*o, bits);
        removeIfUnedited(layer);
        const auto raw = e.materialMap.find(layer);
        const std::string name =
            raw != e.materialMap.end() ? sceneMaterialDisplayName(raw->second, {}, "") : "material " + std::to_string(layer);
        names += (names.empty() ? "" : ", ") + name;
        log_stream::Line("MATERIAL HOST WINS").field("layer", layer).field("params", bits).write();
    }
    publishOverrides();
    if (const auto& set = materialEditorHost().setStatus)
        set(writebackHostName() + " changed " + names + ": its value replaces the unapplied Halcyte change of that material.");
}

// The values a host edit carries, put on a surface record.
void patchSurface(MaterialSurfaceInfo& s, const LiveMaterialEdit& edit) {
    if (edit.color) {
        s.baseColour = rgb(*edit.color);
        s.hasBaseColour = true;
        s.fromLiveBitmap = false;
    } else if (edit.map) {
        s.fromLiveBitmap = true;
        s.hasBaseColour = false;
    }
    if (edit.roughness) s.roughness = std::clamp(*edit.roughness, 0.04f, 1.0f);
    if (edit.metal) s.metal = *edit.metal;
    if (edit.metalness) s.metal = *edit.metalness >= 0.5f;
    if (edit.ior) s.ior = *edit.ior;
    if (edit.reflection) s.reflection = rgb(*edit.reflection);
    if (edit.transmission) s.transmission = rgb(*edit.transmission);
    if (edit.emission) s.emission = rgb(*edit.emission);
    if (edit.opacity) s.cutout = *edit.opacity < 0.5f;
    if (edit.cc) s.colourCorrection = *edit.cc;
}

void followHost(const LiveMaterialEdit& edit) {
    MaterialEditorState& e = materialEditor();
    if (edit.map)
        e.mapNames[edit.layer] = edit.map->string();
    else if (edit.color)
        e.mapNames[edit.layer].clear();
    // The lister's ball of the layer is drawn again from what the host now holds.
    MaterialListerState& lister = materialLister();
    if (const auto shown = lister.surfaceInfo.find(edit.layer); shown != lister.surfaceInfo.end()) {
        patchSurface(shown->second, edit);
        lister.previewKeys.erase(edit.layer);
    }
    const auto found = e.surfaces.find(edit.layer);
    if (found == e.surfaces.end()) return;
    patchSurface(found->second, edit);
    if (edit.layer == e.selectedLayer) e.currentSurface = found->second;
}

void settle(const LayerBits& settled) {
    MaterialEditorState& e = materialEditor();
    MaterialHostSync& sync = e.hostSync;
    beginUnrecordedChange();
    PreChangeSnapshotGuard unrecorded;
    for (auto [layer, bits] : settled) {
        MaterialOverride* o = overrideOf(layer);
        if (!o) continue;
        if ((bits & value_bit::emission) && sync.emissionKeptLayers.erase(layer)) {
            o->emissionIntensity.reset();
            if (const auto kept = sync.keptEmission.find(layer); !o->emission && kept != sync.keptEmission.end())
                o->emission = Vec3f{kept->second[0], kept->second[1], kept->second[2]};
            bits &= ~value_bit::emission;
            const MaterialSurfaceInfo* s = surfaceInfoForLayer(layer);
            if (s && sync.baselines.contains(layer)) sync.setKeptEmission(*o, *s);
            log_stream::Line("MATERIAL WRITEBACK KEPT COLOR").field("layer", layer).field("echo", "settled").write();
        }
        clearOverrideValues(*o, bits);
        removeIfUnedited(layer);
        log_stream::Line("MATERIAL WRITEBACK HOST CHANGED").field("layer", layer).field("params", bits).write();
    }
    publishOverrides();
}

}  // namespace

std::vector<LiveMaterialEdit> takeWritebackEchoes(std::vector<LiveMaterialEdit>& edits) {
    const LayerBits& awaiting = materialEditor().hostSync.awaiting;
    std::vector<LiveMaterialEdit> echoes;
    const auto move = [](auto& from, auto& to) {
        to = std::move(from);
        from.reset();
    };
    for (LiveMaterialEdit& edit : edits) {
        const auto found = awaiting.find(edit.layer);
        if (found == awaiting.end()) continue;
        const std::uint32_t a = found->second;
        LiveMaterialEdit echo;
        echo.layer = edit.layer;
        // A map is the host's own choice, never an echo of a studio colour.
        if (!edit.map) {
            if (a & value_bit::color) move(edit.color, echo.color);
            if (a & value_bit::cc) move(edit.cc, echo.cc);
        }
        if (a & value_bit::roughness) move(edit.roughness, echo.roughness);
        if (a & value_bit::metalness) move(edit.metal, echo.metal), move(edit.metalness, echo.metalness);
        if (a & value_bit::ior) move(edit.ior, echo.ior), move(edit.reflectionIor, echo.reflectionIor);
        if (a & value_bit::reflection) move(edit.reflection, echo.reflection);
        if (a & value_bit::refraction) move(edit.transmission, echo.transmission);
        if (a & value_bit::emission) move(edit.emission, echo.emission);
        if (a & value_bit::opacity) move(edit.opacity, echo.opacity);
        if (a & value_bit::normalScale) move(edit.normalScale, echo.normalScale);
        LiveMaterialEdit bare;
        bare.layer = edit.layer;
        if (!(echo == bare)) echoes.push_back(std::move(echo));
    }
    std::erase_if(edits, [](const LiveMaterialEdit& e) {
        LiveMaterialEdit bare;
        bare.layer = e.layer;
        return e == bare;
    });
    return echoes;
}

void learnHostEditedSurfaces(const std::vector<LiveMaterialEdit>& edits,
                             const std::function<MaterialSurfaceInfo(std::uint32_t)>& drawn) {
    if (!drawn) return;
    for (const LiveMaterialEdit& edit : edits) {
        if (isViewerMaterialLayer(edit.layer) || surfaceInfoForLayer(edit.layer)) continue;
        const MaterialOverride* o = overrideOf(edit.layer);
        if (o && o->isEdited()) storeLayerSurface(edit.layer, drawn(edit.layer));
    }
}

void applyHostMaterialEdits(const std::vector<LiveMaterialEdit>& edits) {
    MaterialEditorState& e = materialEditor();
    const LayerBits conflicts = e.hostSync.hostWinsConflicts(edits, e.overrides, surfaceInfoForLayer);
    if (!conflicts.empty()) hostWins(conflicts);
    for (const LiveMaterialEdit& edit : edits) followHost(edit);
    const LayerBits settled = e.hostSync.settleHostEcho(edits);
    if (!settled.empty()) settle(settled);
    if (edits.empty()) return;
    refreshSceneMaterialList();
    refreshMaterialEditorControls();
}

}  // namespace materials
