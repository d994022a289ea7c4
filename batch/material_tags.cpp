/*
 * Matches a project's saved light and material edits to the scene as it is now, using the JSON
 * audit files in the scene's folder. Light overrides split into two kinds: those whose key or code
 * stands for emissive materials get a group code plus a layer, and the rest are looked up by name
 * in the light audit. Material overrides go through the same name lookup. Both passes replace the
 * project's list with the entries that were kept, in their old order.
 */
#include "batch/material_tags.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "batch/batch_state.h"
#include "batch/output_names.h"

namespace batch {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::size_t kMaxEmissionLayers = 1024;

// Accepts whole numbers from 0 to 4294967295, also when written as 3.0; -1, 2.5 and text are
// refused. `out` is written only on success.
bool countsAsId(const Json& v, std::int64_t& out) {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || d > 4294967295.0 || std::floor(d) != d) return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

void logSkipped(const char* word, const std::string& why, const std::string& name) {
    log_stream::writeLine(std::string("RENDER JOB SKIPPED saved ") + word + " edit (" + why +
                          ") name=" + log_stream::escapeValue(name));
}

}  // namespace

const std::string& interiorMapsTag() {
    static const std::string tag = "halcyte:interior-maps";
    return tag;
}

const std::string& lightMaterialsTag() {
    static const std::string tag = "halcyte:light-materials";
    return tag;
}

std::string interiorMapTag(std::string_view name) { return "halcyte:interior-map:" + std::string(name); }
std::string lightMaterialTag(std::string_view name) { return "halcyte:light-material:" + std::string(name); }
// Each group spans 0x10000 codes, so a 16-bit layer added to a group code stays in its group:
// 0x10000 + 65535 is 0x1FFFF, one below the light-material group.
bool isLightMixMaterialCode(std::uint32_t code) { return code >= 0x10000 && code <= 0x2FFFF; }
// The prefix stops before the "s" and the colon, so it matches both the whole-group tag and the
// tags of single materials.
bool isLightMaterialKey(std::string_view key) { return key.starts_with("halcyte:light-material"); }
bool isMaterialLightKey(std::string_view key) {
    return key.starts_with("halcyte:interior-map") || key.starts_with("halcyte:light-material");
}

std::uint32_t findLightMaterialLayer(const std::vector<EmissionLayer>& layers, std::string_view key) {
    for (const EmissionLayer& e : layers)
        if (lightMaterialTag(e.name) == key) return e.layer;
    return 0;
}

// The saved id matters only when a name is ambiguous. A single match overwrites it with the
// audit's id, while several matches accept it only if it is one of theirs. On failure `id` keeps
// its value.
bool resolveSavedEditByAudit(const fs::path& scenePath, const char* auditFile, const char* arrayMember,
                             const char* nameMember, const char* idMember, const std::string& name,
                             std::int64_t& id) {
    // An edit saved without a name cannot be looked up, so it passes with the id it has.
    if (name.empty()) return true;
    const char* word = std::string_view(arrayMember) == "lights" ? "light" : "material";
    const Json audit = tryReadJsonFile(scenePath.parent_path() / auditFile);
    // An unreadable file comes back as an empty object, so it ends here like a file without the
    // array. The contains test must come first, because operator[] on a const Json needs an
    // existing key.
    if (!audit.contains(arrayMember) || !audit[arrayMember].is_array()) {
        logSkipped(word, std::string("scene audit ") + auditFile + " missing or unreadable", name);
        return false;
    }
    std::vector<std::int64_t> ids;
    for (const Json& entry : audit[arrayMember]) {
        if (!entry.is_object() || !entry.contains(nameMember) || !entry.contains(idMember)) continue;
        const Json& n = entry[nameMember];
        std::int64_t value = 0;
        if (!n.is_string() || n.get<std::string>() != name || !countsAsId(entry[idMember], value)) continue;
        ids.push_back(value);
    }
    if (ids.size() == 1) {
        id = ids[0];
        return true;
    }
    if (ids.empty()) {
        logSkipped(word, "not in this scene", name);
        return false;
    }
    // With ids 4 and 9 under one name, a saved 9 is kept, while a saved 5 is skipped as ambiguous.
    for (std::int64_t candidate : ids)
        if (candidate == id) return true;
    logSkipped(word, "name used more than once", name);
    return false;
}

