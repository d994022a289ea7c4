/*
 * Turns one JSON update into a LiveDelta without applying any of it. parseLiveDelta accepts either
 * object model of the JSON library, and parseUpdate hands each section that is present to its
 * reader, which checks it and fills its part of the delta. A bad value leaves by exception,
 * through fail or from the JSON library, so a caller never receives a half-filled delta. Cameras,
 * environment fields and clippers stay JSON text once checked, while the other sections become
 * typed values.
 */
#include "live/delta_parser.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "app/records/clipper_json.h"
#include "live/environment_fields.h"
#include "platform/os/utf8_text.h"
#include "renderer/core/instance_transform.h"

namespace {

// These limits bound the memory and work one update can ask for. Many are also spelled out in the
// error messages below, so a changed limit needs its message changed too.
constexpr std::size_t kMaxMaterialEdits = 4096;
constexpr std::size_t kMaxAssignments = 65536;
constexpr std::size_t kMaxLightEdits = 4096;
constexpr std::size_t kMaxCameras = 256;
constexpr std::size_t kMaxAddBundles = 16;
constexpr std::size_t kMaxRetireRuns = 65536;
constexpr double kMaxRetiredInstances = 16777216.0;
constexpr std::size_t kMaxVisibilityElements = 65536;
constexpr std::size_t kMaxVisibilityEntries = 4000000;
constexpr std::size_t kMaxLightLinkInstances = 4000000;
constexpr std::size_t kMaxPathUnits = 4096;
constexpr std::size_t kMaxLightNameUnits = 256;
constexpr std::size_t kMinProfileWords = 5;
constexpr std::size_t kMaxProfileWords = 1048576;
// A double holds every 32-bit integer exactly, so ranges can be checked in double before the value
// is narrowed.
constexpr double kMaxUInt32 = 4294967295.0;
constexpr std::uint32_t kIesFlag = 0x20;
constexpr std::uint32_t kLightTextureFlag = 0x400000;

[[noreturn]] void fail(const std::string& message) { throw InstanceTransformError(message); }

// The finite test is needed because infinity equals its own floor and would pass as whole.
bool isWhole(double v) { return std::isfinite(v) && std::floor(v) == v; }

// The array or object of a member; a value of another type raises the JSON library's error.
template <typename Json>
const typename Json::array_t& arrayOf(const Json& value) {
    return value.template get_ref<const typename Json::array_t&>();
}
template <typename Json>
const Json& objectOf(const Json& value) {
    (void)value.template get_ref<const typename Json::object_t&>();
    return value;
}

// Reading as double lets 3.0 pass as 3, while 3.5, -1 and values above max fail under the caller's
// label. The check has to come before the cast, since converting an out-of-range double to an
// integer is undefined. A missing member raises the JSON library's error.
template <typename Json>
std::uint32_t readLiveUInt(const Json& object, const char* key, double max, const char* label) {
    const double v = object.at(key).template get<double>();
    if (!isWhole(v) || v < 0 || v > max) fail(std::string("Invalid ") + label);
    return static_cast<std::uint32_t>(v);
}

// Both bounds are inclusive and tested in double, before the value is rounded to float.
template <typename Json>
float readLiveNumber(const Json& object, const char* key, double min, double max, const char* label) {
    const double v = object.at(key).template get<double>();
    if (!std::isfinite(v) || v < min || v > max) fail(std::string(label) + " outside the supported range");
    return static_cast<float>(v);
}

template <typename Json>
Vec3f readLiveColour(const Json& object, const char* key, double min, double max, const char* label) {
    const auto& values = arrayOf(object.at(key));
    if (values.size() != 3) fail(std::string(label) + " needs three values");
    float out[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const double v = values[i].template get<double>();
        if (!std::isfinite(v) || v < min || v > max) fail(std::string(label) + " outside the supported range");
        out[i] = static_cast<float>(v);
    }
    return {out[0], out[1], out[2]};
}

// Only the magnitude is bounded, so negative components pass. The light colour, which is read
// through here too, gets its sign check in readLightRecord.
template <typename Json>
Vec3f readLightVector(const Json& object, const char* key, double bound, const char* word) {
    const auto& values = arrayOf(object.at(key));
    if (values.size() != 3) fail(std::string("Light ") + word + " has the wrong size");
    float out[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const double v = values[i].template get<double>();
        if (!std::isfinite(v) || std::fabs(v) > bound) fail(std::string("Light ") + word + " is not finite");
        out[i] = static_cast<float>(v);
    }
    return {out[0], out[1], out[2]};
}

// A host path: 1..4096 UTF-16 units and absolute, else `message`.
template <typename Json>
std::filesystem::path readAbsolutePath(const Json& value, const char* message) {
    const std::string text = value.template get<std::string>();
    // The length is counted in UTF-16 units, not bytes: an accented letter that takes two bytes in
    // UTF-8 counts once towards the 4096.
    const std::size_t units = utf8_text::utf16Length(text, utf8_text::Repair::eachByte);
    if (units == 0 || units > kMaxPathUnits || !isLiveAbsolutePath(text)) fail(message);
    return std::filesystem::path(text);
}

// Reads an optional member with `read` when it is present.
template <typename Json, typename T, typename Read>
void readOptional(const Json& object, const char* key, std::optional<T>& target, Read read) {
    // An absent member leaves the optional empty. An explicit null counts as present, so it goes
    // to the reader and raises a type error there.
    if (object.contains(key)) target = read(object, key);
}

// Returns a reader with its range bound in, for readOptional. The generic lambda serves both JSON
// object models. It keeps only the label's pointer, so the label must outlive it, as the string
// literals used here do.
auto number(double min, double max, const char* label) {
    return [=](const auto& o, const char* key) { return readLiveNumber(o, key, min, max, label); };
}

auto colour(double min, double max, const char* label) {
    return [=](const auto& o, const char* key) { return readLiveColour(o, key, min, max, label); };
}

// Members that are absent keep the initial values of LiveColourCorrection; no earlier correction
// is merged in here.
template <typename Json>
LiveColourCorrection readColourCorrection(const Json& cc) {
    LiveColourCorrection out;
    if (cc.contains("invert")) out.invert = cc.at("invert").template get<bool>();
    if (cc.contains("hue")) out.hue = readLiveNumber(cc, "hue", -180, 180, "Colour correction hue");
    if (cc.contains("saturation"))
        out.saturation = readLiveNumber(cc, "saturation", -100, 100, "Colour correction saturation");
    if (cc.contains("tint")) out.tint = readLiveColour(cc, "tint", 0, 1, "Colour correction tint");
    if (cc.contains("tintStrength"))
        out.tintStrength = readLiveNumber(cc, "tintStrength", 0, 100, "Colour correction tint strength");
    if (cc.contains("brightness"))
        out.brightness = readLiveNumber(cc, "brightness", -100, 100, "Colour correction brightness");
    if (cc.contains("contrast")) out.contrast = readLiveNumber(cc, "contrast", -100, 100, "Colour correction contrast");
    if (cc.contains("gamma")) out.gamma = readLiveNumber(cc, "gamma", 0.1, 10, "Colour correction gamma");
    return out;
}

template <typename Json>
void readMaterials(const Json& section, LiveDelta& delta) {
    const auto& elements = arrayOf(section);
    if (elements.size() > kMaxMaterialEdits) fail("Material batch exceeds 4096 layers");
    std::set<std::uint32_t> layers;
    for (const Json& element : elements) {
        LiveMaterialEdit edit;
        edit.layer = readLiveUInt(element, "layer", 65535, "material layer");
        // Layer 0 is refused before the insert, and a failed insert means that an earlier element
        // already edited this layer. One batch can therefore never hold two edits that compete for
        // a layer.
        if (edit.layer == 0 || !layers.insert(edit.layer).second) fail("Duplicate or invalid material layer");
        readOptional(element, "color", edit.color, colour(0, 1, "Material colour"));
        if (element.contains("map")) {
            const std::string text = element.at("map").template get<std::string>();
            const std::size_t units = utf8_text::utf16Length(text, utf8_text::Repair::eachByte);
            if (units == 0 || units > kMaxPathUnits) fail("Invalid material map path");
            if (!isLiveAbsolutePath(text)) fail("Material map path must be absolute");
            edit.map = std::filesystem::path(text);
        }
        // Tested after both members are read, so a malformed colour or map is reported first. An
        // element with only a layer is accepted and carries no change.
        if (edit.color && edit.map) fail("Material colour and map are exclusive");
        readOptional(element, "roughness", edit.roughness, number(0, 1, "Material roughness"));
        if (element.contains("metal")) edit.metal = element.at("metal").template get<bool>();
        readOptional(element, "ior", edit.ior, number(1, 100, "Material IOR"));
        readOptional(element, "reflectionIor", edit.reflectionIor, number(1, 100, "Material reflection IOR"));
        readOptional(element, "metalness", edit.metalness, number(0, 1, "Material metalness"));
        readOptional(element, "transmission", edit.transmission, colour(0, 1, "Material transmission"));
        readOptional(element, "reflection", edit.reflection, colour(0, 1, "Material reflection"));
        readOptional(element, "normalScale", edit.normalScale, number(0, 10, "Material normal strength"));
        readOptional(element, "emission", edit.emission, colour(0, 1000000, "Material emission"));
        readOptional(element, "opacity", edit.opacity, number(0, 1, "Material opacity"));
        // objectOf matters here: contains is simply false on a value that is not an object, so a
        // number given as cc would otherwise pass as an empty correction.
        if (element.contains("cc")) edit.cc = readColourCorrection(objectOf(element.at("cc")));
        delta.materials.push_back(std::move(edit));
    }
}

template <typename Json>
void readAssignments(const Json& section, LiveDelta& delta) {
    const auto& elements = arrayOf(section);
    if (elements.size() > kMaxAssignments) fail("Material assignment batch exceeds 65536 instances");
    // The key is the instance together with the layer it replaces. Instance 7 may change layer 2
    // to 5 and layer 3 to 5 in one batch, but a second change of its layer 2 is refused.
    std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const Json& element : elements) {
        LiveAssignment a;
        a.instance = readLiveUInt(element, "instance", kMaxUInt32, "instance ID");
        a.from = readLiveUInt(element, "from", 65535, "material layer");
        a.layer = readLiveUInt(element, "layer", 65535, "material layer");
        if (a.from == 0 || a.layer == 0) fail("Invalid material layer in assignment");
        if (!pairs.insert({a.instance, a.from}).second) fail("Duplicate material assignment");
        delta.assignments.push_back(a);
    }
}

