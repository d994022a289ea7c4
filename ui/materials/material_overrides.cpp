/*
 * An edit makes a round trip here: a caller takes a copy of the selected layer's record, changes
 * it and hands it back to storeMaterialOverride, which compares it, records history, updates the
 * list, posts it through the host callbacks and refreshes the controls. The selected layer, the
 * surfaces and the gesture marks live in the shared MaterialEditorState. The colour conversions
 * below touch no state.
 */
#include "ui/materials/material_overrides.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/viewer_materials.h"

namespace materials {

namespace {

Rgb rgb(const Vec3f& v) { return {v.x, v.y, v.z}; }

float srgbToLinear(float s) { return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f); }

// Layer 0 can't be edited. Scene layers run from 1 up to and including sceneMaterialCount; a
// higher number passes only as a live layer or a viewer material.
bool editableLayer(std::uint32_t layer) {
    const MaterialEditorState& e = materialEditor();
    if (layer == 0) return false;
    return layer <= e.sceneMaterialCount || e.liveLayers.count(layer) != 0 || isViewerMaterialLayer(layer);
}

}  // namespace

MaterialOverride currentMaterialOverride() {
    const MaterialEditorState& e = materialEditor();
    for (const MaterialOverride& o : e.overrides)
        if (o.layer == e.selectedLayer) return o;
    MaterialOverride fresh;
    fresh.layer = e.selectedLayer;
    // Viewer materials are tested first, so their name comes from the lister even if the name
    // table has an entry for that layer.
    if (isViewerMaterialLayer(e.selectedLayer)) {
        fresh.name = listerMaterialName(e.selectedLayer);
    } else if (const auto it = e.materialMap.find(e.selectedLayer); it != e.materialMap.end()) {
        fresh.name = it->second;
    }
    fresh.roughness = e.currentSurface.roughness;
    return fresh;
}

void storeMaterialOverride(const MaterialOverride& o, bool gestureStep) {
    MaterialEditorState& e = materialEditor();
    // The comparison reads the selected layer's record and runs before the history push, so a
    // change that alters nothing leaves no undo step.
    if (!editableLayer(o.layer) || o == currentMaterialOverride()) return;
    // One drag is one history step.
    if (!(gestureStep && e.gestureContinues)) pushMaterialEditHistory();
    // Remembered for the next call: a further drag step then skips the push, while a single edit
    // resets it so that a later drag opens its own step.
    e.gestureContinues = gestureStep;
    auto it = std::find_if(e.overrides.begin(), e.overrides.end(),
                           [&](const MaterialOverride& x) { return x.layer == o.layer; });
    // Replacing in place keeps one record per layer; a record edited back to its defaults is
    // erased instead of stored.
    if (o.isEdited()) {
        if (it != e.overrides.end())
            *it = o;
        else
            e.overrides.push_back(o);
    } else if (it != e.overrides.end()) {
        e.overrides.erase(it);
    }
    const MaterialEditorHost& host = materialEditorHost();
    if (host.postOverrides) host.postOverrides(e.overrides);
    e.lastEdit = std::chrono::steady_clock::now();
    if (host.postEditTime) host.postEditTime(*e.lastEdit);
    refreshMaterialEditorControls(gestureStep);
}

// The pointer refers into the editor state's surfaces, which destroyMaterialEditor clears, so
// don't keep it beyond the current use.
const MaterialSurfaceInfo* surfaceInfoForLayer(std::uint32_t layer) {
    if (isViewerMaterialLayer(layer)) return nullptr;
    const auto& surfaces = materialEditor().surfaces;
    const auto it = surfaces.find(layer);
    return it == surfaces.end() ? nullptr : &it->second;
}

// The override's own correction wins, then the layer's reported surface, then the current surface.
MaterialColorCorrection selectedColorCorrection() {
    const MaterialEditorState& e = materialEditor();
    for (const MaterialOverride& o : e.overrides)
        if (o.layer == e.selectedLayer && o.baseCC) return *o.baseCC;
    if (const MaterialSurfaceInfo* s = surfaceInfoForLayer(e.selectedLayer)) return s->colourCorrection;
    return e.currentSurface.colourCorrection;
}

// Splits emission into a colour whose largest channel is 1 and an intensity: {2, 1, 0.5} gives
// intensity 2 and colour {1, 0.5, 0.25}. The override replaces either part on its own. A black
// emission gives white at intensity 0, which avoids dividing by zero.
EmissionColour selectedEmissionColor(const MaterialOverride& o) {
    const MaterialEditorState& e = materialEditor();
    const MaterialSurfaceInfo* s = surfaceInfoForLayer(e.selectedLayer);
    const Rgb c = (s ? *s : e.currentSurface).emission;
    const float m = std::max({c[0], c[1], c[2]});
    EmissionColour out;
    out.intensity = o.emissionIntensity ? *o.emissionIntensity : m;
    out.colour = o.emission ? rgb(*o.emission) : m > 0 ? Rgb{c[0] / m, c[1] / m, c[2] / m} : Rgb{1, 1, 1};
    return out;
}

// Red sits in the lowest byte, so 0x000000FF gives {1, 0, 0}.
Rgb colorRefToLinear(std::uint32_t colour) {
    Rgb out;
    for (int i = 0; i < 3; ++i) out[i] = srgbToLinear(static_cast<float>((colour >> (8 * i)) & 0xFFu) / 255.0f);
    return out;
}

Rgb hsvToLinear(float hue, float saturation, float value) {
    const float c = value / 100.0f * saturation / 100.0f;
    // floor wraps negative hues too: -60 becomes 300, so h is 5.
    const float h = (hue - 360.0f * std::floor(hue / 360.0f)) / 60.0f;
    const float x = c * (1.0f - std::fabs(h - 2.0f * std::floor(h / 2.0f) - 1.0f));
    Rgb sector;
    // A tiny negative hue can round up to h = 6, which the remainder brings back to sector 0. Hue
    // 120 at full saturation and value gives h = 2, x = 0 and so pure green.
    switch (static_cast<int>(h) % 6) {
        case 0: sector = {c, x, 0}; break;
        case 1: sector = {x, c, 0}; break;
        case 2: sector = {0, c, x}; break;
        case 3: sector = {0, x, c}; break;
        case 4: sector = {x, 0, c}; break;
        default: sector = {c, 0, x}; break;
    }
    const float m = value / 100.0f - c;
    return {srgbToLinear(sector[0] + m), srgbToLinear(sector[1] + m), srgbToLinear(sector[2] + m)};
}

float linearToSrgb(float linear) {
    // Values outside 0 to 1 are cut off first, so pow never sees a negative base.
    const float x = std::clamp(linear, 0.0f, 1.0f);
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

bool materialEditGestureActive() { return materialEditor().editGesture || materialEditor().colourChooserOpen; }

void endMaterialEditGesture() {
    MaterialEditorState& e = materialEditor();
    // Without a running gesture nothing happens, so a stray call costs no list refresh.
    if (!e.editGesture) return;
    e.editGesture = false;
    e.gestureContinues = false;
    refreshSceneMaterialList();
}

void destroyMaterialEditor() {
    MaterialEditorState& e = materialEditor();
    e.surfaces.clear();
    e.hostInfo.clear();
    e.queuedHostMessages.clear();
    e.hostSync.clear();
    e.mapNames.clear();
    e.notWater.clear();
    e.linked = false;
    // Cleared directly, not through endMaterialEditGesture, so no list refresh runs while the
    // panel goes.
    e.editGesture = false;
}

}  // namespace materials
