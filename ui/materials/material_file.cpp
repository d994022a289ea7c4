#include "ui/materials/material_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/os/utf8_text.h"
#include "storage/pending_output.h"

namespace material_lister {
namespace {

constexpr std::size_t kNameUnits = 128;
constexpr std::size_t kNameBaseUnits = 120;  // room for " " and five digits
constexpr int kLastNameNumber = 99999;

double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The value itself; one of another type fails with the JSON layer's own error.
const nlohmann::json& asObject(const nlohmann::json& value) {
    value.get_ref<const nlohmann::json::object_t&>();
    return value;
}

nlohmann::json parseObject(const std::string& bytes) {
    // Invalid UTF-8 reads as replacement characters, as a UTF-16 decode would give.
    const std::string text = utf8_text::isValid(bytes) ? bytes : utf8_text::repair(bytes, utf8_text::Repair::eachSequence);
    nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) throw std::runtime_error("Material file is not valid JSON");
    return object;
}

// The base values of an edit file ("PentraxMaterial") that a viewer material can hold.
ViewerMaterial readEditFileAsViewerMaterial(const nlohmann::json& object, const std::filesystem::path& path,
                                            std::uint32_t* layerCount) {
    const auto version = object.find("version");
    const double v = version != object.end() && version->is_number() ? version->get<double>() : 0.0;
    if (v != 1 && v != 2 && v != 3 && v != 4) throw std::runtime_error("Unsupported Halcyte Material version");
    const std::string fileName = path.filename().string();

    ViewerMaterial material;
    std::string name;
    if (const auto it = object.find("name"); it != object.end()) name = it->get<std::string>();
    if (name.empty()) name = path.stem().string();
    material.name = utf8_text::cutUtf16(name, kNameUnits);

    if (const auto tint = object.find("tint"); tint != object.end()) {
        const auto& values = tint->get_ref<const nlohmann::json::array_t&>();
        if (values.size() != 3) throw std::runtime_error("Halcyte Material tint needs three sRGB components");
        float linear[3];
        for (std::size_t i = 0; i < 3; ++i) {
            const nlohmann::json& value = values[i];
            if (!value.is_number())
                throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
            const double c = value.get<double>();
            if (!std::isfinite(c) || c < 0 || c > 1) throw std::runtime_error("Halcyte Material tint out of range");
            linear[i] = static_cast<float>(srgbToLinear(c));
        }
        material.color = {linear[0], linear[1], linear[2]};
    }
    if (const auto roughness = object.find("roughness"); roughness != object.end()) {
        material.roughness = static_cast<float>(readMaterialNumber(asObject(*roughness), "value", 0.5, 0.04, 1));
    }

    const auto k4 = object.find("k4Material");
    if (v >= 2 && k4 != object.end() && k4->is_object()) {
        const auto paramsIt = k4->find("params");
        const nlohmann::json& params = paramsIt != k4->end() && paramsIt->is_object() ? *paramsIt : *k4;
        // A parameter of another JSON type counts as missing.
        if (const auto metal = params.find("metal"); metal != params.end() && metal->is_boolean() && metal->get<bool>())
            material.kind = static_cast<std::uint8_t>(ViewerMaterialKind::Metal);
        if (const auto t = params.find("transmission"); t != params.end() && t->is_number() && t->get<double>() >= 0.5)
            material.kind = static_cast<std::uint8_t>(ViewerMaterialKind::Glass);
        if (const auto ior = params.find("ior"); ior != params.end() && ior->is_number())
            material.ior = static_cast<float>(std::clamp(ior->get<double>(), 1.0, 10.0));
        if (v >= 3 && layerCount) {
            const auto layers = k4->find("layers");
            if (layers != k4->end() && layers->is_object())
                if (const auto items = layers->find("items"); items != layers->end() && items->is_array())
                    *layerCount = static_cast<std::uint32_t>(items->size());
        }
    }
    material.origin = "file:" + fileName;
    material.parent.clear();
    if (!isValidViewerMaterial(material)) throw std::runtime_error("Invalid Halcyte Material");
    return material;
}

}  // namespace

std::string readMaterialFileText(const std::filesystem::path& path) {
    if (std::filesystem::file_size(path) > kMaterialFileSizeCap) throw std::runtime_error("Material file exceeds 1 MiB");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open material file");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0xEF) bytes.erase(0, 3);
    return bytes;
}

ViewerMaterial readMaterialFile(const std::filesystem::path& path, std::uint32_t* layerCount) {
    if (layerCount) *layerCount = 0;
    const nlohmann::json object = parseObject(readMaterialFileText(path));
    std::string format;
    if (const auto it = object.find("format"); it != object.end() && it->is_string()) format = it->get<std::string>();
    if (format == "HalcyteMaterial") {
        ViewerMaterial material = readViewerMaterialJson(object);
        if (material.origin.empty()) material.origin = "file:" + path.filename().string();
        return material;
    }
    if (format != "PentraxMaterial") throw std::runtime_error("Not a Halcyte material (.hmat / .pgmat)");
    return readEditFileAsViewerMaterial(object, path, layerCount);
}

void writeMaterialFile(const std::filesystem::path& path, const ViewerMaterial& material) {
    nlohmann::json object = writeViewerMaterialJson(material);
    object.erase("parent");  // a material file stands alone
    const std::string text = object.dump();
    PendingOutput out(path, true);
    {
        std::ofstream file;
        file.exceptions(std::ios::failbit | std::ios::badbit);
        file.open(out.temporaryPath(), std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
    }
    out.commit();
}

std::string makeUniqueMaterialName(const ViewerMaterial& material,
                                   const std::function<bool(const std::string&)>& isTaken) {
    const std::string base = material.name.empty() ? std::string("Material") : utf8_text::cutUtf16(material.name, kNameBaseUnits);
    if (!isTaken(base)) return base;
    for (int n = 2; n <= kLastNameNumber; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!isTaken(candidate)) return candidate;
    }
    throw std::runtime_error("No free material name");
}

}  // namespace material_lister