void resolveProjectLightOverrides(StudioProject& project) {
    const fs::path& scene = project.scenePath;
    bool emissionRead = false;
    std::vector<EmissionLayer> emission;
    std::vector<LightOverride> kept;
    for (LightOverride o : project.lightOverrides) {
        const std::string& key = o.source;
        const std::uint32_t code = static_cast<std::uint32_t>(o.id);
        // Either sign is enough: a material key with an ordinary id, or a group code with some
        // other key. These entries bypass the light audit.
        if (isMaterialLightKey(key) || isLightMixMaterialCode(code)) {
            if (key == interiorMapsTag()) {
                o.id = static_cast<std::int32_t>(kInteriorMapsCode);
                kept.push_back(std::move(o));
            } else if (key == lightMaterialsTag()) {
                o.id = static_cast<std::int32_t>(kLightMaterialsCode);
                kept.push_back(std::move(o));
            } else if (!key.empty() && isLightMaterialKey(key)) {
                // The material audit is read at most once per call, and only when a key for a
                // single light material turns up.
                if (!emissionRead) {
                    const Json audit = tryReadJsonFile(scene.parent_path() / "material-audit.json");
                    emission = readEmissionLayers(&audit, kMaxEmissionLayers);
                    emissionRead = true;
                }
                const std::uint32_t layer = findLightMaterialLayer(emission, key);
                if (layer != 0) {
                    // Layer 5 becomes 0x20005.
                    o.id = static_cast<std::int32_t>(kLightMaterialsCode + layer);
                    kept.push_back(std::move(o));
                } else {
                    // No emission entry carries this tag, so the value goes to the pending list
                    // and leaves the project's own list.
                    pendingLightMaterialValues().push_back(std::move(o));
                }
            } else if (!key.empty()) {
                const Json interior = tryReadJsonFile(scene.parent_path() / "material-interior.json");
                if (!interior.contains("materials") || !interior["materials"].is_array()) continue;
                for (const Json& m : interior["materials"]) {
                    if (!m.is_object()) continue;
                    // A missing layer becomes 0, which the range check below rejects.
                    const Json layerValue = m.contains("layer") ? m["layer"] : Json(0);
                    std::int64_t layer = 0;
                    if (!countsAsId(layerValue, layer) || layer < 1 || layer > 65535) continue;
                    const std::string name = m.contains("name") && m["name"].is_string() ? m["name"].get<std::string>() : "";
                    // The key is compared with a tag rebuilt from the material's name, and the
                    // first match wins. When none matches, the override is dropped without a log
                    // line.
                    if (interiorMapTag(name) != key) continue;
                    o.id = static_cast<std::int32_t>(kInteriorMapsCode + layer);
                    kept.push_back(std::move(o));
                    break;
                }
            } else {
                // A group code without a key has no name to check, so it stays as saved.
                kept.push_back(std::move(o));
            }
            continue;
        }
        std::int64_t id = o.id;
        if (resolveSavedEditByAudit(scene, "light-audit.json", "lights", "source", "id", o.source, id)) {
            o.id = static_cast<std::int32_t>(id);
            kept.push_back(std::move(o));
        }
    }
    project.lightOverrides = std::move(kept);
}

std::size_t pruneMaterialOverridesByAudit(StudioProject& project) {
    std::vector<MaterialOverride> kept;
    std::size_t removed = 0;
    for (MaterialOverride& m : project.materials) {
        bool studio = false;
        for (const auto& v : project.viewerMaterials) studio = studio || v.name == m.name;
        std::int64_t layer = m.layer;
        // A studio material's name ends the test before the audit is asked, so its layer stays as
        // saved; otherwise `layer` may come back changed.
        if (studio || resolveSavedEditByAudit(project.scenePath, "material-audit.json", "surface_maps", "material",
                                              "layer", m.name, layer)) {
            m.layer = static_cast<std::uint32_t>(layer);
            kept.push_back(std::move(m));
        } else {
            ++removed;
        }
    }
    project.materials = std::move(kept);
    return removed;
}

}  // namespace batch