template <typename Json>
void readAdditions(const Json& section, LiveDelta& delta) {
    const auto& bundles = arrayOf(section);
    // Here an empty list is an error, unlike in the material, assignment and light sections.
    if (bundles.empty() || bundles.size() > kMaxAddBundles) fail("An add section holds 1..16 bundles");
    for (const Json& bundle : bundles) {
        delta.addBundles.push_back(readAbsolutePath(bundle.at("bundle"), "Add bundle must be an absolute folder"));
        // One hidden bundle sets the flag for the whole delta, and a later bundle with false does
        // not clear it.
        if (bundle.contains("hidden") && bundle.at("hidden").template get<bool>()) delta.addHidden = true;
        if (!bundle.contains("retire")) continue;
        const auto& runs = arrayOf(bundle.at("retire"));
        if (runs.size() > kMaxRetireRuns) fail("An add retires at most 65536 instance runs");
        double retired = 0;  // counted per bundle
        for (const Json& run : runs) {
            // The shape is tested before the elements are read, because indexing a constant array
            // past its end is undefined in the JSON library.
            if (!run.is_array() || run.size() != 2 || !run[0].is_number() || !run[1].is_number())
                fail("Retire runs are [first, count]");
            const double first = run[0].template get<double>();
            const double count = run[1].template get<double>();
            // The sum is taken in double and cannot wrap: first 4294967290 with count 10 gives
            // 4294967300 and is refused. A run must hold at least one instance.
            if (!isWhole(first) || first < 0 || !isWhole(count) || count < 1 || first + count > kMaxUInt32)
                fail("Invalid retire run");
            retired += count;
            if (retired > kMaxRetiredInstances) fail("An add retires at most 16M instances");
            // Runs of all bundles go into one list, so the delta does not tell which bundle
            // retired which run.
            delta.retire.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count)});
        }
    }
}

