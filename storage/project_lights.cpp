/*
 * Converts light override rows and viewer lights between project JSON and their in-memory structs.
 * Reading is strict for both kinds: a bad entry goes to fail and no partial list is returned.
 * Saving differs: override rows first pass through lightRowsForSave, which repairs or drops bad
 * values and adds a warning, while an invalid viewer light stops the save. Several writer
 * conditions rely on the reader's limits and defaults, so the two sides have to change together.
 */
#include "storage/project_json.h"

#include "app/process/log_stream.h"
#include "app/records/viewer_light_check.h"

#include <cmath>
#include <set>
#include <unordered_set>

namespace storage {
namespace {

using namespace project_json;

// The reader refuses a longer list outright, whereas the save path keeps rows up to this number
// and counts the rest as skipped.
constexpr size_t kMaxOverrideRows = 4096;
constexpr size_t kMaxSourceUnits = 1024;

// Accepts whole ids in two separate ranges, 0 to 4095 and 65536 to 196607, so 4096 or 65535 is
// refused. Both ranges fit an int32, which makes the later cast exact.
bool isStoredOverrideId(double id) {
    return isWhole(id) && id >= 0 && (id <= 4095 || (id >= 65536 && id <= 196607));
}

// The position of each key is the index that flag() switches on, so both must keep the same order.
const char* const kOptionalFlags[] = {"invisible", "affectDiffuse", "affectSpecular", "affectReflections"};

// Returns a reference so that one index serves both the reader, which assigns through it, and the
// writer, which tests it. Any index other than 0, 1 or 2 selects affectReflections.
std::optional<bool>& flag(LightOverride& row, int i) {
    switch (i) {
        case 0: return row.invisible;
        case 1: return row.affectDiffuse;
        case 2: return row.affectSpecular;
        default: return row.affectReflections;
    }
}

// A missing key gives the fallback without checking it against lo and hi. A present value must be
// an array of exactly three finite numbers, tested as doubles before they are narrowed to float.
Vec3f readVector(const Json& object, const char* name, Vec3f fallback, double lo, double hi) {
    const Json* value = find(object, name);
    if (!value) return fallback;
    if (!value->is_array() || value->size() != 3) fail("Invalid viewer light vector");
    float c[3];
    for (size_t i = 0; i < 3; ++i) {
        const Json& element = (*value)[i];
        if (!element.is_number()) fail("Invalid viewer light vector");
        const double v = element.get<double>();
        if (!std::isfinite(v) || v < lo || v > hi) fail("Invalid viewer light vector");
        c[i] = static_cast<float>(v);
    }
    return {c[0], c[1], c[2]};
}

Json vector(Vec3f v) { return Json::array({number(v.x), number(v.y), number(v.z)}); }

}  // namespace

std::vector<LightOverride> readLightOverrides(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxOverrideRows) fail("Too many light overrides");
    std::vector<LightOverride> rows;
    std::unordered_set<std::int32_t> seen;
    for (const Json& element : elements) {
        asObject(element);
        const double id = asNumber(member(element, "id"));
        const Json* tintValue = find(element, "tint");
        // An absent tint reads as 16777215, which is 0xFFFFFF, the largest value the check below
        // accepts.
        const double tint = tintValue ? asNumber(*tintValue) : 16777215.0;
        // The order matters: the id is range-checked before it is cast, and inserted last, so only
        // an acceptable id enters the set. A failed insert means that an earlier row already used
        // this id.
        if (!isStoredOverrideId(id) || !isWhole(tint) || tint < 0 || tint > 16777215 ||
            !seen.insert(static_cast<std::int32_t>(id)).second) {
            fail("Invalid light identity or tint");
        }
        LightOverride row;
        row.id = static_cast<std::int32_t>(id);
        row.tint = static_cast<std::uint32_t>(tint);
        row.source = readString(element, "source");
        if (units(row.source) > kMaxSourceUnits) fail("Light identity is too long");
        row.multiplier = static_cast<float>(readBoundedNumber(element, "multiplier", 1, 0, 100));
        row.enabled = readBool(element, "enabled", true);
        // An absent key leaves the optional empty, which keeps "not set" distinct from an explicit
        // false.
        for (int i = 0; i < 4; ++i) {
            if (const Json* value = find(element, kOptionalFlags[i])) flag(row, i) = value->get<bool>();
        }
        // The find test keeps sunSize empty when the key is absent; otherwise the fallback 0.53
        // would turn into a stored value.
        if (find(element, "sunSize")) row.sunSize = static_cast<float>(readBoundedNumber(element, "sunSize", 0.53, 0, 57));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Returns a cleaned copy and leaves the caller's rows untouched. Row order is kept, and when ids
// repeat the first acceptable row wins.
std::vector<LightOverride> lightRowsForSave(const std::vector<LightOverride>& rows, std::vector<std::string>& warnings) {
    std::vector<LightOverride> kept;
    std::set<std::int32_t> ids;
    size_t adjusted = 0, skipped = 0;
    for (const LightOverride& original : rows) {
        // The limit is compared with the rows kept so far, so dropped rows do not use up places.
        if (!isValidLightOverrideId(original.id) || units(original.source) > kMaxSourceUnits ||
            kept.size() >= kMaxOverrideRows || ids.count(original.id)) {
            ++skipped;
            continue;
        }
        LightOverride row = original;
        bool changed = false;
        // The finite test comes first because NaN compares false with both limits and would slip
        // past them. A multiplier of 250 becomes 100, -2 becomes 0 and NaN becomes 1.
        if (!std::isfinite(row.multiplier)) row.multiplier = 1.0f, changed = true;
        else if (row.multiplier < 0.0f) row.multiplier = 0.0f, changed = true;
        else if (row.multiplier > 100.0f) row.multiplier = 100.0f, changed = true;
        // Keeps the low 24 bits, so 0x1FF8040 becomes 0xFF8040.
        if (row.tint > 0xFFFFFFu) row.tint &= 0xFFFFFFu, changed = true;
        if (changed) ++adjusted;
        // The sun size is counted apart from the fields above. A row with a bad multiplier and a
        // bad tint adds one to adjusted, and a bad sun size in the same row adds another.
        if (row.sunSize) {
            float& size = *row.sunSize;
            bool sizeChanged = true;
            if (!std::isfinite(size)) size = 0.53f;
            else if (size < 0.0f) size = 0.0f;
            else if (size > 57.0f) size = 57.0f;
            else sizeChanged = false;
            if (sizeChanged) ++adjusted;
        }
        ids.insert(row.id);
        kept.push_back(std::move(row));
    }
    // Both counts share a single message: two adjustments and one skipped row are reported as 3
    // values, "adjusted or left out".
    if (adjusted || skipped) {
        log_stream::Line("PROJECT SAVE light rows").field("adjusted", adjusted).field("skipped", skipped).write();
        warnings.push_back(std::to_string(adjusted + skipped) + " Light Mix value(s) were out of range and were " +
                           (skipped ? "adjusted or left out." : "adjusted."));
    }
    return kept;
}

Json writeLightOverrides(const std::vector<LightOverride>& rows, std::vector<std::string>& warnings) {
    Json array = Json::array();
    for (const LightOverride& row : lightRowsForSave(rows, warnings)) {
        Json object = Json::object();
        object["id"] = row.id;
        object["source"] = row.source;
        object["enabled"] = row.enabled;
        object["multiplier"] = number(row.multiplier);
        object["tint"] = row.tint;
        for (int i = 0; i < 4; ++i) {
            // flag() takes a non-const row, hence the cast; the result is only read here. The rows
            // belong to the temporary list that the range-for keeps alive.
            const std::optional<bool>& value = flag(const_cast<LightOverride&>(row), i);
            if (value) object[kOptionalFlags[i]] = *value;
        }
        if (row.sunSize) object["sunSize"] = number(*row.sunSize);
        array.push_back(std::move(object));
    }
    return array;
}

std::vector<ViewerLight> readViewerLights(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxViewerLights) fail("Too many viewer lights");
    std::vector<ViewerLight> lights;
    for (const Json& element : elements) {
        asObject(element);
        ViewerLight light;
        light.name = readString(element, "name");
        // A missing type means "point", while an unrecognised word yields an empty optional and is
        // refused.
        const std::optional<std::int32_t> type = viewerLightTypeFromWord(readString(element, "type", "point"));
        if (!type) fail("Unknown viewer light type");
        light.type = *type;
        light.enabled = readBool(element, "enabled", true);
        light.shadows = readBool(element, "shadows", true);
        light.invisible = readBool(element, "invisible", true);
        light.affectDiffuse = readBool(element, "affectDiffuse", true);
        light.affectSpecular = readBool(element, "affectSpecular", true);
        light.affectReflections = readBool(element, "affectReflections", false);
        light.position = readVector(element, "position", {0, 0, 0}, -10000000.0, 10000000.0);
        // Colour channels may go up to 100 here, unlike material colours, which stop at 1.
        light.color = readVector(element, "color", {1, 1, 1}, 0.0, 100.0);
        light.azimuth = static_cast<float>(readBoundedNumber(element, "azimuth", 0, -360, 360));
        light.elevation = static_cast<float>(readBoundedNumber(element, "elevation", -90, -90, 90));
        light.power = static_cast<float>(readBoundedNumber(element, "power", 100, 0, 10000000));
        light.temperature = static_cast<float>(readBoundedNumber(element, "temperature", 0, 0, 40000));
        light.size = static_cast<float>(readBoundedNumber(element, "size", 0.1, 0, 1000));
        light.sizeV = static_cast<float>(readBoundedNumber(element, "sizeV", 0.5, 0, 1000));
        light.cone = static_cast<float>(readBoundedNumber(element, "cone", 45, 1, 179));
        light.blend = static_cast<float>(readBoundedNumber(element, "blend", 0.15, 0, 1));
        light.ies = readString(element, "ies", light.ies);
        // Needs both type and ies to be read already. The general validity check follows once
        // every field is filled.
        if (light.type == static_cast<std::int32_t>(ViewerLightType::Ies) && light.ies.empty()) {
            fail("IES viewer light without a file");
        }
        if (!isValidViewerLight(light)) fail("Invalid viewer light");
        lights.push_back(std::move(light));
    }
    return lights;
}

// Nothing is repaired here: one invalid light fails the whole write.
Json writeViewerLights(const std::vector<ViewerLight>& lights) {
    if (lights.size() > kMaxViewerLights) fail("Too many viewer lights");
    Json array = Json::array();
    for (const ViewerLight& light : lights) {
        // An IES light without a file would be refused when read back.
        if (!isValidViewerLight(light) || !withinTolerance(light.azimuth, -360, 360) ||
            (light.type == static_cast<std::int32_t>(ViewerLightType::Ies) && light.ies.empty())) {
            fail("Cannot save an invalid viewer light");
        }
        Json object = Json::object();
        object["name"] = light.name;
        object["type"] = std::string(viewerLightTypeWord(light.type));
        object["enabled"] = light.enabled;
        object["shadows"] = light.shadows;
        // These four flags are written only when they differ from what the reader assumes for a
        // missing key. That default is false for affectReflections and true for the others, so its
        // test is the other way round. Changing a reader default without its test here would flip
        // saved lights on reopening.
        if (!light.invisible) object["invisible"] = false;
        if (!light.affectDiffuse) object["affectDiffuse"] = false;
        if (!light.affectSpecular) object["affectSpecular"] = false;
        if (light.affectReflections) object["affectReflections"] = true;
        object["position"] = vector(light.position);
        object["color"] = vector(light.color);
        object["azimuth"] = number(light.azimuth);
        object["elevation"] = number(light.elevation);
        object["power"] = number(light.power);
        object["temperature"] = number(light.temperature);
        object["size"] = number(light.size);
        object["sizeV"] = number(light.sizeV);
        object["cone"] = number(light.cone);
        object["blend"] = number(light.blend);
        if (!light.ies.empty()) object["ies"] = light.ies;
        array.push_back(std::move(object));
    }
    return array;
}

}  // namespace storage
