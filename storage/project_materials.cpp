/*
 * Converts material overrides, viewer materials, material assignments and clay options between
 * project JSON and their structs. Each list has a reader and a writer that share a size limit, and
 * the writer applies checks like the reader's, failing on a bad entry instead of repairing it.
 * Optional override fields are driven by two tables of key and member pointer, which the read and
 * write loops both walk. Override layers and viewer material names must be unique within their
 * lists; assignments are not checked for repeats.
 */
#include "storage/project_json.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

namespace storage {
namespace {

using namespace project_json;

constexpr size_t kMaxOverrides = 65535;
constexpr size_t kMaxViewerMaterials = 4096;
constexpr size_t kMaxAssignments = 100000;

// The clamp guarantees a result within lo and hi whatever readBoundedNumber lets through. It
// requires lo to be no greater than hi.
double clampedNumber(const Json& object, const char* key, double fallback, double lo, double hi) {
    return std::clamp(readBoundedNumber(object, key, fallback, lo, hi), lo, hi);
}

// Needs exactly three values, so a fourth component is refused, and a value such as 1.2 fails
// instead of being clamped.
Vec3f readMaterialColor(const Json& value) {
    const Json::array_t& elements = asArray(value);
    if (elements.size() != 3) fail("Material colour needs three values");
    float c[3];
    for (size_t i = 0; i < 3; ++i) {
        const double v = asNumber(elements[i]);
        if (!std::isfinite(v) || v < 0 || v > 1) fail("Material colour outside 0..1");
        c[i] = static_cast<float>(v);
    }
    return {c[0], c[1], c[2]};
}

Json color(Vec3f v) { return Json::array({number(v.x), number(v.y), number(v.z)}); }
// The comparison is written as a negated "inside" test so that NaN, which compares false, counts
// as invalid.
bool colorValid(Vec3f v) {
    for (float c : {v.x, v.y, v.z}) {
        if (!(c >= 0.0f && c <= 1.0f)) return false;
    }
    return true;
}

// Ties a JSON key to the optional colour it fills. The pointer to member lets one loop reach a
// different field on each pass.
struct ColorKey {
    const char* key;
    std::optional<Vec3f> MaterialOverride::*member;
};
// A row added here is both read and written without further code. Changing a key string means that
// values saved under the old key are no longer found.
const ColorKey kColorKeys[] = {{"baseColor", &MaterialOverride::baseColor},
                               {"reflection", &MaterialOverride::reflection},
                               {"refraction", &MaterialOverride::refraction},
                               {"emission", &MaterialOverride::emission},
                               {"waterColor", &MaterialOverride::waterColor}};

// The same idea for optional floats, with the limits that the reader clamps to and the writer
// checks against.
struct ValueKey {
    const char* key;
    std::optional<float> MaterialOverride::*member;
    double lo, hi;
};
// Sizes, tilings and water clarity start at 0.001 rather than 0, so zero cannot be stored for
// them. Signed ranges are used for angles and offsets.
const ValueKey kValueKeys[] = {
    {"metalness", &MaterialOverride::metalness, 0, 1},
    {"ior", &MaterialOverride::ior, 1, 100},
    {"emissionIntensity", &MaterialOverride::emissionIntensity, 0, 1000000},
    {"opacity", &MaterialOverride::opacity, 0, 1},
    {"coatAmount", &MaterialOverride::coatAmount, 0, 1},
    {"coatGlossiness", &MaterialOverride::coatGlossiness, 0, 1},
    {"refractionGlossiness", &MaterialOverride::refractionGlossiness, 0, 1},
    {"waveStrength", &MaterialOverride::waveStrength, 0, 100},
    {"waveSpeed", &MaterialOverride::waveSpeed, 0, 1000},
    {"waveSize", &MaterialOverride::waveSize, 0.001, 1000},
    {"windDirection", &MaterialOverride::windDirection, -360, 360},
    {"waterClarity", &MaterialOverride::waterClarity, 0.001, 1000},
    {"caustics", &MaterialOverride::caustics, 0, 100},
    {"uvTilingU", &MaterialOverride::uvTilingU, 0.001, 1000},
    {"uvTilingV", &MaterialOverride::uvTilingV, 0.001, 1000},
    {"uvOffsetU", &MaterialOverride::uvOffsetU, -1000, 1000},
    {"uvOffsetV", &MaterialOverride::uvOffsetV, -1000, 1000},
    {"uvRotation", &MaterialOverride::uvRotation, -360, 360},
};

// Missing numbers fall back to 0, except gamma, which falls back to 1 because 0 lies outside its
// range. A missing tint keeps the struct's own default.
MaterialColorCorrection readMaterialColorCorrection(const Json& object) {
    asObject(object);
    MaterialColorCorrection cc;
    cc.invert = readBool(object, "invert", false);
    cc.hue = static_cast<float>(clampedNumber(object, "hue", 0, -180, 180));
    cc.saturation = static_cast<float>(clampedNumber(object, "saturation", 0, -100, 100));
    if (const Json* tint = find(object, "tint")) cc.tint = readMaterialColor(*tint);
    cc.tintStrength = static_cast<float>(clampedNumber(object, "tintStrength", 0, 0, 100));
    cc.brightness = static_cast<float>(clampedNumber(object, "brightness", 0, -100, 100));
    cc.contrast = static_cast<float>(clampedNumber(object, "contrast", 0, -100, 100));
    cc.gamma = static_cast<float>(clampedNumber(object, "gamma", 1, 0.1, 10));
    return cc;
}

Json writeMaterialColorCorrection(const MaterialColorCorrection& cc) {
    // NaN fails both comparisons and is therefore rejected. The limits are floats, so a gamma read
    // as 0.1 and narrowed to 0.1f still passes at the lower edge.
    auto in = [](float v, float lo, float hi) { return v >= lo && v <= hi; };
    if (!in(cc.hue, -180, 180) || !in(cc.saturation, -100, 100) || !in(cc.tintStrength, 0, 100) ||
        !in(cc.brightness, -100, 100) || !in(cc.contrast, -100, 100) || !in(cc.gamma, 0.1f, 10) || !colorValid(cc.tint)) {
        fail("Invalid material colour correction");
    }
    Json object = Json::object();
    object["invert"] = cc.invert;
    object["hue"] = number(cc.hue);
    object["saturation"] = number(cc.saturation);
    object["tint"] = color(cc.tint);
    object["tintStrength"] = number(cc.tintStrength);
    object["brightness"] = number(cc.brightness);
    object["contrast"] = number(cc.contrast);
    object["gamma"] = number(cc.gamma);
    return object;
}

}  // namespace

// Reads every override or fails; entries keep their file order. Optional fields stay empty unless
// their key is present.
std::vector<MaterialOverride> readMaterialOverrides(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxOverrides) fail("Too many material overrides");
    std::vector<MaterialOverride> overrides;
    std::unordered_set<std::uint32_t> layers;
    for (const Json& element : elements) {
        asObject(element);
        const double layer = asNumber(member(element, "layer"));
        const Json* tintValue = find(element, "tint");
        const double tint = tintValue ? asNumber(*tintValue) : 16777215.0;
        // Layers run from 1 to 65535, so 0 is refused. The insert stands last so that the cast
        // sees only a checked value, and it returns false when the layer was already used.
        if (!isWhole(layer) || layer < 1 || layer > 65535 || !isWhole(tint) || tint < 0 || tint > 16777215 ||
            !layers.insert(static_cast<std::uint32_t>(layer)).second) {
            fail("Invalid material identity or color");
        }
        MaterialOverride o;
        o.layer = static_cast<std::uint32_t>(layer);
        o.tint = static_cast<std::uint32_t>(tint);
        o.name = readString(element, "name");
        if (units(o.name) > 1024) fail("Material name is too long");
        o.roughness = static_cast<float>(readBoundedNumber(element, "roughness", 0.65, 0.04, 1));
        o.normalStrength = static_cast<float>(readBoundedNumber(element, "normalStrength", 1, 0, 10));
        o.overrideRoughness = readBool(element, "overrideRoughness", false);
        if (const Json* cc = find(element, "baseCC")) o.baseCC = readMaterialColorCorrection(*cc);
        for (const ColorKey& key : kColorKeys) {
            if (const Json* value = find(element, key.key)) o.*key.member = readMaterialColor(*value);
        }
        // The find test decides whether the field is set at all, so the fallback 0 is not meant
        // for absent keys. It would not even suit every row: ior, for one, starts at 1.
        for (const ValueKey& key : kValueKeys) {
            if (find(element, key.key)) o.*key.member = static_cast<float>(clampedNumber(element, key.key, 0, key.lo, key.hi));
        }
        // A value that is not a string is ignored and leaves waterType at its default, unlike a
        // malformed colour, which fails the read.
        if (const Json* water = find(element, "waterType"); water && water->is_string()) {
            o.waterType = materialWaterTypeFromWord(water->get<std::string>());
        }
        overrides.push_back(std::move(o));
    }
    return overrides;
}