template <typename Json>
void readCameras(const Json& section, LiveDelta& delta) {
    const auto& cameras = arrayOf(section);
    if (cameras.size() > kMaxCameras) fail("Camera list exceeds 256 cameras");
    for (const Json& camera : cameras)
        if (camera.value("source", std::string()).empty()) fail("Host cameras need a source identity");
    // The section is kept whole as text, including members that were not checked here.
    delta.cameras = section.dump();
}

// Members read without a contains test are required, and a missing one raises the JSON library's
// error. The type has to be read before the directionality and the flags before the padding,
// because they decide the range of the one and whether the other is read at all.
template <typename Json>
LiveLightValue readLightRecord(const Json& object) {
    LiveLightValue record;
    record.position = readLightVector(object, "position", 100000000, "position");
    record.type = readLiveUInt(object, "type", 4, "light type");
    record.color = readLightVector(object, "color", 1000000, "colour");
    record.radiance = readLiveNumber(object, "radiance", 0, 1e12, "Light radiance");
    record.axisU = readLightVector(object, "axisU", 100000000, "U axis");
    record.radius = readLiveNumber(object, "radius", 0, 100000000, "Light radius");
    record.axisV = readLightVector(object, "axisV", 100000000, "V axis");
    record.area = readLiveNumber(object, "area", 0, 1e16, "Light area");
    record.normal = readLightVector(object, "normal", 2, "normal");
    record.flags = readLiveUInt(object, "flags", 8388607, "light flags");
    const bool surface = record.type <= 2;  // sphere, rect, disc
    // The upper bound depends on the type: 1.5 is refused for a rect light (type 1) but accepted
    // for type 3.
    record.directional = readLiveNumber(object, "directional", 0, surface ? 0.99 : 100000000, "Light directionality");
    if (object.contains("diffuse"))
        record.diffuse = readLiveNumber(object, "diffuse", 0, 100, "Light diffuse contribution");
    if (object.contains("specular"))
        record.specular = readLiveNumber(object, "specular", 0, 100, "Light specular contribution");
    // With IES or light-texture data the last word is a table offset the host cannot set.
    if ((record.flags & (kIesFlag | kLightTextureFlag)) == 0 && object.contains("padding"))
        record.padding = readLiveNumber(object, "padding", 0, 128, "Light spot drop-off");

    if (record.color.x < 0 || record.color.y < 0 || record.color.z < 0) fail("Light colour must not be negative");
    // The range check above lets an area of 0 through, which only types 3 and 4 may keep.
    if (surface && !(record.area > 0)) fail("Light area must be positive");
    if ((record.flags & kIesFlag) && record.type != 3) fail("IES light records are point lights");
    if ((record.flags & kLightTextureFlag) && record.type != 1 && record.type != 2)
        fail("Light textures are on rect / disc lights");
    return record;
}

