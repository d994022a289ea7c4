/*
 * Reads the JSON inputs of a batch run and turns them into checked values. Transform and sequence
 * files go through the same steps: size cap, whole read, parse to an object, then format and
 * version. Faults there throw, so a caller gets a complete result or an exception. The audit
 * readers are lenient instead: they take a pointer that may be null, skip entries they cannot use
 * and return what is left. Number, colour and path helpers are shared so that the readers apply
 * the same ranges.
 */
#include "batch/scene_inputs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "platform/os/utf8_text.h"
#include "scene/instance_transform_rule.h"

namespace batch {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Counted in UTF-16 units, not in bytes.
constexpr std::size_t kMaxEmissionNameUnits = 200;
constexpr double kMaxHintValue = 1000;

std::string readWhole(const fs::path& path, const char* cannotOpen) {
    // Binary mode keeps the bytes as stored, without line-end translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(cannotOpen);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Json parseObject(const std::string& text) {
    // The JSON library would skip a byte-order mark; only the sequence reader removes one.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) throw std::runtime_error("JSON text may not begin with a byte-order mark");
    Json value = Json::parse(text);
    if (!value.is_object()) throw std::runtime_error("JSON value is not an object");
    return value;
}

// A drive letter, colon and separator, or a root (POSIX "/" or a UNC share).
bool isAbsoluteText(const std::string& text) {
    // "C:\a" and "C:/a" count as absolute on every platform, "C:a" does not.
    if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
        (text[2] == '\\' || text[2] == '/'))
        return true;
    // A single leading backslash is not absolute here.
    return !text.empty() && (text[0] == '/' || text.rfind("\\\\", 0) == 0);
}

bool wholeNumberIn(const Json& v, double lo, double hi) {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    // Numbers are judged by value, so 16.0 passes as 16 while 16.5 fails.
    return std::isfinite(d) && d >= lo && d <= hi && std::floor(d) == d;
}

std::string cutToUnits(const std::string& text, std::size_t maxUnits) {
    std::size_t units = 0, pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t length = utf8_text::decodeOrReplace(text, pos, cp, utf8_text::Repair::eachByte);
        // Code points above 0xFFFF take two units. With a limit of 3, "ab" followed by an emoji
        // would need 4, so the cut falls before the emoji and does not split it.
        const std::size_t u = cp > 0xFFFF ? 2 : 1;
        if (units + u > maxUnits) break;
        units += u;
        pos += length;
    }
    // The original bytes are returned; replacement code points serve the counting only.
    return text.substr(0, pos);
}

bool readHintColour(const Json& array, std::array<float, 3>& out) {
    // Elements after the third are ignored.
    if (!array.is_array() || array.size() < 3) return false;
    for (int i = 0; i < 3; ++i) {
        const Json& v = array[static_cast<std::size_t>(i)];
        if (!v.is_number()) return false;
        const double d = v.get<double>();
        if (!std::isfinite(d) || d < 0 || d > kMaxHintValue) return false;
        // A bad later element leaves the earlier ones written, so callers must discard `out` when
        // the result is false.
        out[static_cast<std::size_t>(i)] = static_cast<float>(d);
    }
    return true;
}

}  // namespace

void checkInstanceMatrix(const std::array<float, 12>& m) {
    // A null fault means that the matrix passed.
    if (const char* fault = instanceTransformFault(m.data())) throw InstanceTransformError(fault);
}

