/*
 * Loads and saves one material's edit record as JSON, holding both directions to the same limits.
 * Loading goes from bytes through UTF-8 repair and parsing to the format, version and member-name
 * checks, then takes the values one at a time; the first failure throws, so no half-read record is
 * returned. Saving checks the record, builds the whole text in memory, and only then writes a
 * temporary file that commit puts in place. A limit changed on one side must change on the other,
 * or saved records may not load again.
 */
#include "ui/materials/material_edit_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/records/viewer_material.h"
#include "platform/os/utf8_text.h"
#include "storage/pending_output.h"

namespace materials {
namespace {

// Lengths are UTF-16 units, not bytes: "é" is two bytes but one unit, and a character beyond
// U+FFFF counts as two.
std::size_t units(const std::string& text) { return utf8_text::utf16Length(text, utf8_text::Repair::eachSequence); }

const nlohmann::json& asObject(const nlohmann::json& value) {
    value.get_ref<const nlohmann::json::object_t&>();  // another type: the JSON layer's error
    return value;
}

// A number member's value; another type (a boolean included) fails as the JSON layer does.
double numberOf(const nlohmann::json& value) {
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    return value.get<double>();
}

// The size is checked before reading, so an oversized file is not loaded; exactly 1048576 bytes
// still passes. A missing path already fails in file_size with the file system's own error.
std::string readBytes(const std::filesystem::path& path) {
    if (std::filesystem::file_size(path) > kMaterialEditFileSizeCap)
        throw std::runtime_error("Halcyte Material file exceeds 1 MiB");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open Halcyte Material");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF) bytes.erase(0, 3);
    return bytes;
}

std::uint32_t readTint(const nlohmann::json& value) {
    const auto& components = value.get_ref<const nlohmann::json::array_t&>();
    if (components.size() != 3) throw std::runtime_error("Halcyte Material tint needs three sRGB components");
    std::uint32_t tint = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const double c = numberOf(components[i]);
        if (!std::isfinite(c) || c < 0 || c > 1) throw std::runtime_error("Halcyte Material tint out of range");
        // The first component lands in the lowest byte: [1, 0.5, 0] gives 255, 128 (from 127.5)
        // and 0, so 0x0080FF. The range check keeps each rounded component within 255; a larger
        // one would spill into the next channel.
        tint |= static_cast<std::uint32_t>(std::lround(c * 255.0)) << (8 * i);  // halves away from zero
    }
    return tint;
}

bool isWritable(const MaterialEditFile& file) {
    const std::size_t nameUnits = units(file.name);
    // The reader refuses a longer source name, so a file holding one could never be loaded.
    return nameUnits >= 1 && nameUnits <= kMaterialEditNameUnits && file.tint <= 0xFFFFFF &&
           std::isfinite(file.roughness) && file.roughness >= 0.04f && file.roughness <= 1.0f &&
           std::isfinite(file.normalStrength) && file.normalStrength >= 0.0f && file.normalStrength <= 10.0f &&
           units(file.sourceMaterial) <= kMaterialEditSourceUnits;
}

}  // namespace

double readMaterialNumber(const nlohmann::json& object, const char* key, double lo, double hi) {
    const nlohmann::json& value = object.at(key);
    if (!value.is_number()) throw std::runtime_error("Halcyte Material field must be a number");
    const double number = value.get<double>();
    if (!std::isfinite(number) || number < lo || number > hi) throw std::runtime_error("Halcyte Material value out of range");
    return number;
}

// Looks at this object's own members only, so nested objects need their own call. nlohmann::json
// sorts members by name: with "zeta" and "beta" both unknown, the error names "beta".
void rejectUnknownMaterialFields(const nlohmann::json& object, std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, value] : object.items())
        if (std::find(allowed.begin(), allowed.end(), std::string_view(key)) == allowed.end())
            throw std::runtime_error("Halcyte Material does not support field: " + key);
}