// Checks a table whose first two words are its dimensions. The flags of the edit's record choose
// which layout applies, so the record must already be in place.
template <typename Json>
void readProfile(const Json& section, LiveLightEdit& edit) {
    const auto& words = arrayOf(section);
    // The minimum size also guarantees that the two dimension words read below exist.
    if (words.size() < kMinProfileWords || words.size() > kMaxProfileWords) fail("IES profile size out of range");
    edit.profile.reserve(words.size());
    for (const Json& word : words) {
        const double v = word.template get<double>();
        if (!std::isfinite(v) || v < 0 || v > 4096) fail("Invalid IES profile value");
        edit.profile.push_back(static_cast<float>(v));
    }
    const double a = words[0].template get<double>();
    const double b = words[1].template get<double>();
    const double size = static_cast<double>(words.size());
    const std::uint32_t flags = edit.record ? edit.record->flags : 0;
    // Texture layout: four words ahead of four values per cell, so 2 by 2 needs 2 * 2 * 4 + 4 = 20
    // words. The product is taken in double and cannot overflow.
    if (edit.record && (flags & kLightTextureFlag) && !(flags & kIesFlag)) {
        if (!isWhole(a) || !isWhole(b) || a < 1 || a > 4096 || b < 1 || b > 4096 || size != a * b * 4 + 4)
            fail("Invalid light texture dimensions");
        return;
    }
    // IES layout: four words ahead of one value per cell, so 5 by 3 needs 19 words. An edit
    // without a record also gets here, since its flags count as 0, and is refused by the next
    // check.
    if (!isWhole(a) || !isWhole(b) || a < 2 || b < 1 || size != a * b + 4) fail("Invalid IES profile dimensions");
    if (!edit.record || !(flags & kIesFlag)) fail("An IES profile needs an IES light record");
}