std::vector<InstanceTransform> readInstanceTransformsFile(const fs::path& path, const StudioProject& project) {
    // The size is checked before the content is read into memory; file_size itself throws for a
    // file that does not exist.
    if (fs::file_size(path) > kTransformFileCap) throw std::runtime_error("Transform file exceeds 4 MiB");
    const Json root = parseObject(readWhole(path, "Cannot open instance transforms"));
    if (root.at("format").get<std::string>() != "PentraxInstanceTransforms" || root.at("version").get<double>() != 1)
        throw std::runtime_error("Unsupported transform file format");
    const std::string sceneText = root.at("scene").get<std::string>();
    fs::path scene(sceneText);
    // A relative scene is resolved against the transform file's folder, not the working directory.
    if (!isAbsoluteText(sceneText)) scene = fs::absolute(path).parent_path() / scene;
    // Both must be there to be compared; a missing one fails with the comparison's error.
    std::error_code missing;
    if (!fs::exists(scene, missing) || !fs::exists(project.scenePath, missing))
        throw fs::filesystem_error("equivalent", scene, project.scenePath,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    // Compares the files themselves, so two spellings of a path or a link to the same file match.
    if (!fs::equivalent(scene, project.scenePath))
        throw std::runtime_error("Transform file belongs to another scene cache");
    const std::vector<Json> list = root.at("transforms").get<std::vector<Json>>();
    if (list.empty() || list.size() > kMaxTransformEntries)
        throw std::runtime_error("Transform file needs 1..4096 entries");
    std::vector<InstanceTransform> out;
    for (const Json& entry : list) {
        const double id = entry.at("instance").get<double>();
        // The range check must precede the cast, since converting an out-of-range double to an
        // integer is undefined. The largest id, 4294967295, is exact in a double.
        if (!std::isfinite(id) || id < 0 || id > 4294967295.0 || std::floor(id) != id)
            throw std::runtime_error("Invalid transform instance ID");
        const Json& matrix = entry.at("worldFromObject");
        if (!matrix.is_array() || matrix.size() != 12) throw std::runtime_error("Expected a row-major 3x4 transform");
        InstanceTransform t;
        t.instance = static_cast<std::uint32_t>(id);
        for (std::size_t i = 0; i < 12; ++i) t.worldFromObject[i] = static_cast<float>(matrix[i].get<double>());
        // Runs on the floats after narrowing, the very values that are returned.
        checkInstanceTransform(t, kAnyInstance);
        // Entries stay in file order, and an id that occurs twice is kept twice.
        out.push_back(t);
    }
    return out;
}

fs::path readPathMember(const Json& object, const char* member, const fs::path& baseFolder) {
    const std::string text = object.at(member).get<std::string>();
    // Absolute text is returned as written, without normalising.
    if (isAbsoluteText(text)) return fs::path(text);
    // A path that begins with one separator counts as relative as well.
    std::string relative = text;
    while (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) relative.erase(0, 1);
    // With base folder /jobs, "\maps/a.hdr" loses its first character and becomes
    // /jobs/maps/a.hdr. Dot segments are resolved in the text alone, so the target need not exist.
    return fs::absolute(baseFolder / relative).lexically_normal();
}

Json readSequenceFile(const fs::path& path) {
    if (fs::file_size(path) > kSequenceFileCap) throw std::runtime_error("Sequence file exceeds 64 MiB");
    std::string text = readWhole(path, "Cannot open sequence");
    // Must come before parseObject(), which refuses the mark.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    Json root = parseObject(text);
    // A missing format or version gets a default that fails the test below, so it yields the same
    // error as a wrong one; a value of the wrong type throws from the JSON library.
    const std::string format = root.contains("format") ? root["format"].get<std::string>() : std::string();
    const double version = root.contains("version") ? root["version"].get<double>() : 0.0;
    if ((format != "K4PentraxSequence" && format != "PentraxSequence") || version != 1)
        throw std::runtime_error("Unsupported sequence format");
    return root;
}

bool sequenceSize(const Json& sequence, std::uint32_t& width, std::uint32_t& height) {
    // With neither member present the caller's width and height stay untouched.
    if (!sequence.contains("width") && !sequence.contains("height")) return false;
    // Stands in for a single missing member and fails the range check, so giving just one of the
    // two is an error.
    const Json zero = 0;
    const Json& w = sequence.contains("width") ? sequence["width"] : zero;
    const Json& h = sequence.contains("height") ? sequence["height"] : zero;
    if (!wholeNumberIn(w, 16, 8192) || !wholeNumberIn(h, 16, 8192))
        throw std::runtime_error("Sequence width/height must be whole numbers from 16 to 8192");
    width = static_cast<std::uint32_t>(w.get<double>());
    height = static_cast<std::uint32_t>(h.get<double>());
    return true;
}

std::string hostMaterialDisplayName(const std::string& name) {
    constexpr std::string_view prefix = "Mtl_", suffix = "_brdf";
    // The length test comes first: it ensures that prefix and suffix do not overlap and that the
    // subtractions below cannot wrap.
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return name;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // "Mtl_Oak_12_brdf" leaves "Oak_12" and gives "Oak". "Mtl_Oak_brdf" has no number part and is
    // returned unchanged, as is a name whose last part holds anything but digits.
    const std::size_t underscore = middle.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == middle.size()) return name;
    for (std::size_t i = underscore + 1; i < middle.size(); ++i)
        if (middle[i] < '0' || middle[i] > '9') return name;
    return middle.substr(0, underscore);
}