MaterialEditFile readMaterialEditFile(const std::filesystem::path& path) {
    const std::string bytes = readBytes(path);
    // Invalid UTF-8 reads as replacement characters.
    const std::string text = utf8_text::isValid(bytes) ? bytes : utf8_text::repair(bytes, utf8_text::Repair::eachSequence);
    const nlohmann::json object = nlohmann::json::parse(text);
    asObject(object);

    const auto versionIt = object.find("version");
    // A missing version counts as 0 and is refused below. Comparing as double accepts 2.0 as 2 but
    // refuses 2.5.
    const double version = versionIt == object.end() ? 0.0 : numberOf(*versionIt);
    const std::string format = object.value("format", std::string());
    if (format != "PentraxMaterial" || (version != 1 && version != 2 && version != 3 && version != 4))
        throw std::runtime_error("Unsupported Halcyte Material format or version");
    // From version 2 on "k4Material" is required; in version 1 the same member is refused as
    // unknown.
    if (version >= 2) {
        const auto k4 = object.find("k4Material");
        if (k4 == object.end() || !k4->is_object())
            throw std::runtime_error("Halcyte Material v2 / v3 needs a k4Material object");
        rejectUnknownMaterialFields(object,
                                    {"format", "version", "name", "tint", "roughness", "normalStrength", "source", "k4Material"});
    } else {
        rejectUnknownMaterialFields(object, {"format", "version", "name", "tint", "roughness", "normalStrength", "source"});
    }

    MaterialEditFile file;
    file.name = object.at("name").get<std::string>();
    if (file.name.empty() || units(file.name) > kMaterialEditNameUnits)
        throw std::runtime_error("Invalid Halcyte Material name");
    file.tint = readTint(object.at("tint"));

    const nlohmann::json& roughness = asObject(object.at("roughness"));
    rejectUnknownMaterialFields(roughness, {"override", "value"});
    file.roughnessOverride = roughness.at("override").get<bool>();
    // The value is required and range-checked even when "override" is false.
    file.roughness = static_cast<float>(readMaterialNumber(roughness, "value", 0.04, 1.0));
    file.normalStrength = static_cast<float>(readMaterialNumber(object, "normalStrength", 0.0, 10.0));

    if (const auto source = object.find("source"); source != object.end()) {
        rejectUnknownMaterialFields(asObject(*source), {"material"});
        std::string material = source->value("material", std::string());
        if (units(material) > kMaterialEditSourceUnits) throw std::runtime_error("Halcyte Material source name too long");
        file.sourceMaterial = std::move(material);
    }

    // The layer count is lenient, unlike the members above: a missing or mistyped "layers" or
    // "items" leaves it 0. Version 2 files leave it 0 too.
    if (version >= 3) {
        const nlohmann::json& k4 = object.at("k4Material");
        const auto layers = k4.find("layers");
        if (layers != k4.end() && layers->is_object())
            if (const auto items = layers->find("items"); items != layers->end() && items->is_array())
                file.hostLayerCount = static_cast<std::uint32_t>(items->size());
    }
    return file;
}

void writeMaterialEditFile(const std::filesystem::path& path, const MaterialEditFile& file) {
    if (!isWritable(file)) throw std::runtime_error("Cannot save invalid Halcyte Material");
    nlohmann::ordered_json object;
    object["format"] = "PentraxMaterial";
    // Version 1 has no place for hostLayerCount, so a record loaded with 5 layers reads back with
    // 0 after saving.
    object["version"] = 1;
    object["name"] = file.name;
    object["tint"] = nlohmann::ordered_json::array();
    for (int i = 0; i < 3; ++i) object["tint"].push_back(static_cast<double>((file.tint >> (8 * i)) & 0xFF) / 255.0);
    // 0.04f widened to double is about 0.0399999991, just under the reader's limit of 0.04, so a
    // plain cast of the lowest roughness would be refused on loading.
    object["roughness"] = {{"override", file.roughnessOverride}, {"value", material_lister::materialFileNumber(file.roughness)}};
    object["normalStrength"] = material_lister::materialFileNumber(file.normalStrength);
    if (!file.sourceMaterial.empty()) object["source"] = {{"material", file.sourceMaterial}};
    // dump() throws on text that is not valid UTF-8; calling it before the output exists keeps
    // such a failure away from the disk.
    const std::string text = object.dump();

    PendingOutput out(path, true);
    {
        std::ofstream stream;
        stream.exceptions(std::ios::failbit | std::ios::badbit);
        stream.open(out.temporaryPath(), std::ios::binary | std::ios::trunc);
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closed explicitly so that a failed flush throws and commit is not reached; the stream's
        // destructor would swallow the error.
        stream.close();
    }
    out.commit();
}

}  // namespace materials