template <typename Json>
void readLights(const Json& section, LiveDelta& delta) {
    const auto& elements = arrayOf(section);
    if (elements.size() > kMaxLightEdits) fail("Light batch exceeds 4096 lights");
    std::set<std::uint32_t> ids;
    for (const Json& element : elements) {
        LiveLightEdit edit;
        edit.id = readLiveUInt(element, "id", 1048575, "light id");
        if (!ids.insert(edit.id).second) fail("Duplicate light in batch");
        // Must come before the profile, whose reader looks at edit.record to pick the layout.
        if (element.contains("record")) edit.record = readLightRecord(objectOf(element.at("record")));
        if (element.contains("profile")) readProfile(element.at("profile"), edit);
        if (element.contains("enabled")) edit.enabled = element.at("enabled").template get<bool>();
        // A name of another type is ignored, and one that is too long is cut; neither rejects the
        // batch.
        if (element.contains("name") && element.at("name").is_string())
            edit.name = utf8_text::cutUtf16(element.at("name").template get_ref<const std::string&>(), kMaxLightNameUnits);
        readOptional(element, "color", edit.color, colour(0, 1000000, "Light colour"));
        readOptional(element, "intensityScale", edit.intensityScale, number(0, 1000000, "Light intensity scale"));
        // A name alone does not count as a change. A profile needs no mention here because
        // readProfile already demands a record.
        if (!edit.record && !edit.enabled && !edit.color && !edit.intensityScale) fail("Light edit carries no change");
        delta.lights.push_back(std::move(edit));
    }
}

// Turns sparse pairs into a dense table indexed by instance, with 0 for the instances in between:
// [2, 5] and [0, 1] give {1, 0, 5}. When an instance is listed twice, the later mask wins.
template <typename Json>
void readLightLinks(const Json& section, LiveDelta& delta) {
    const auto& entries = arrayOf(section);
    if (entries.size() > kMaxLightLinkInstances) fail("Light link table exceeds 4000000 instances");
    std::vector<std::uint32_t> table;
    for (const Json& entry : entries) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number() || !entry[1].is_number())
            fail("Light link entries are [instance, mask]");
        const double instance = entry[0].template get<double>();
        const double mask = entry[1].template get<double>();
        if (!isWhole(instance) || instance < 0 || instance >= static_cast<double>(kMaxLightLinkInstances) ||
            !isWhole(mask) || mask < 0 || mask > kMaxUInt32)
            fail("Invalid light link entry");
        const auto index = static_cast<std::size_t>(instance);
        // The index is below 4000000 by now, so a single entry cannot grow the table beyond that
        // many words. The table only grows, so entries may come in any order.
        if (table.size() <= index) table.resize(index + 1, 0);
        table[index] = static_cast<std::uint32_t>(mask);
    }
    delta.lightLinks = std::move(table);
}

// Expands each range into one edit per instance, so code that reads the delta needs no notion of
// ranges.
template <typename Json>
void readVisibility(const Json& section, LiveDelta& delta) {
    const auto& elements = arrayOf(section);
    if (elements.size() > kMaxVisibilityElements) fail("Visibility batch exceeds 65536 entries");
    for (const Json& element : elements) {
        const double instance = element.at("instance").template get<double>();
        if (!isWhole(instance) || instance < 0 || instance > kMaxUInt32) fail("Invalid instance ID");
        const std::uint32_t count =
            element.contains("count") ? readLiveUInt(element, "count", 4000000, "visibility count") : 1;
        const bool visible = element.at("visible").template get<bool>();
        // Because instance is a double, the sum cannot wrap. The end of the range may reach
        // 4294967295 at most, so the highest instance that can be named is 4294967294.
        if (count == 0 || instance + count > kMaxUInt32) fail("Invalid visibility range");
        // Tested before the range is expanded, so a huge count is refused without allocating for
        // it.
        if (delta.visibility.size() + count > kMaxVisibilityEntries) fail("Visibility batch exceeds 4000000 instances");
        const auto first = static_cast<std::uint32_t>(instance);
        for (std::uint32_t k = 0; k < count; ++k) delta.visibility.push_back({first + k, visible});
    }
    // Sorting a copy leaves the edits in the order they were sent. Equal neighbours reveal
    // overlapping ranges as well as plain repeats: a range of 3 from instance 3 clashes with a
    // separate entry for instance 5.
    std::vector<std::uint32_t> instances;
    instances.reserve(delta.visibility.size());
    for (const LiveVisibilityEdit& e : delta.visibility) instances.push_back(e.instance);
    std::sort(instances.begin(), instances.end());
    if (std::adjacent_find(instances.begin(), instances.end()) != instances.end())
        fail("Duplicate instance in visibility batch");
}

