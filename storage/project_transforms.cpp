/*
 * Moves hidden, deleted and renamed objects and the transform overrides between project JSON and
 * memory. Reading goes from the list readers down to readTransformDelta for each matrix, and a
 * matrix passes isValidTransformDelta both when it is read and when it is written. Hidden keys and
 * transforms meet the same limits in both directions, so what the writer accepts is not refused
 * for its length or for repetition on the next load. No state is kept between calls. The checks
 * count on fail not returning, because the lines after it use the value as valid.
 */
#include "storage/project_json.h"

#include <cmath>
#include <set>
#include <string_view>
#include <unordered_set>

namespace storage {
namespace {

using namespace project_json;

// The limits are inclusive, so a list of exactly this many entries passes. Lowering one makes a
// project saved under the higher value fail to load, since the readers refuse what exceeds a limit
// rather than cut it.
constexpr size_t kMaxHiddenKeys = 4000000;
constexpr size_t kMaxRenamedObjects = 1000000;
constexpr size_t kMaxTransforms = 100000;
constexpr size_t kMaxKeyUnits = 4096;
constexpr size_t kMaxObjectNameUnits = 256;
constexpr double kMaxTransformMagnitude = 10000000.0;
constexpr std::uint32_t kMaxLightId = 16777215;

Json writeDelta(const Transform3x4& delta) {
    Json array = Json::array();
    for (float v : delta) array.push_back(number(v));
    return array;
}

}  // namespace

// Accepts a matrix only if its 12 numbers are finite and within the magnitude limit and its 3x3
// part has a determinant strictly between 1e-9 and 1e9. A uniform scale of 0.01 gives 1e-6 and
// passes; a scale of 1000 gives exactly 1e9 and fails; mirroring one axis gives -1 and fails.
bool isValidTransformDelta(const Transform3x4& m) {
    for (float v : m) {
        if (!std::isfinite(v) || std::fabs(v) > kMaxTransformMagnitude) return false;
    }
    // Elements 3, 7 and 11, the last of each row of four, take no part in the determinant, so only
    // the magnitude check bounds them. Widening to double first keeps rounding small in the
    // products and differences, which matters near the lower bound.
    const double m0 = m[0], m1 = m[1], m2 = m[2], m4 = m[4], m5 = m[5], m6 = m[6], m8 = m[8], m9 = m[9], m10 = m[10];
    const double determinant = m0 * (m5 * m10 - m6 * m9) - m1 * (m4 * m10 - m6 * m8) + m2 * (m4 * m9 - m5 * m8);
    return determinant > 1e-9 && determinant < 1e9;
}

std::vector<std::string> readHiddenObjectKeys(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxHiddenKeys) fail("Too many hidden objects");
    std::vector<std::string> keys;
    keys.reserve(elements.size());
    // The views point at the strings inside the JSON array, which outlives this call, so a long
    // list is checked for repeats without a second copy of its keys.
    std::unordered_set<std::string_view> seen;
    seen.reserve(elements.size());
    for (const Json& element : elements) {
        if (!element.is_string()) fail("Invalid hidden object key");
        const std::string& key = element.get_ref<const std::string&>();
        // The insert stands last, so only a key of allowed length enters the set, and a false
        // result means the key came earlier: "a", "b", "a" fails at the third element.
        if (key.empty() || units(key) > kMaxKeyUnits || !seen.insert(key).second) fail("Invalid or duplicate hidden object key");
        keys.push_back(key);
    }
    return keys;
}

// Holds the list to the same rules as readHiddenObjectKeys. An empty list gives an empty array;
// writeObjects avoids that by leaving the field out.
Json writeHiddenObjectKeys(const std::vector<std::string>& keys) {
    if (keys.size() > kMaxHiddenKeys) fail("Too many hidden objects");
    std::unordered_set<std::string_view> seen;
    seen.reserve(keys.size());
    Json array = Json::array();
    for (const std::string& key : keys) {
        if (key.empty() || units(key) > kMaxKeyUnits || !seen.insert(key).second) fail("Invalid or duplicate hidden object key");
        array.push_back(key);
    }
    return array;
}

Transform3x4 readTransformDelta(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() != 12) fail("A transform needs 12 numbers");
    Transform3x4 delta{};
    for (size_t i = 0; i < 12; ++i) {
        if (!elements[i].is_number()) fail("Invalid transform number");
        delta[i] = static_cast<float>(elements[i].get<double>());
    }
    // The check runs on the narrowed floats, because those are the values that are kept and later
    // saved.
    if (!isValidTransformDelta(delta)) fail("Invalid transform (singular, mirrored or out of range)");
    return delta;
}

