/*
 * Links material names to layer numbers, first in the scene data and then in the renderer. The
 * preparing step picks the first free layer, adds the viewer materials there and moves the
 * assigned faces; the applying step reuses that number, so it must get the result prepared from
 * the same project. Names that are not viewer materials are looked up in the audit file beside the
 * scene. A missing or broken audit is no error: its names simply stay unknown.
 */
#include "batch/project_materials.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "app/records/clay_flags.h"
#include "batch/material_assignments.h"
#include "batch/project_objects.h"
#include "batch/scene_inputs.h"
#include "renderer/renderer.h"
#include "scene/asset.h"

namespace batch {

namespace {

// Parsing runs with exceptions off, so broken JSON comes back as a discarded value. A file that
// cannot be opened, bad syntax and a root that is not an object all give the same empty result.
std::optional<nlohmann::json> readAudit(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    nlohmann::json audit = nlohmann::json::parse(in, nullptr, false);
    if (audit.is_discarded() || !audit.is_object()) return std::nullopt;
    return audit;
}

std::filesystem::path auditPathOf(const StudioProject& project) {
    return project.scenePath.parent_path() / "material-audit.json";
}

}  // namespace

std::map<std::string, std::uint32_t> readSurfaceMaps(const std::filesystem::path& auditPath) {
    std::map<std::string, std::uint32_t> out;
    const auto audit = readAudit(auditPath);
    if (!audit) return out;
    const auto maps = audit->find("surface_maps");
    if (maps == audit->end() || !maps->is_array()) return out;
    for (const nlohmann::json& e : *maps) {
        if (!e.is_object()) continue;
        const auto material = e.find("material");
        if (material == e.end() || !material->is_string()) continue;
        // Starts outside the accepted range, so an entry without a numeric "layer" fails the same
        // test as a negative one. That test must precede the cast, because converting an
        // out-of-range double to an integer is undefined; 2.5 is refused too.
        double layer = -1;
        if (const auto l = e.find("layer"); l != e.end() && l->is_number()) layer = l->get<double>();
        // A negative, fractional or too large number names no layer.
        if (!(layer >= 0 && layer <= 4294967295.0) || std::trunc(layer) != layer) continue;
        out[material->get<std::string>()] = static_cast<std::uint32_t>(layer);
    }
    return out;
}

ResolvedAssignments resolveMaterialAssignments(const StudioProject& project, const SceneObjects& owners,
                                               const std::map<std::string, std::uint32_t>& surfaceMaps,
                                               std::uint32_t firstViewerLayer) {
    // Viewer materials are searched first and so hide an audit entry of the same name; among equal
    // names the first wins. With firstViewerLayer 12, the third viewer material gets layer 14.
    // Since 0 means unknown, an audit name mapped to layer 0 counts as unknown too.
    const auto layerOf = [&](const std::string& name) -> std::uint32_t {
        for (std::size_t i = 0; i < project.viewerMaterials.size(); ++i)
            if (project.viewerMaterials[i].name == name) return firstViewerLayer + static_cast<std::uint32_t>(i);
        const auto it = surfaceMaps.find(name);
        return it == surfaceMaps.end() ? 0u : it->second;
    };
    // Keeps two cases apart: no value for an object that is not found, an empty list for one that
    // is found but holds no instances. Empty ranges are dropped.
    const auto instancesOf = [&](const MaterialAssignment& a) -> std::optional<std::vector<FaceRun>> {
        const int item = owners.findItem(a.object);
        if (item < 0) return std::nullopt;
        std::vector<FaceRun> runs;
        for (const InstanceRange& r : owners.items[static_cast<std::size_t>(item)].ranges)
            if (r.count > 0) runs.push_back({r.first, r.count});
        return runs;
    };
    ResolvedAssignments result;
    result.reassignments =
        material_lister::resolveMaterialAssignments(project.materialAssignments, instancesOf, layerOf, &result.skipped);
    return result;
}

ProjectMaterials prepareProjectMaterials(const StudioProject& project, Asset& asset, const SceneObjects* owners) {
    ProjectMaterials result;
    // Leaves the asset untouched and returns no layers, which makes the applying step skip its
    // layer call.
    if (project.viewerMaterials.empty() && project.materialAssignments.empty()) return result;
    const std::map<std::string, std::uint32_t> surfaceMaps = readSurfaceMaps(auditPathOf(project));
    const std::size_t words = asset.materialRows.size() + asset.materialExtension.size();
    // The first layer past both tables, with the word count rounded up so that a partly filled row
    // is not reused. For 57 words and a surface table of 16 entries, max(84 / 28, 16 / 4) = max(3,
    // 4) = 4.
    result.firstViewerLayer =
        static_cast<std::uint32_t>(std::max<std::size_t>((words + 27) / 28, asset.surfaceTable.size() / 4));
    // No material is skipped, even when its parent is unknown and the base layer keeps its
    // default. The position in this list therefore equals the index in the project, which the name
    // lookups add to firstViewerLayer.
    for (const auto& m : project.viewerMaterials) {
        ViewerMaterialLayer layer;
        if (!m.parent.empty())
            if (const auto it = surfaceMaps.find(m.parent); it != surfaceMaps.end()) layer.baseLayer = it->second;
        layer.kind = m.kind;
        layer.colour[0] = m.color.x;
        layer.colour[1] = m.color.y;
        layer.colour[2] = m.color.z;
        layer.roughness = m.roughness;
        layer.ior = m.ior;
        result.layers.push_back(layer);
    }
    // Declared outside the condition because owners points into it until the assignments are
    // resolved; it stays empty when the caller supplies the owners.
    std::optional<SceneObjects> loaded;
    if (!owners) owners = &loaded.emplace(loadProjectOwners(project, asset));
    const ResolvedAssignments assignments =
        resolveMaterialAssignments(project, *owners, surfaceMaps, result.firstViewerLayer);
    // Runs even when no assignment was resolved, so viewer materials that no face uses yet are
    // still handed over with the asset.
    const ViewerBatchResult applied = prepareViewerMaterialsBatch(asset, result.layers, assignments.reassignments);
    log_stream::Line("MATERIAL ASSIGNMENTS")
        .field("applied", static_cast<std::uint64_t>(assignments.reassignments.size()))
        .field("skipped", assignments.skipped)
        .field("meshes", applied.meshesChanged)
        .field("faces", applied.facesChanged)
        .field("shared_instances", applied.instancesInvolved)
        .write();
    return result;
}

void applyProjectMaterials(Renderer& renderer, const StudioProject& project, const ProjectMaterials& materials) {
    // Comes before the overrides at the end, which may refer to these layers by number.
    if (!materials.layers.empty()) renderer.setViewerMaterialLayers(materials.layers, materials.firstViewerLayer);
    if (project.clay.enabled) {
        const std::uint32_t word = clayFlagsWord(project.clay);
        renderer.setClayFlags(word);
        log_stream::writeLine("CLAY flags=" + std::to_string(word));
    }
    // The audit is read here only when some override sets a water type; other projects neither
    // open the file nor print the warning.
    const bool water = std::any_of(project.materials.begin(), project.materials.end(),
                                   [](const MaterialOverride& o) { return o.waterType.has_value(); });
    if (water) {
        const auto audit = readAudit(auditPathOf(project));
        if (!audit) {
            log_stream::writeLine("WATER HINTS unreadable (presets used)");
        } else {
            WaterHints hints;
            for (const auto& [layer, h] : readWaterHints(&*audit)) {
                // The key is signed, so this has to come before the cast: -1 would otherwise turn
                // into layer 4294967295. Layer 0 is dropped as well.
                if (layer <= 0) continue;
                ::WaterHint& hint = hints[static_cast<std::uint32_t>(layer)];
                // Each part is copied only when the audit supplies it, so a hint may carry just
                // one of the two. The fourth shadow value is the enabled value, not a colour
                // component.
                if (h.hasSigma) hint.hostSigmaPerMetre = h.hostSigmaPerMetre;
                if (h.hasHostShadow)
                    hint.hostShadow = std::array<float, 4>{h.hostShadowColour[0], h.hostShadowColour[1],
                                                           h.hostShadowColour[2], h.hostShadowEnabled};
            }
            renderer.setWaterHints(std::move(hints));
        }
    }
    if (project.materials.empty()) return;
    // A copy, since the project is const and the layer numbers written below hold only for this
    // asset.
    std::vector<MaterialOverride> overrides = project.materials;
    for (MaterialOverride& o : overrides)
        for (std::size_t i = 0; i < project.viewerMaterials.size(); ++i)
            if (!o.name.empty() && project.viewerMaterials[i].name == o.name) {
                // Replaces whatever layer the override carried. Stopping at the first match picks
                // the same layer for a duplicated name as the assignments do; overrides without a
                // name or a match keep their own layer.
                o.layer = materials.firstViewerLayer + static_cast<std::uint32_t>(i);
                break;
            }
    renderer.applyMaterialOverrides(overrides, false);
}

}  // namespace batch