// Applies the reader's limits for layer, tint, name and list size before anything is written for
// an entry. One bad override fails the whole call, so no shortened array is returned.
Json writeMaterialOverrides(const std::vector<MaterialOverride>& overrides) {
    if (overrides.size() > kMaxOverrides) fail("Too many material overrides");
    std::set<std::uint32_t> layers;
    Json array = Json::array();
    for (const MaterialOverride& o : overrides) {
        // The two float ranges are negated as a whole so that NaN is refused too.
        if (o.layer < 1 || o.layer > 65535 || !layers.insert(o.layer).second || o.tint > 0xFFFFFFu ||
            !(o.roughness >= 0.04f && o.roughness <= 1.0f) || !(o.normalStrength >= 0.0f && o.normalStrength <= 10.0f) ||
            units(o.name) > 1024) {
            fail("Invalid material override");
        }
        Json object = Json::object();
        object["layer"] = o.layer;
        object["name"] = o.name;
        object["tint"] = o.tint;
        object["roughness"] = number(o.roughness);
        object["normalStrength"] = number(o.normalStrength);
        object["overrideRoughness"] = o.overrideRoughness;
        if (o.baseCC) object["baseCC"] = writeMaterialColorCorrection(*o.baseCC);
        // Colours and optional values within the reader's ranges only, so the file opens again.
        for (const ColorKey& key : kColorKeys) {
            if (!(o.*key.member)) continue;
            if (!colorValid(*(o.*key.member))) fail("Invalid material override");
            object[key.key] = color(*(o.*key.member));
        }
        // The limits are doubles while the stored values are floats. A lower limit of 0.001 has no
        // exact float form, so a value sitting on it can differ slightly from the double, and the
        // comparison goes through withinTolerance.
        for (const ValueKey& key : kValueKeys) {
            if (!(o.*key.member)) continue;
            if (!withinTolerance(*(o.*key.member), key.lo, key.hi)) fail("Invalid material override");
            object[key.key] = number(*(o.*key.member));
        }
        if (o.waterType) {
            // The unsigned cast lets one comparison cover both ends: 0 to 4 pass, and a negative
            // value would turn into a very large one and fail.
            if (static_cast<std::uint32_t>(*o.waterType) > 4) fail("Invalid material water type");
            object["waterType"] = std::string(materialWaterTypeWord(*o.waterType));
        }
        array.push_back(std::move(object));
    }
    return array;
}

