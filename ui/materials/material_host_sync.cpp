/*
 * Builds JSON requests for the host from edited overrides and reads its answers. Per-layer tables
 * track values as bits: makeMaterialEdits sends what unappliedBits reports, marks those bits
 * awaiting and stores the merged values as the layer's baseline. An "applied" answer leaves the
 * bits awaiting until settleHostEcho sees the host's own edit; another status moves them to kept,
 * which holds them back while the value matches the baseline. Call hostWinsConflicts before
 * settleHostEcho, which removes the awaiting bits it relies on. For unbook, copy the object before
 * making messages.
 */
#include "ui/materials/material_host_sync.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "live/json_integers.h"
#include "ui/materials/color_correction.h"

namespace materials {

namespace {

std::string textMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

HostMaterialInfo readHostInfo(const nlohmann::json& host) {
    HostMaterialInfo info;
    info.className = textMember(host, "class");
    info.name = textMember(host, "name");
    info.application = textMember(host, "application");
    // Clamped before the cast, since converting a double outside the target's range is undefined:
    // -3 becomes 0 and 5e9 becomes 1000000000.
    if (const auto objects = host.find("objects"); objects != host.end() && objects->is_number())
        info.objects = static_cast<std::uint32_t>(std::clamp(objects->get<double>(), 0.0, 1000000000.0));
    if (const auto values = host.find("values"); values != host.end() && values->is_object())
        for (const auto& [key, value] : values->items())
            if (value.is_number()) info.values[key] = value.get<double>();
    return info;
}

// Erases an entry once its last bit goes: 6 without 2 leaves 4, and 4 without 4 leaves no entry.
void removeBits(LayerBits& table, std::uint32_t layer, std::uint32_t bits) {
    const auto it = table.find(layer);
    if (it == table.end()) return;
    it->second &= ~bits;
    if (it->second == 0) table.erase(it);
}

std::uint32_t bitsOf(const LayerBits& table, std::uint32_t layer) {
    const auto it = table.find(layer);
    return it == table.end() ? 0 : it->second;
}

// A layer the snapshot lacks is erased, not set to a default, because unappliedBits reads a
// missing baseline as nothing sent yet.
template <class Map>
void restoreEntry(Map& now, const Map& before, std::uint32_t layer) {
    if (const auto it = before.find(layer); it != before.end())
        now[layer] = it->second;
    else
        now.erase(layer);
}

}  // namespace

float hostMaterialValue(const HostMaterialInfo* info, const std::string& name, float fallback) {
    if (!info) return fallback;
    const auto it = info->values.find(name);
    return it == info->values.end() ? fallback : static_cast<float>(it->second);
}

MaterialHostSync::MaterialHostSync() {
    const char* partial = std::getenv("HALCYTE_PARTIAL_KEPT");
    emissionCheck = !(partial && std::strcmp(partial, "0") == 0);
}

// Booked with no bits and the query flag, so its answer never touches the awaiting or kept tables,
// whatever the status.
HostMessage MaterialHostSync::makeMaterialQuery(std::uint32_t layer, const std::string& name) {
    // Ids only count up, and clear() leaves the counter alone, so a late answer to a forgotten
    // request can't be matched to a newer one.
    const std::uint64_t id = nextId++;
    const nlohmann::json message = {{"id", id}, {"kind", "materialQuery"}, {"layer", layer}, {"material", name}};
    pending[id] = {layer, 0, true};
    // With the strict default handler, dump throws on a name that isn't valid UTF-8; here bad
    // bytes become the replacement character.
    return {id, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::vector<HostMaterialAnswer> MaterialHostSync::takeAnswers(const std::vector<std::string>& lines) {
    std::vector<HostMaterialAnswer> answers;
    for (const std::string& line : lines) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object()) continue;
        const auto idField = object.find("id");
        if (idField == object.end()) continue;
        const std::optional<std::uint64_t> id = json_integers::wholeUnsigned(*idField);
        if (!id) continue;
        // Layer, bits and kind come from the booking, not from the host's line. The booking is
        // erased after use, so a repeated answer is skipped.
        const auto request = pending.find(*id);
        if (request == pending.end()) continue;
        HostMaterialAnswer a;
        a.id = *id;
        a.layer = request->second.layer;
        a.bits = request->second.bits;
        a.query = request->second.query;
        const auto status = object.find("status");
        a.status = status != object.end() && status->is_string() ? status->get<std::string>() : "failed";
        a.message = textMember(object, "message");
        if (const auto host = object.find("host"); host != object.end() && host->is_object()) a.host = readHostInfo(*host);
        // The bits move to kept while the baseline still holds the sent values, so unappliedBits
        // stays quiet until the value changes, instead of reporting the same refused edit each
        // time.
        if (!a.query && a.status != "applied") {
            removeBits(awaiting, a.layer, a.bits);
            if (a.bits) kept[a.layer] |= a.bits;
        }
        // An applied edit can still have left the emission colour as it was. The bit then joins
        // kept without leaving awaiting; emissionKeptLayers gets the layer only if no echo has
        // cleared that bit yet.
        if (emissionCheck && !a.query && a.status == "applied" && (a.bits & value_bit::emission) &&
            hostKeptEmissionColor(object, a.message)) {
            a.emissionKept = true;
            kept[a.layer] |= value_bit::emission;
            if (bitsOf(awaiting, a.layer) & value_bit::emission) emissionKeptLayers.insert(a.layer);
        }
        pending.erase(request);
        answers.push_back(std::move(a));
    }
    return answers;
}

// Starts from the values where the override differs from the surface alone. With a baseline, such
// a bit is left out only if its value still equals the baseline and it is awaiting or kept.
// Example: roughness edited from 0.5 to 0.2 is reported and sent; while awaited it stays silent at
// 0.2, but moving it to 0.3 differs from the baseline and reports it again.
std::uint32_t MaterialHostSync::unappliedBits(std::uint32_t layer, const MaterialOverride* o,
                                              const MaterialSurfaceInfo& s) const {
    if (!o || !o->isEdited()) return 0;
    const MaterialEditValues e = mergeMaterialEditValues(o, s), h = mergeMaterialEditValues(nullptr, s);
    const std::uint32_t d = MaterialEditValues::changedBits(e, h);
    const auto baseline = baselines.find(layer);
    if (baseline == baselines.end()) return d;
    const std::uint32_t sentOrKept = bitsOf(awaiting, layer) | bitsOf(kept, layer);
    return d & (MaterialEditValues::changedBits(e, baseline->second) | ~sentOrKept);
}

std::vector<HostMessage> MaterialHostSync::makeMaterialEdits(const std::vector<MaterialOverride>& overrides,
                                                             const SurfaceLookup& surface, const LayerNames& name) {
    std::vector<HostMessage> messages;
    for (const MaterialOverride& o : overrides) {
        const MaterialSurfaceInfo* s = surface ? surface(o.layer) : nullptr;
        if (!s) continue;
        const std::uint32_t bits = unappliedBits(o.layer, &o, *s);
        if (bits == 0) continue;
        const MaterialEditValues values = mergeMaterialEditValues(&o, *s);
        // Read before the booking below changes them: awaiting and baseline still describe the
        // message before this one, which the previous values depend on.
        const std::uint32_t awaited = bitsOf(awaiting, o.layer);
        const auto baseline = baselines.find(o.layer);
        MaterialEditValues previous;
        previous.normalScale = 1.0f;
        // The previous scale is 1 unless an earlier one still awaits its echo. Going from 2 to 3
        // before the echo sends 3 with a previous of 2; after it, the previous is 1 again.
        // Emission below works alike, but starts from the surface's own colour.
        if ((awaited & value_bit::normalScale) && baseline != baselines.end()) previous.normalScale = baseline->second.normalScale;
        const std::uint64_t id = nextId++;
        nlohmann::json message = {{"id", id}, {"kind", "materialEdit"}, {"layer", o.layer},
                                  {"material", name ? name(o.layer) : std::string()}};
        nlohmann::json valuesJson = materialValuesJson(values, bits, previous);
        if (bits & value_bit::emission) {
            std::optional<Rgb> before = mergeMaterialEditValues(nullptr, *s).emission;
            if ((awaited & value_bit::emission) && baseline != baselines.end()) before = baseline->second.emission;
            putOptionalColor(valuesJson, "emissionPrevious", before);
        }
        message["values"] = std::move(valuesJson);
        messages.push_back({id, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
        pending[id] = {o.layer, bits, false};
        awaiting[o.layer] |= bits;
        removeBits(kept, o.layer, bits);
        if (bits & value_bit::emission) {
            emissionKeptLayers.erase(o.layer);
            if (o.emission)
                keptEmission[o.layer] = Rgb{o.emission->x, o.emission->y, o.emission->z};
            else
                keptEmission.erase(o.layer);
        }
        baselines[o.layer] = values;
    }
    return messages;
}

// Rolls back only this message's layer, so bookings for other layers survive. An id that is no
// longer pending, such as one already answered, changes nothing.
void MaterialHostSync::unbook(const HostMessage& message, const MaterialHostSync& before) {
    const auto request = pending.find(message.id);
    if (request == pending.end()) return;
    const std::uint32_t layer = request->second.layer;
    pending.erase(request);
    restoreEntry(awaiting, before.awaiting, layer);
    restoreEntry(kept, before.kept, layer);
    restoreEntry(keptEmission, before.keptEmission, layer);
    restoreEntry(baselines, before.baselines, layer);
    if (before.emissionKeptLayers.count(layer))
        emissionKeptLayers.insert(layer);
    else
        emissionKeptLayers.erase(layer);
}

void MaterialHostSync::storeBaseline(std::uint32_t layer, const MaterialSurfaceInfo& s) {
    baselines[layer] = mergeMaterialEditValues(nullptr, s);
}

// Aligns only the baseline's emission with the override, so a kept or awaiting emission bit no
// longer counts as changed in unappliedBits. A layer without a baseline gets none.
void MaterialHostSync::setKeptEmission(const MaterialOverride& o, const MaterialSurfaceInfo& s) {
    const auto baseline = baselines.find(o.layer);
    if (baseline != baselines.end()) baseline->second.emission = mergeMaterialEditValues(&o, s).emission;
}

void MaterialHostSync::clear() {
    baselines.clear();
    awaiting.clear();
    pending.clear();
    keptEmission.clear();
    emissionKeptLayers.clear();
    kept.clear();
}

LayerBits MaterialHostSync::hostWinsConflicts(const std::vector<LiveMaterialEdit>& edits,
                                              const std::vector<MaterialOverride>& overrides,
                                              const SurfaceLookup& surface) const {
    LayerBits conflicts;
    for (const LiveMaterialEdit& edit : edits) {
        const MaterialSurfaceInfo* s = surface ? surface(edit.layer) : nullptr;
        const auto o = std::find_if(overrides.begin(), overrides.end(),
                                    [&](const MaterialOverride& x) { return x.layer == edit.layer; });
        if (!s || o == overrides.end()) continue;
        const std::uint32_t bits = unappliedBits(edit.layer, &*o, *s) & hostEditMask(edit) & ~bitsOf(awaiting, edit.layer);
        if (bits) conflicts[edit.layer] |= bits;
    }
    return conflicts;
}

// Matches by bit alone; the echoed value isn't compared with the one sent. Bits that nobody awaits
// are not reported.
LayerBits MaterialHostSync::settleHostEcho(const std::vector<LiveMaterialEdit>& edits) {
    LayerBits settled;
    for (const LiveMaterialEdit& edit : edits) {
        const std::uint32_t c = hostEditMask(edit) & bitsOf(awaiting, edit.layer);
        if (c == 0) continue;
        settled[edit.layer] |= c;
        removeBits(awaiting, edit.layer, c);
    }
    return settled;
}

// A map counts as both color and cc, even if the edit has neither. The refractionGlossiness and
// coat bits are never set here, so settleHostEcho leaves them awaiting.
std::uint32_t hostEditMask(const LiveMaterialEdit& edit) {
    std::uint32_t mask = 0;
    if (edit.map) {
        mask |= value_bit::color | value_bit::cc;
    } else {
        if (edit.color) mask |= value_bit::color;
        if (edit.cc) mask |= value_bit::cc;
    }
    if (edit.roughness) mask |= value_bit::roughness;
    if (edit.metal || edit.metalness) mask |= value_bit::metalness;
    if (edit.ior || edit.reflectionIor) mask |= value_bit::ior;
    if (edit.reflection) mask |= value_bit::reflection;
    if (edit.transmission) mask |= value_bit::refraction;
    if (edit.emission) mask |= value_bit::emission;
    if (edit.opacity) mask |= value_bit::opacity;
    if (edit.normalScale) mask |= value_bit::normalScale;
    return mask;
}

nlohmann::json colorArrayJson(const Rgb& colour) {
    return nlohmann::json::array({static_cast<double>(colour[0]), static_cast<double>(colour[1]), static_cast<double>(colour[2])});
}

void putOptionalNumber(nlohmann::json& object, const char* key, const std::optional<float>& value) {
    if (value) object[key] = static_cast<double>(*value);
}

void putOptionalColor(nlohmann::json& object, const char* key, const std::optional<Rgb>& colour) {
    if (colour) object[key] = colorArrayJson(*colour);
}

// A requested bit whose value is absent leaves its key out. The exception is normalScalePrevious,
// which goes out with its bit regardless.
nlohmann::json materialValuesJson(const MaterialEditValues& v, std::uint32_t bits, const MaterialEditValues& previous) {
    nlohmann::json out = nlohmann::json::object();
    if (bits & value_bit::color) putOptionalColor(out, "color", v.color);
    if (bits & value_bit::roughness) putOptionalNumber(out, "roughness", v.roughness);
    if (bits & value_bit::metalness) putOptionalNumber(out, "metalness", v.metalness);
    if (bits & value_bit::ior) putOptionalNumber(out, "ior", v.ior);
    if (bits & value_bit::reflection) putOptionalColor(out, "reflection", v.reflection);
    if (bits & value_bit::refraction) putOptionalColor(out, "refraction", v.refraction);
    if (bits & value_bit::refractionGlossiness) putOptionalNumber(out, "refractionGlossiness", v.refractionGlossiness);
    if (bits & value_bit::emission) putOptionalColor(out, "emission", v.emission);
    if (bits & value_bit::opacity) putOptionalNumber(out, "opacity", v.opacity);
    if (bits & value_bit::normalScale) {
        putOptionalNumber(out, "normalScale", v.normalScale);
        out["normalScalePrevious"] = static_cast<double>(previous.normalScale.value_or(1.0f));
    }
    if (bits & value_bit::coat) {
        putOptionalNumber(out, "coatAmount", v.coatAmount);
        putOptionalNumber(out, "coatGlossiness", v.coatGlossiness);
    }
    if ((bits & value_bit::cc) && v.cc) out["cc"] = colorCorrectionJson(*v.cc);
    return out;
}

// If present, keptValues decides alone: an empty list gives false even if the message has the
// phrase, and so does a value that isn't a list. Only an answer without that key is judged by the
// message's wording, which must contain this phrase exactly.
bool hostKeptEmissionColor(const nlohmann::json& answer, const std::string& message) {
    if (const auto kept = answer.find("keptValues"); kept != answer.end()) {
        if (!kept->is_array()) return false;
        return std::any_of(kept->begin(), kept->end(),
                           [](const nlohmann::json& v) { return v.is_string() && v.get<std::string>() == "emissionColor"; });
    }
    return message.find("comes from a texture (only its intensity was written)") != std::string::npos;
}

}  // namespace materials