std::vector<ObjectTransformOverride> readObjectTransforms(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxTransforms) fail("Too many object transforms");
    std::vector<ObjectTransformOverride> entries;
    entries.reserve(elements.size());
    // Holds copies rather than views: entry.key is moved into the result below, and a view of it
    // would dangle.
    std::unordered_set<std::string> seen;
    for (const Json& element : elements) {
        if (!element.is_object()) fail("Invalid object transform");
        ObjectTransformOverride entry;
        entry.key = readString(element, "key");
        if (entry.key.empty() || units(entry.key) > kMaxKeyUnits || !seen.insert(entry.key).second) {
            fail("Invalid or duplicate object transform key");
        }
        entry.delta = readTransformDelta(member(element, "delta"));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<LightTransformOverride> readLightTransforms(const Json& array) {
    const Json::array_t& elements = asArray(array);
    if (elements.size() > kMaxTransforms) fail("Too many light transforms");
    std::vector<LightTransformOverride> entries;
    std::unordered_set<std::uint32_t> seen;
    for (const Json& element : elements) {
        if (!element.is_object()) fail("Invalid light transform");
        const Json* idValue = find(element, "id");
        // A missing id becomes -1 and so fails the same test as a negative one.
        const double id = idValue ? asNumber(*idValue) : -1.0;
        // The range tests must stay ahead of the cast, because converting a double that does not
        // fit 32 bits is undefined. An id of 16777215 still passes; 16777216 fails.
        if (!isWhole(id) || id < 0 || id > kMaxLightId || !seen.insert(static_cast<std::uint32_t>(id)).second) {
            fail("Invalid or duplicate light transform id");
        }
        LightTransformOverride entry;
        entry.id = static_cast<std::uint32_t>(id);
        entry.source = readString(element, "source");
        if (units(entry.source) > kMaxKeyUnits) fail("Invalid light transform source");
        entry.delta = readTransformDelta(member(element, "delta"));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A missing field leaves its list empty. normalize runs once both lists are in place, so it works
// on the complete set.
TransformOverrides readTransformOverrides(const Json& object) {
    TransformOverrides transforms;
    if (const Json* objects = find(object, "objects")) transforms.objects = readObjectTransforms(*objects);
    if (const Json* lights = find(object, "lights")) transforms.lights = readLightTransforms(*lights);
    transforms.normalize();
    return transforms;
}

// An empty list gets no field, so a project without overrides gives an empty object, which
// readTransformOverrides takes back as two empty lists.
Json writeTransformOverrides(const TransformOverrides& transforms) {
    // Every entry must read back: a bad delta, key or id fails the save rather than the next load.
    Json object = Json::object();
    if (!transforms.objects.empty()) {
        if (transforms.objects.size() > kMaxTransforms) fail("Too many object transforms");
        std::unordered_set<std::string_view> seen;
        Json array = Json::array();
        for (const ObjectTransformOverride& entry : transforms.objects) {
            if (entry.key.empty() || units(entry.key) > kMaxKeyUnits || !seen.insert(entry.key).second) {
                fail("Cannot save invalid or duplicate object transform key");
            }
            if (!isValidTransformDelta(entry.delta)) fail("Cannot save invalid transform (singular, mirrored or out of range)");
            array.push_back(Json{{"key", entry.key}, {"delta", writeDelta(entry.delta)}});
        }
        object["objects"] = std::move(array);
    }
    if (!transforms.lights.empty()) {
        if (transforms.lights.size() > kMaxTransforms) fail("Too many light transforms");
        std::unordered_set<std::uint32_t> seen;
        Json array = Json::array();
        for (const LightTransformOverride& entry : transforms.lights) {
            if (entry.id > kMaxLightId || !seen.insert(entry.id).second) fail("Cannot save invalid or duplicate light transform id");
            if (units(entry.source) > kMaxKeyUnits) fail("Cannot save invalid light transform source");
            if (!isValidTransformDelta(entry.delta)) fail("Cannot save invalid transform (singular, mirrored or out of range)");
            Json light = Json::object();
            light["id"] = entry.id;
            if (!entry.source.empty()) light["source"] = entry.source;
            light["delta"] = writeDelta(entry.delta);
            array.push_back(std::move(light));
        }
        object["lights"] = std::move(array);
    }
    return object;
}

// Replaces only the lists whose field is present; the others keep what the project already holds.
// Hidden and deleted keys are checked for repeats separately, so one key may stand in both.
void readObjects(const Json& object, StudioProject& project) {
    asObject(object);
    if (const Json* hidden = find(object, "hidden")) project.hiddenObjects = readHiddenObjectKeys(*hidden);
    if (const Json* deleted = find(object, "deleted")) project.deletedObjects = readHiddenObjectKeys(*deleted);
    if (const Json* names = find(object, "names")) {
        const Json::object_t& members = asObject(*names);
        if (members.size() > kMaxRenamedObjects) fail("Too many renamed objects");
        project.objectNames.clear();
        for (const auto& [key, value] : members) {
            // get_ref throws the JSON library's own type error when the value is not a string, so
            // a number used as a name stops the load here.
            const std::string& name = value.get_ref<const std::string&>();
            if (key.empty() || units(name) > kMaxObjectNameUnits) fail("Invalid object name");
            project.objectNames.emplace_back(key, name);
        }
    }
}

// Returns null rather than an empty object when there is nothing to store, so a caller must expect
// both null and an object.
Json writeObjects(const StudioProject& project) {
    if (project.hiddenObjects.empty() && project.deletedObjects.empty() && project.objectNames.empty()) return Json();
    Json object = Json::object();
    if (!project.hiddenObjects.empty()) object["hidden"] = writeHiddenObjectKeys(project.hiddenObjects);
    if (!project.deletedObjects.empty()) object["deleted"] = writeHiddenObjectKeys(project.deletedObjects);
    if (!project.objectNames.empty()) {
        Json names = Json::object();
        for (const auto& [key, name] : project.objectNames) {
            // A bad entry is dropped here instead of stopping the save as a bad hidden key does.
            // Written out, it would make readObjects refuse the project.
            if (key.empty() || units(name) > kMaxObjectNameUnits) continue;
            names[key] = name;
        }
        object["names"] = std::move(names);
    }
    return object;
}

}  // namespace storage