// Each element is turned into text and parsed again before readViewerMaterialJson sees it. Names
// must be unique by exact string comparison, so two that differ only in case are both accepted.
std::vector<material_lister::ViewerMaterial> readViewerMaterials(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxViewerMaterials) fail("Too many Halcyte materials");
    std::vector<material_lister::ViewerMaterial> materials;
    std::set<std::string> names;
    for (const Json& element : elements) {
        asObject(element);
        const std::string text = element.dump();
        // The false argument makes a parse error come back as a discarded value instead of an
        // exception, so the failure is reported through fail.
        Json reparsed = Json::parse(text, nullptr, false);
        if (reparsed.is_discarded()) fail("Invalid Halcyte Material: the text is not JSON");
        material_lister::ViewerMaterial material = material_lister::readViewerMaterialJson(reparsed);
        if (!names.insert(material.name).second) fail("Duplicate Halcyte material name");
        materials.push_back(std::move(material));
    }
    return materials;
}

Json writeViewerMaterials(const std::vector<material_lister::ViewerMaterial>& materials) {
    // The reader refuses too many and repeated names; so does the writer.
    if (materials.size() > kMaxViewerMaterials) fail("Too many Halcyte materials");
    std::set<std::string> names;
    Json array = Json::array();
    for (const material_lister::ViewerMaterial& material : materials) {
        if (!names.insert(material.name).second) fail("Duplicate Halcyte material name");
        // Going through text means that the result of writeViewerMaterialJson only has to offer
        // dump(); it need not be the Json type used here.
        array.push_back(Json::parse(material_lister::writeViewerMaterialJson(material).dump()));
    }
    return array;
}