std::vector<EmissionLayer> readEmissionLayers(const Json* audit, std::size_t maxEntries) {
    std::vector<EmissionLayer> out;
    if (!audit || !audit->is_object() || !audit->contains("emission") || !(*audit)["emission"].is_array()) return out;
    std::set<std::uint32_t> taken;
    for (const Json& e : (*audit)["emission"]) {
        // The cap counts accepted entries, so skipped ones do not use it up.
        if (out.size() >= maxEntries) break;
        if (!e.is_object()) continue;
        const Json layerValue = e.contains("layer") ? e["layer"] : Json(0);
        const Json flagsValue = e.contains("flags") ? e["flags"] : Json(0);
        // A missing layer became 0 above and is rejected here.
        if (!wholeNumberIn(layerValue, 1, 65535)) continue;
        if (!flagsValue.is_number()) continue;
        const double flags = flagsValue.get<double>();
        if (!std::isfinite(flags) || flags < 0 || flags > 4294967295.0) continue;
        const std::uint32_t bits = static_cast<std::uint32_t>(flags);
        // Bit 0 must be set and bit 6 clear: flags 1 and 3 pass, 2 and 65 do not.
        if ((bits & 1u) == 0 || (bits & 64u) != 0) continue;
        const std::uint32_t layer = static_cast<std::uint32_t>(layerValue.get<double>());
        // The first usable entry of a layer wins. Entries rejected above have not claimed their
        // layer, so a later one can still supply it.
        if (!taken.insert(layer).second) continue;
        EmissionLayer entry;
        entry.layer = layer;
        const std::string material =
            e.contains("material") && e["material"].is_string() ? e["material"].get<std::string>() : std::string();
        entry.name = material.empty() ? "Material " + std::to_string(layer) : hostMaterialDisplayName(material);
        entry.name = cutToUnits(entry.name, kMaxEmissionNameUnits);
        if (e.contains("kind") && e["kind"].is_string()) entry.kind = e["kind"].get<std::string>();
        if (e.contains("radiance") && e["radiance"].is_array() && e["radiance"].size() == 3 &&
            std::all_of(e["radiance"].begin(), e["radiance"].end(), [](const Json& v) { return v.is_number(); })) {
            const double r[3] = {e["radiance"][0].get<double>(), e["radiance"][1].get<double>(),
                                 e["radiance"][2].get<double>()};
            // Scales by the largest component: (4, 2, -1) becomes (1, 0.5, 0). If that component
            // is not finite and positive, the entry keeps its default colour.
            const double g = std::max({r[0], r[1], r[2]});
            if (std::isfinite(g) && g > 0)
                for (int i = 0; i < 3; ++i) entry.colour[static_cast<std::size_t>(i)] = static_cast<float>(std::max(r[i] / g, 0.0));
        }
        out.push_back(std::move(entry));
    }
    // Every holder of a shared name gets its layer appended.
    std::map<std::string, int> counts;
    // Counting finishes before any name changes, so the first holder is renamed as well: layers 3
    // and 7 named "Oak" become "Oak #3" and "Oak #7". The suffix follows the length cut and so
    // cannot be cut off.
    for (const EmissionLayer& e : out) ++counts[e.name];
    for (EmissionLayer& e : out)
        if (counts[e.name] > 1) e.name += " #" + std::to_string(e.layer);
    return out;
}

// Both blocks fill one map by layer, and each sets its own fields and flag, so a layer may carry
// either hint or both.
std::map<int, WaterHint> readWaterHints(const Json* audit) {
    std::map<int, WaterHint> hints;
    if (!audit || !audit->is_object()) return hints;
    if (audit->contains("water_hints") && (*audit)["water_hints"].is_array()) {
        for (const Json& e : (*audit)["water_hints"]) {
            if (!e.is_object() || !e.contains("layer") || !wholeNumberIn(e["layer"], 1, 65535)) continue;
            std::array<float, 3> sigma{};
            if (!e.contains("host_sigma_per_metre") || !readHintColour(e["host_sigma_per_metre"], sigma)) continue;
            // The map entry is created after the colour was read, so a bad entry leaves no empty
            // hint. A later entry for the same layer overwrites the sigma.
            WaterHint& hint = hints[static_cast<int>(e["layer"].get<double>())];
            hint.hostSigmaPerMetre = sigma;
            hint.hasSigma = true;
        }
    }
    if (audit->contains("glass_shadows") && (*audit)["glass_shadows"].is_object()) {
        const Json& block = (*audit)["glass_shadows"];
        if (block.contains("layers") && block["layers"].is_array()) {
            for (const Json& e : block["layers"]) {
                if (!e.is_object() || !e.contains("layer") || !wholeNumberIn(e["layer"], 1, 65535)) continue;
                if (!e.contains("host_shadow") || !e["host_shadow"].is_object()) continue;
                const Json& shadow = e["host_shadow"];
                // Only a JSON true enables the shadow; a number 1 counts as disabled.
                const bool enabled =
                    shadow.contains("enabled") && shadow["enabled"].is_boolean() && shadow["enabled"].get<bool>();
                std::array<float, 3> colour{0, 0, 0};
                // An enabled shadow needs a readable colour or the entry is skipped; a disabled
                // one is accepted without a colour and stored as black.
                if (enabled && (!shadow.contains("color") || !readHintColour(shadow["color"], colour))) continue;
                WaterHint& hint = hints[static_cast<int>(e["layer"].get<double>())];
                hint.hostShadowColour = enabled ? colour : std::array<float, 3>{0, 0, 0};
                hint.hostShadowEnabled = enabled ? 1.0f : 0.0f;
                // Set for disabled shadows too, which keeps "disabled" apart from "nothing known".
                hint.hasHostShadow = true;
            }
        }
    }
    return hints;
}

}  // namespace batch