// Copies the fields into a new object as they pass, so the stored text holds nothing but known
// names with finite numbers. One bad field rejects the update.
template <typename Json>
void readEnvironment(const Json& section, LiveDelta& delta) {
    Json accepted = Json::object();
    for (const auto& [name, value] : objectOf(section).items()) {
        if (!isEnvironmentField(name)) fail("Unsupported environment field " + name);
        if (!value.is_number() || !std::isfinite(value.template get<double>())) fail("Environment value is not finite");
        accepted[name] = value;
    }
    // An empty section leaves the delta's environment as it was, the same as no section at all.
    if (!accepted.empty()) delta.environment = accepted.dump();
}

template <typename Json>
void readClippers(const Json& section, LiveDelta& delta) {
    // The clipper reader works on the plain object model; its keys are read by name.
    if constexpr (std::is_same_v<Json, nlohmann::json>)
        (void)parseClippers(section);
    else
        (void)parseClippers(nlohmann::json::parse(section.dump()));
    // The parsed clippers are discarded: parsing serves only to let its errors end the update
    // here, and the delta keeps the text.
    delta.clippers = section.dump();
}

}  // namespace

// Judges the text itself instead of asking std::filesystem, whose answer depends on the platform
// the program is built for. "/maps", "C:\maps" and "\\server\share" are absolute, while "C:maps",
// "\maps" and "maps" are not.
bool isLiveAbsolutePath(std::string_view path) {
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (!path.empty() && path[0] == '/') return true;  // POSIX, and a share or device written with slashes
    // Two leading separators must be followed by a name, so three backslashes in a row do not
    // pass.
    if (path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2])) return true;
    // The length test in drive also protects the reads of path[1] and path[2] in the return, which
    // are skipped when drive is false.
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive && path[1] == ':' && separator(path[2]);
}

namespace {

// Sections are read in this fixed order whatever their order in the JSON, so with several bad
// sections the first one here is reported. Members with other names are ignored, and an update
// that is not an object gives an empty delta, because contains is false on it. "clipper" is read
// only when "clippers" is absent.
template <typename Json>
LiveDelta parseUpdate(const Json& update) {
    LiveDelta delta;
    if (update.contains("materials")) readMaterials(update.at("materials"), delta);
    if (update.contains("assign")) readAssignments(update.at("assign"), delta);
    if (update.contains("environmentMap"))
        delta.environmentMap =
            readAbsolutePath(update.at("environmentMap"), "Environment map folder must be an absolute path");
    if (update.contains("add")) readAdditions(update.at("add"), delta);
    if (update.contains("cameras")) readCameras(update.at("cameras"), delta);
    if (update.contains("lights")) readLights(update.at("lights"), delta);
    if (update.contains("lightLinks")) readLightLinks(update.at("lightLinks"), delta);
    if (update.contains("visibility")) readVisibility(update.at("visibility"), delta);
    if (update.contains("environment")) readEnvironment(update.at("environment"), delta);
    if (update.contains("clippers"))
        readClippers(update.at("clippers"), delta);
    else if (update.contains("clipper"))
        readClippers(update.at("clipper"), delta);
    return delta;
}

}  // namespace

// This object model keeps members in the order they were sent, so the camera and clipper texts in
// the delta keep it too.
LiveDelta parseLiveDelta(const nlohmann::ordered_json& update) { return parseUpdate(update); }

// Here the members are sorted by name, so the stored texts can differ from the other overload's in
// member order, though not in content.
LiveDelta parseLiveDelta(const nlohmann::json& update) { return parseUpdate(update); }