// Keeps file order and accepts repeated assignments, since no set is consulted.
std::vector<MaterialAssignment> readMaterialAssignments(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxAssignments) fail("Too many material assignments");
    std::vector<MaterialAssignment> assignments;
    assignments.reserve(elements.size());
    for (const Json& element : elements) {
        asObject(element);
        // The braces fill the struct by position, so object, from and to must stay in the order of
        // its fields. A value that is not a string throws here, before the length checks.
        MaterialAssignment a{member(element, "object").get<std::string>(), member(element, "from").get<std::string>(),
                             member(element, "to").get<std::string>()};
        // Lengths are measured by units(), not by the byte size of the string. The object may be
        // up to 4096 units long, and the two material names up to 1024 each.
        const size_t objectUnits = units(a.object), fromUnits = units(a.from), toUnits = units(a.to);
        if (objectUnits < 1 || objectUnits > 4096 || fromUnits < 1 || fromUnits > 1024 || toUnits < 1 || toUnits > 1024) {
            fail("Invalid material assignment");
        }
        assignments.push_back(std::move(a));
    }
    return assignments;
}

Json writeMaterialAssignments(const std::vector<MaterialAssignment>& assignments) {
    if (assignments.size() > kMaxAssignments) fail("Too many material assignments");
    Json array = Json::array();
    for (const MaterialAssignment& a : assignments) {
        // The reader's lengths, so that every saved assignment opens again.
        if (a.object.empty() || a.from.empty() || a.to.empty() || units(a.object) > 4096 || units(a.from) > 1024 ||
            units(a.to) > 1024) {
            fail("Invalid material assignment");
        }
        // A braced list of pairs that each begin with a string becomes a JSON object, not an array
        // of arrays.
        array.push_back(Json{{"object", a.object}, {"from", a.from}, {"to", a.to}});
    }
    return array;
}

// The flags fall back to the defaults of ClayOptions itself, so changing those also changes how
// files without the keys are read. The albedo fallback is fixed here at 0.5.
ClayOptions readClayOptions(const Json& object) {
    asObject(object);
    ClayOptions clay;
    clay.enabled = readBool(object, "enabled", clay.enabled);
    clay.keepRefraction = readBool(object, "keepRefraction", clay.keepRefraction);
    clay.keepReflection = readBool(object, "keepReflection", clay.keepReflection);
    clay.keepBump = readBool(object, "keepBump", clay.keepBump);
    clay.keepOpacity = readBool(object, "keepOpacity", clay.keepOpacity);
    clay.edges = readBool(object, "edges", clay.edges);
    clay.albedo = static_cast<float>(readBoundedNumber(object, "albedo", 0.5, 0, 1));
    return clay;
}

// Albedo is the one field with a range to check, and the test comes before the object is built.
// Every field is written, even at its default, so a saved file does not depend on later defaults.
Json writeClayOptions(const ClayOptions& clay) {
    if (!withinTolerance(clay.albedo, 0, 1)) fail("Invalid clay options");
    Json object = Json::object();
    object["enabled"] = clay.enabled;
    object["keepRefraction"] = clay.keepRefraction;
    object["keepReflection"] = clay.keepReflection;
    object["keepBump"] = clay.keepBump;
    object["keepOpacity"] = clay.keepOpacity;
    object["edges"] = clay.edges;
    object["albedo"] = number(clay.albedo);
    return object;
}

}  // namespace storage
