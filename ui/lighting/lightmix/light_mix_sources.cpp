/*
 * Fills the light mix model from the files of a scene folder: binary light records first, then
 * JSON side files that refine those rows and list the material rows. loadScene clears the old
 * scene, reads the lights, derives the groups, reads the materials and builds the row list last,
 * since that list draws on the others. An exception from the light records is held until the model
 * is consistent again and then passed on. reloadMaterialRows repeats only the material part and
 * afterwards fits the saved values and the selection to the new rows.
 */
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/process/json_file.h"
#include "app/process/log_stream.h"
#include "batch/scene_inputs.h"
#include "ui/lighting/lightmix/light_mix_model.h"

namespace lightmix {

namespace {

// In bytes, 64 MiB. readPlainJson turns away a file of exactly this size too.
constexpr std::uintmax_t kSideFileLimit = 67108864;
// The values are compared after a little-endian read, so the low byte 0x4C is the "L" that comes
// first in the file.
constexpr std::uint32_t kMagicLgt1 = 0x3154474C;  // "LGT1"
constexpr std::uint32_t kMagicLgt2 = 0x3254474C;  // "LGT2"

// Copies the bytes instead of casting the pointer, so p needs no alignment; the result is in the
// host's byte order.
std::uint32_t u32At(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A plain file (no directory or link) smaller than the limit, parsed; null otherwise.
nlohmann::json readPlainJson(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a regular file fails the test on the
    // next line.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return nullptr;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size >= kSideFileLimit) return nullptr;
    std::ifstream in(path, std::ios::binary);
    // With exceptions off, malformed text gives a discarded value instead of a throw. Callers
    // therefore test is_object, which rejects that value as well as null.
    return nlohmann::json::parse(in, nullptr, false);
}

// Tests the value and not how it was written: 3 and 3.0 both pass, 3.5 does not. Both bounds are
// inclusive, and callers rely on this check before casting the number to an integer.
bool wholeIn(const nlohmann::json& v, double lo, double hi) {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    return std::isfinite(d) && d >= lo && d <= hi && d == std::floor(d);
}

// Overlays the audit's names, units and lumens on rows already read from the light records; it
// adds no rows. An entry without a usable id, name or source ends the pass, and the rows changed
// before it keep their new values.
void applyAudit(const nlohmann::json& audit, std::vector<LightRow>& rows, double& photometricScale) {
    if (!audit.is_object()) return;
    if (auto it = audit.find("photometric_scale"); it != audit.end() && it->is_number()) {
        const double s = it->get<double>();
        if (std::isfinite(s) && s > 0) photometricScale = s;
    }
    const auto lights = audit.find("lights");
    if (lights == audit.end() || !lights->is_array()) return;
    for (const nlohmann::json& e : *lights) {
        if (!e.is_object()) return;
        const auto id = e.find("id"), name = e.find("name"), source = e.find("source");
        if (id == e.end() || !id->is_number() || name == e.end() || !name->is_string() || source == e.end() ||
            !source->is_string())
            return;
        // Ids are zero-based row indexes. With no rows the upper bound is -1, so no id passes and
        // the indexing below is not reached.
        if (!wholeIn(*id, 0, static_cast<double>(rows.size()) - 1)) continue;
        LightRow& row = rows[static_cast<std::size_t>(id->get<double>())];
        row.name = name->get<std::string>();
        row.source = source->get<std::string>();
        if (auto g = e.find("group"); g != e.end() && g->is_string()) row.group = g->get<std::string>();
        if (auto t = e.find("type"); t != e.end() && t->is_string()) row.hostType = t->get<std::string>();
        const auto si = e.find("source_intensity"), su = e.find("source_units");
        if (si != e.end() && su != e.end() && si->is_number() && su->is_number()) {
            const double intensity = si->get<double>();
            // Intensity and units are taken as a pair or not at all, as one means nothing without
            // the other. The range 0 to 4 matches the five entries of the unit name tables that
            // hostUnits indexes.
            if (std::isfinite(intensity) && intensity >= 0 && wholeIn(*su, 0, 4)) {
                row.hostIntensity = static_cast<float>(intensity);
                row.hostUnits = static_cast<std::int32_t>(su->get<double>());
            }
        }
        if (auto l = e.find("lumens"); l != e.end() && l->is_number()) {
            const double lm = l->get<double>();
            // Zero is a real value here; lumensValue reads a negative number as "no lumens known",
            // so none may come in from the file.
            if (std::isfinite(lm) && lm >= 0) row.lumens = lm;
        }
        if (auto in = e.find("instance"); in != e.end() && in->is_string() && in->get<std::string>().size() <= 256)
            row.instance = in->get<std::string>();
    }
}

}  // namespace

LightRow makeLightRow(const SceneLight& r, const std::string& name) {
    LightRow row;
    row.name = name;
    // Bit 8 is the off bit: a record is enabled when it is clear.
    row.enabled = !(r.flags & 8u);
    row.kind = static_cast<std::int32_t>(r.type);
    // Only type 3 has a mode: flag 32 gives 2 (IES), otherwise an axisV.x above -1.5 gives 1
    // (spot) and the rest 0 (point). typeLabel turns these numbers into words.
    if (r.type == 3) row.mode = (r.flags & 32u) ? 2 : (r.axisV.x > -1.5f ? 1 : 0);
    // Scales the colour so that its largest channel is 1: (2, 1, 0.5) becomes (1, 0.5, 0.25). The
    // 1e-6 floor keeps a black light from dividing by zero.
    const float m = std::max({r.color.x, r.color.y, r.color.z, 1e-6f});
    row.color = {r.color.x / m, r.color.y / m, r.color.z / m};
    // Kept as the reference that liveRatio divides the renderer's current radiance by.
    row.baseIntensity = r.radiance;
    row.flags = r.flags;
    row.size = r.radius;
    row.diffuse = r.diffuse;
    row.specular = r.specular;
    return row;
}

// Appends to sceneLights, so the caller clears the list first. A lights.bin that cannot be opened
// counts as a scene without lights, while a bad header or a short record throws, and then the
// audit is not applied.
void LightMixModel::loadSceneLights(const std::filesystem::path& folder) {
    std::ifstream in(folder / "lights.bin", std::ios::binary);
    if (in) {
        unsigned char header[16];
        if (!in.read(reinterpret_cast<char*>(header), 16)) throw std::runtime_error("Invalid Lightmix cache");
        const std::uint32_t magic = u32At(header), count = u32At(header + 4), size = u32At(header + 8),
                            second = u32At(header + 12);
        // Records are read straight into SceneLight, so the stored record size must equal the
        // struct's size. The count is bounded before the loop starts.
        if ((magic != kMagicLgt1 && magic != kMagicLgt2) || count > kMaxSceneLights || size != sizeof(SceneLight) ||
            second > kMaxSceneLights)
            throw std::runtime_error("Invalid Lightmix cache");
        for (std::uint32_t i = 0; i < count; ++i) {
            SceneLight record;
            if (!in.read(reinterpret_cast<char*>(&record), sizeof record)) throw std::runtime_error("Incomplete light data");
            // The default name counts from 1, so the row with audit id 0 is "Light 1" until the
            // audit renames it.
            sceneLights.push_back(makeLightRow(record, "Light " + std::to_string(i + 1)));
        }
    }
    applyAudit(readPlainJson(folder / "light-audit.json"), sceneLights, photometricScale);
}

void LightMixModel::loadLightMaterials(const std::filesystem::path& folder) {
    interiorMaps.clear();
    lightMaterials.clear();
    const nlohmann::json interior = readPlainJson(folder / "material-interior.json");
    if (interior.is_object()) {
        const auto list = interior.find("materials");
        bool bad = list == interior.end() || !list->is_array();
        if (!bad)
            for (const nlohmann::json& e : *list) {
                // find is called only on an object; for other values end() stands in and the entry
                // is judged malformed below.
                const auto layer = e.is_object() ? e.find("layer") : e.end();
                if (!e.is_object() || layer == e.end() || !layer->is_number()) {
                    bad = true;
                    break;
                }
                // A number outside 1 to 65535, or a fraction, skips just this entry; a missing or
                // non-numeric layer discards the whole list.
                if (!wholeIn(*layer, 1, 65535)) continue;
                const int n = static_cast<int>(layer->get<double>());
                // The first entry for a layer wins, which keeps the layer unique among the rows.
                if (std::any_of(interiorMaps.begin(), interiorMaps.end(), [&](const auto& m) { return m.layer == n; }))
                    continue;
                // A row counts as emissive unless the file says otherwise with a boolean.
                InteriorMapRow row{n, {}, true};
                if (auto nm = e.find("name"); nm != e.end() && nm->is_string()) row.name = nm->get<std::string>();
                if (row.name.empty()) row.name = "Material " + std::to_string(n);
                if (auto em = e.find("emissive"); em != e.end() && em->is_boolean()) row.emissive = em->get<bool>();
                interiorMaps.push_back(std::move(row));
            }
        if (bad) interiorMaps.clear();
        if (interiorMaps.size() > kMaxMaterialRows) interiorMaps.resize(kMaxMaterialRows);
    }
    const nlohmann::json audit = readJsonFile(folder / "material-audit.json", kSideFileLimit);
    try {
        for (const batch::EmissionLayer& e : batch::readEmissionLayers(audit.is_object() ? &audit : nullptr, kMaxMaterialRows))
            lightMaterials.push_back(LightMaterialRow{static_cast<std::int32_t>(e.layer), e.name, e.kind, e.colour});
    } catch (const std::exception&) {
        // A list that cannot be read leaves no light material rows, and the scene still loads.
        lightMaterials.clear();
    }
}

void LightMixModel::loadScene(const std::filesystem::path& folder) {
    sceneLights.clear();
    groups.clear();
    lightGroupOf.clear();
    openGroups.clear();
    sectionCounts = {};
    sectionCollapsed = {};
    photometricScale = kDefaultPhotometricScale;
    savedValues.clear();
    pendingValues.reset();
    hiddenOutlines.clear();
    searchText.clear();
    showFilter = -1;
    // The rows read before a failure stay; groups and materials follow them either way, so
    // every list agrees with the rows whatever the file holds.
    std::exception_ptr failure;
    try {
        loadSceneLights(folder);
    } catch (...) {
        failure = std::current_exception();
    }
    rebuildGroups();
    loadLightMaterials(folder);
    // Scene light ids are their row indexes, so 0 selects the first light.
    selectedId = sceneLights.empty() ? kNoRow : 0;
    buildRowList();
    log_stream::Line("LIGHTMIX SCENE")
        .field("lights", sceneLights.size())
        .field("interiors", interiorMaps.size())
        .field("light_materials", lightMaterials.size())
        .write();
    if (failure) std::rethrow_exception(failure);
}

void LightMixModel::reloadMaterialRows(const std::filesystem::path& folder) {
    loadLightMaterials(folder);
    try {
        // Saved values may refer to material rows that the reload removed, so they are resolved
        // again against the new lists.
        savedValues = resolveSavedValues(savedValues);
    } catch (const std::exception&) {
        // If that fails, only the values of material rows are dropped; those of ids outside this
        // range, such as scene lights, stay.
        std::erase_if(savedValues, [](const LightOverride& v) {
            return v.id >= static_cast<std::int32_t>(kInteriorMapRowBase) && v.id < 0x30000;
        });
    }
    // Clears a selection whose material row is gone, before the row list is built.
    if (selectedId >= kInteriorMapRowBase && selectedId < 0x30000 && !isMaterialId(selectedId)) selectedId = kNoRow;
    postValues();
    buildRowList();
    log_stream::Line("LIGHTMIX MATERIAL ROWS")
        .field("interiors", interiorMaps.size())
        .field("light_materials", lightMaterials.size())
        .write();
}

}  // namespace lightmix
