/*
 * Reads and writes the material JSON object, with isValidViewerMaterial() guarding both
 * directions. The reader checks format and version, refuses unknown fields, fills a default record
 * from the members present and validates the result last. The writer validates first and sends its
 * floats through materialFileNumber(), so that the reader's range checks accept them again.
 */
#include "app/records/viewer_material.h"

#include "platform/os/utf8_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace material_lister {
namespace {

// The index is the stored kind: the reader saves the position of the matching word and the writer
// looks the word up by it.
constexpr std::array<std::string_view, 3> kKindWords = {"dielectric", "metal", "glass"};
// Each member the writer emits must be listed here, or the reader refuses the file.
constexpr std::array<std::string_view, 9> kMembers = {"format", "version", "name", "kind", "color",
                                                      "roughness", "ior", "origin", "parent"};

bool within(double value, double lo, double hi) { return value >= lo && value <= hi; }  // NaN fails

}  // namespace

// Prints the float in the fewest digits that identify it, then parses those digits as a double.
// 0.04f widened directly is about 0.0399999991, which readMaterialNumber() would refuse against a
// lower bound of 0.04.
double materialFileNumber(float value) {
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    // The plainly widened value stands if the parse fails, since from_chars then leaves its target
    // untouched.
    double shortest = static_cast<double>(value);
    std::from_chars(text, written.ptr, shortest);
    return shortest;
}

double readMaterialNumber(const nlohmann::json& object, const char* key, double fallback, double lo, double hi) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_number()) throw std::runtime_error("Halcyte Material field must be a number");
    const double value = it->get<double>();
    // The range is tested on the double, before the caller narrows it to float.
    if (!std::isfinite(value) || !within(value, lo, hi)) throw std::runtime_error("Halcyte Material value out of range");
    return value;
}

Vec3f readMaterialColor(const nlohmann::json& object, const char* key, Vec3f fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_array() || it->size() != 3) throw std::runtime_error("Halcyte Material colour needs three values");
    float c[3];
    for (int i = 0; i < 3; ++i) {
        const double value = (*it)[static_cast<size_t>(i)].get<double>();
        if (!std::isfinite(value) || !within(value, 0, 1)) throw std::runtime_error("Halcyte Material colour outside 0..1");
        c[i] = static_cast<float>(value);
    }
    return {c[0], c[1], c[2]};
}

bool isValidViewerMaterial(const ViewerMaterial& m) {
    const auto units = [](const std::string& text) { return utf8_text::utf16Length(text, utf8_text::Repair::eachByte); };
    const size_t nameUnits = units(m.name);
    // The roughness floor is the float 0.04f on purpose: 0.04 from a file narrows to exactly that
    // value and passes, while the double 0.04 is slightly larger and would refuse it. The bound on
    // kind keeps it a legal index into kKindWords.
    return nameUnits >= 1 && nameUnits <= 128 && units(m.origin) <= 1024 && units(m.parent) <= 1024 &&
           within(m.color.x, 0, 1) && within(m.color.y, 0, 1) && within(m.color.z, 0, 1) &&
           within(m.roughness, 0.04f, 1) && within(m.ior, 1, 10) && m.kind <= 2;
}

ViewerMaterial readViewerMaterialJson(const nlohmann::json& object) {
    auto format = object.find("format");
    auto version = object.find("version");
    const bool formatOk = format != object.end() && format->is_string() && format->get<std::string>() == "HalcyteMaterial";
    // A missing or non-numeric version becomes 0 and is refused below; 1 and 1.0 both pass.
    const double versionValue = version != object.end() && version->is_number() ? version->get<double>() : 0.0;
    if (!formatOk || versionValue != 1.0) throw std::runtime_error("Unsupported Halcyte Material format or version");
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (std::string_view member : kMembers) known = known || key == member;
        if (!known) throw std::runtime_error("Halcyte Material does not support field: " + key);
    }
    ViewerMaterial material;
    // Besides format and version, name is the one required member: at() throws without it.
    material.name = object.at("name").get<std::string>();
    if (auto kind = object.find("kind"); kind != object.end()) {
        const std::string word = kind->get<std::string>();
        bool found = false;
        for (size_t i = 0; i < kKindWords.size(); ++i) {
            if (word == kKindWords[i]) {
                material.kind = static_cast<std::uint8_t>(i);
                found = true;
            }
        }
        if (!found) throw std::runtime_error("Unknown Halcyte Material kind");
    }
    material.color = readMaterialColor(object, "color", material.color);
    // These fallbacks repeat the defaults of ViewerMaterial as literals, so a changed default has
    // to be changed here too.
    material.roughness = static_cast<float>(readMaterialNumber(object, "roughness", 0.5, 0.04, 1));
    material.ior = static_cast<float>(readMaterialNumber(object, "ior", 1.5, 1, 10));
    if (auto it = object.find("origin"); it != object.end()) material.origin = it->get<std::string>();
    if (auto it = object.find("parent"); it != object.end()) material.parent = it->get<std::string>();
    // Catches what the steps above let through, such as an empty name or an overlong origin.
    if (!isValidViewerMaterial(material)) throw std::runtime_error("Invalid Halcyte Material");
    return material;
}

nlohmann::json writeViewerMaterialJson(const ViewerMaterial& material) {
    // Has to come before the kKindWords lookup, which does no bounds check of its own.
    if (!isValidViewerMaterial(material)) throw std::runtime_error("Invalid Halcyte Material");
    nlohmann::json object;
    object["format"] = "HalcyteMaterial";
    object["version"] = 1;
    object["name"] = material.name;
    object["kind"] = std::string(kKindWords[material.kind]);
    object["color"] = {materialFileNumber(material.color.x), materialFileNumber(material.color.y),
                       materialFileNumber(material.color.z)};
    object["roughness"] = materialFileNumber(material.roughness);
    object["ior"] = materialFileNumber(material.ior);
    // Empty texts are left out; the reader then keeps its empty default, so the record survives
    // the round trip.
    if (!material.origin.empty()) object["origin"] = material.origin;
    if (!material.parent.empty()) object["parent"] = material.parent;
    return object;
}

}  // namespace material_lister
