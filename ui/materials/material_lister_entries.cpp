// The lister's entries, object counts, selection, kind labels and preview balls.

#include <algorithm>
#include <cmath>
#include <set>

#include "ui/materials/color_correction.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_refresh.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_lister.h"  // circle: the lister's operations, entries, window and commands call one another
#include "ui/materials/material_override_access.h"
#include "platform/os/text_case.h"
#include "ui/materials/viewer_materials.h"

namespace materials {

namespace {

// Gives null both when the host installed no callback and when the callback itself returns null,
// so callers need a single null check.
const SceneObjects* sceneObjects() {
    return materialEditorHost().sceneObjects ? materialEditorHost().sceneObjects() : nullptr;
}

// The base colour comes from a map: no constant colour, and a live bitmap or a named map.
bool layerMapped(std::uint32_t layer, const MaterialSurfaceInfo& info) {
    if (info.hasBaseColour) return false;
    if (info.fromLiveBitmap) return true;
    const auto& names = materialEditor().mapNames;
    const auto it = names.find(layer);
    return it != names.end() && !it->second.empty();
}

// Decodes one sRGB byte to linear light with the standard two-part curve. Byte 10 is 0.039, below
// the 0.04045 knee, and gives about 0.003; byte 128 is 0.502 and gives about 0.216.
float srgbByteToLinear(std::uint32_t byte) {
    const double c = byte / 255.0;
    return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// Gathers what materialRowHidden needs to judge an entry. A scene layer whose surface has not been
// read yet keeps surfaceKnown at its default, and the glass and metal filters then leave it out.
ListerEntryFacts entryFacts(const ListerEntry& entry) {
    const MaterialListerState& s = materialLister();
    ListerEntryFacts f;
    // A key exists only once some object has raised its count, so presence alone means "used".
    f.usedByObjects = s.objectCounts.contains(entry.layer);
    f.edited = layerEdited(entry.layer);
    if (entry.isViewer) {
        // A viewer entry's layer is firstViewerLayer() plus its index in installedMaterials, so
        // the subtraction recovers that index.
        f.viewerKind = static_cast<material_lister::ViewerMaterialKind>(
            viewerMaterials().installedMaterials[entry.layer - firstViewerLayer()].kind);
    } else if (const auto it = s.surfaceInfo.find(entry.layer); it != s.surfaceInfo.end()) {
        f.surfaceKnown = true;
        f.surfaceGlass = it->second.glass;
        f.surfaceMetal = it->second.metal;
    }
    return f;
}

}  // namespace

bool layerEdited(std::uint32_t layer) {
    const MaterialOverride* o = overrideOf(layer);
    return o && o->isEdited();
}

// Rebuilds objectCounts by going from object to instance ranges, from instance to mesh, and from
// mesh to its layers. Without a scene or either of the two callbacks, the counts end up empty.
void recountMaterialUsage() {
    MaterialListerState& s = materialLister();
    // Cleared before the early return, so rebuildListerEntries does not try again until the flag
    // is set once more, as forgetListerScene does.
    s.countsStale = false;
    s.objectCounts.clear();
    const SceneObjects* objects = sceneObjects();
    const auto& callbacks = viewerMaterials().callbacks;
    if (!objects || !callbacks || !callbacks->meshLayers || !callbacks->instanceMeshes) return;
    const std::vector<std::vector<std::uint32_t>> meshLayers = callbacks->meshLayers();
    const std::vector<std::uint32_t> instanceMeshes = callbacks->instanceMeshes();
    for (const ObjectItem& item : objects->items) {
        // A set per object makes a layer count once per object, not once per instance: ten
        // instances in one object that all use layer 3 add 1 to objectCounts[3].
        std::set<std::uint32_t> layers;
        for (const InstanceRange& range : item.ranges) {
            // The 64-bit index and sum keep first + count from wrapping around at the 32-bit
            // limit.
            for (std::uint64_t i = range.first; i < std::uint64_t(range.first) + range.count; ++i) {
                if (i >= instanceMeshes.size()) break;
                const std::uint32_t mesh = instanceMeshes[i];
                if (mesh < meshLayers.size()) layers.insert(meshLayers[mesh].begin(), meshLayers[mesh].end());
                // Bounds the work on objects with very many materials: the walk through this range
                // ends once more than 64 distinct layers are collected.
                if (layers.size() > 64) break;
            }
        }
        for (const std::uint32_t layer : layers) ++s.objectCounts[layer];
    }
}

// Works in two stages: sceneEntries holds the unfiltered scene rows and is reused between calls,
// while entries is refilled each time from those rows plus the viewer materials, then filtered and
// sorted.
void rebuildListerEntries() {
    MaterialListerState& s = materialLister();
    if (s.countsStale) recountMaterialUsage();
    const MaterialEditorState& e = materialEditor();
    // The scene rows are built only when the list is empty, so a changed display name or layer set
    // shows up only after sceneEntries has been cleared.
    if (s.sceneEntries.empty()) {
        for (std::uint32_t layer = 1; layer <= e.sceneMaterialCount; ++layer)
            s.sceneEntries.push_back(makeListerEntry(layer, listerDisplayName(layer), false));
        // Live layers numbered within the scene count were added by the loop above, and viewer
        // layers are added further down; skipping both here prevents duplicate rows.
        for (const std::uint32_t layer : e.liveLayers)
            if (layer > e.sceneMaterialCount && !isViewerMaterialLayer(layer))
                s.sceneEntries.push_back(makeListerEntry(layer, listerDisplayName(layer), false));
    }
    // Folded once here because materialRowHidden compares it with names that are already lower
    // case.
    const std::string search = text_case::lowerCase(s.searchText);
    s.entries.clear();
    for (const ListerEntry& entry : s.sceneEntries)
        if (!materialRowHidden(entry, entryFacts(entry), search, s.filterMode)) s.entries.push_back(entry);
    const ViewerMaterialRegistry& r = viewerMaterials();
    for (std::size_t i = 0; i < r.installedMaterials.size(); ++i) {
        const std::string& name = r.installedMaterials[i].name;
        // Installed materials with no saved material of the same name get no row. The index i
        // still advances past them, so the layer numbers of later rows stay right.
        if (!std::any_of(r.savedMaterials.begin(), r.savedMaterials.end(), [&](const auto& m) { return m.name == name; }))
            continue;
        ListerEntry entry = makeListerEntry(firstViewerLayer() + static_cast<std::uint32_t>(i), name, true);
        if (!materialRowHidden(entry, entryFacts(entry), search, s.filterMode)) s.entries.push_back(std::move(entry));
    }
    sortListerEntries(s.entries);
}

void refreshListerIfOpen() {
    MaterialListerState& s = materialLister();
    if (!s.window) return;
    rebuildListerEntries();
    // A narrower search or filter can shorten the list, so the old offset may lie beyond the new
    // end.
    s.scrollOffset = listerGeometry().clamp(s.scrollOffset);
    wl::invalidateRect(s.window, nullptr, false);
}

// Selecting the current layer again does nothing, which leaves a running gesture untouched and
// sends no second query.
void selectListerMaterial(std::uint32_t layer) {
    MaterialEditorState& e = materialEditor();
    if (e.selectedLayer == layer) return;
    e.selectedLayer = layer;
    e.gestureContinues = false;
    requestMaterialLayerQuery(layer);
    refreshMaterialEditorControls();
    revealListerSelection();
}

// Builds the look in two passes: first the material's own values, then the user's override on top.
// A scene layer with no surface info yet starts from the default look.
MaterialPreviewLook materialPreviewLook(std::uint32_t layer) {
    MaterialPreviewLook look;
    const MaterialListerState& s = materialLister();
    if (isViewerMaterialLayer(layer)) {
        const auto& m = viewerMaterials().installedMaterials[layer - firstViewerLayer()];
        look.baseColour = {m.color.x, m.color.y, m.color.z};
        // A viewer material stores one colour, which serves as base colour or as transmission
        // depending on its kind.
        look.transmission = look.baseColour;
        look.roughness = m.roughness;
        look.metal = m.kind == static_cast<std::uint8_t>(material_lister::ViewerMaterialKind::Metal);
        look.glass = m.kind == static_cast<std::uint8_t>(material_lister::ViewerMaterialKind::Glass);
    } else if (const auto it = s.surfaceInfo.find(layer); it != s.surfaceInfo.end()) {
        const MaterialSurfaceInfo& info = it->second;
        look.baseColour = info.baseColour;
        look.roughness = info.roughness;
        look.metal = info.metal;
        look.glass = info.glass;
        look.emissive = info.emissive;
        look.transmission = info.transmission;
        look.emission = info.emission;
        look.mapped = layerMapped(layer, info);
    }
    if (const MaterialOverride* o = overrideOf(layer)) {
        if (o->baseColor) {
            look.baseColour = {o->baseColor->x, o->baseColor->y, o->baseColor->z};
            // A constant override colour replaces the map, so the ball must no longer be marked as
            // mapped.
            look.mapped = false;
        }
        // Colour correction runs before the tint, on whichever base colour is in force by now.
        if (o->baseCC) applyColorCorrection(*o->baseCC, look.baseColour);
        // White would multiply by 1 and is skipped. The lowest byte belongs to component 0, so a
        // tint of 0x0000FF keeps component 0 and zeroes the other two.
        if (o->tint != 0xFFFFFF)
            for (int c = 0; c < 3; ++c) look.baseColour[c] *= srgbByteToLinear((o->tint >> (8 * c)) & 0xFF);
        if (o->overrideRoughness) look.roughness = o->roughness;
        if (o->metalness) look.metal = *o->metalness >= 0.5f;
        if (o->refraction) look.transmission = {o->refraction->x, o->refraction->y, o->refraction->z};
    }
    // Glass that lets almost nothing through is previewed as clear: {0.04, 0.04, 0.04} becomes
    // white, while {0, 0, 0.3} stays because its largest component reaches 0.05.
    if (look.glass && std::max({look.transmission[0], look.transmission[1], look.transmission[2]}) < 0.05f)
        look.transmission = {1, 1, 1};
    return look;
}

// Returns a reference into previewCache, so its contents change when this layer is rendered again,
// and it dangles once the cache is cleared.
const std::vector<std::uint32_t>& materialPreview(std::uint32_t layer, int side) {
    MaterialListerState& s = materialLister();
    const MaterialPreviewLook look = materialPreviewLook(layer);
    const std::uint64_t key = previewLookKey(look);
    const auto cached = s.previewCache.find(layer);
    const auto known = s.previewKeys.find(layer);
    // The key covers only the look, so the pixel count is compared too; asking for another side
    // length renders the ball again.
    if (cached != s.previewCache.end() && known != s.previewKeys.end() && known->second == key &&
        cached->second.size() == static_cast<std::size_t>(side) * side)
        return cached->second;
    // Queues an unread scene surface once. The ball drawn now uses the default look; when the
    // surface info arrives, the look and its key can change, and the next call renders anew.
    if (!isViewerMaterialLayer(layer) && !s.surfaceInfo.contains(layer) &&
        std::find(s.surfaceQueue.begin(), s.surfaceQueue.end(), layer) == s.surfaceQueue.end())
        s.surfaceQueue.push_back(layer);
    s.previewKeys[layer] = key;
    return s.previewCache[layer] = renderMaterialPreview(look, side, 0x1C1C1C);
}

// The first match wins, so a metal with a mapped colour reads "metal". An empty label means there
// is nothing to say, or that the surface is not known yet.
std::string materialKindLabel(std::uint32_t layer) {
    if (isViewerMaterialLayer(layer))
        return viewerKindLabel(static_cast<material_lister::ViewerMaterialKind>(
            viewerMaterials().installedMaterials[layer - firstViewerLayer()].kind));
    const MaterialListerState& s = materialLister();
    const auto it = s.surfaceInfo.find(layer);
    if (it == s.surfaceInfo.end()) return {};
    const MaterialSurfaceInfo& info = it->second;
    if (info.glass) return "glass";
    if (info.emissive) return "emissive";
    if (info.metal) return "metal";
    if (layerMapped(layer, info)) return "mapped";
    return {};
}

// Drops what is keyed by the old scene's layer numbers, since the next scene can give the same
// numbers to other materials.
void forgetListerScene() {
    MaterialListerState& s = materialLister();
    s.previewCache.clear();
    s.previewKeys.clear();
    s.surfaceInfo.clear();
    s.surfaceQueue.clear();
    s.pendingDrop.reset();
    s.pickedInstance = kNoInstance;
    s.pickedMaterial = 0;
    s.swallowEmptyPick = false;
    s.countsStale = true;
    s.sceneEntries.clear();
    // Must come last: the rebuild relies on the raised stale flag and the emptied sceneEntries to
    // pick up the new state.
    refreshListerIfOpen();
}

// Puts the state back to its defaults except for view mode, filter, search text and the request
// counter. They are copied out first because the assignment overwrites the whole struct.
void resetMaterialLister() {
    MaterialListerState& s = materialLister();
    const bool grid = s.gridMode;
    const int filter = s.filterMode;
    const std::string search = s.searchText;
    const std::uint64_t nextId = s.nextRequestId;
    s = MaterialListerState{};
    s.gridMode = grid;
    s.filterMode = filter;
    s.searchText = search;
    // Carrying the counter on keeps new request ids from repeating those handed out before the
    // reset.
    s.nextRequestId = nextId;
    viewerMaterials().deferredOverrides.clear();
}

}  // namespace materials
