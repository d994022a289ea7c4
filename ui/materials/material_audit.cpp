/*
 * Reads the JSON side files beside a scene into layer and name tables. The two audit readers share
 * auditLayer but differ on damage: readMaterialAudit keeps the entries found before it, while
 * readMaterialAuditTables drops all its names. The Blender reader checks the file type, size and
 * format tag before it parses.
 */
#include "ui/materials/material_audit.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/process/json_file.h"
#include "platform/os/utf8_text.h"

namespace materials {
namespace {

constexpr std::uintmax_t kAuditSizeCap = 64ull << 20;
constexpr std::uintmax_t kExportNamesSizeCap = 64ull << 20;  // refused from this size on
constexpr std::string_view kBlenderExportTag = "PentraxBlenderExport";

// Repair comes before parsing because the JSON parser rejects invalid UTF-8, and one bad name
// would lose the whole file.
std::string validText(std::string bytes) {
    // Invalid UTF-8 reads as replacement characters.
    return utf8_text::isValid(bytes) ? bytes : utf8_text::repair(bytes, utf8_text::Repair::eachSequence);
}

}  // namespace

std::optional<std::uint32_t> auditLayer(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    // A fractional layer counts as its whole part (toward zero); a negative or too large one
    // would wrap onto another layer and names none.
    const double layer = std::trunc(value.get<double>());
    // Written as a negated range so that a NaN fails too. 2.9 gives layer 2, -0.5 truncates to
    // zero and gives layer 0, and -1 or 4294967296 give none.
    if (!(layer >= 0 && layer <= 4294967295.0)) return std::nullopt;
    return static_cast<std::uint32_t>(layer);
}

std::vector<std::pair<std::uint32_t, std::string>> readMaterialAudit(const std::filesystem::path& scenePath) {
    std::vector<std::pair<std::uint32_t, std::string>> entries;
    std::ifstream in(scenePath.parent_path() / "material-audit.json", std::ios::binary);
    if (!in) return entries;
    const std::string text = validText(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    const nlohmann::json audit = nlohmann::json::parse(text, nullptr, false);
    if (!audit.is_object()) return entries;
    const auto maps = audit.find("surface_maps");
    if (maps == audit.end() || !maps->is_array()) return entries;
    for (const nlohmann::json& element : *maps) {
        if (!element.is_object()) continue;
        const auto layer = element.find("layer");
        const auto material = element.find("material");
        if (layer == element.end() || material == element.end() || !material->is_string()) continue;
        // Entries before this one are kept. Layers that repeat are kept too, in file order.
        if (!layer->is_number()) break;
        // A negative or too large number would land on another layer.
        if (const auto word = auditLayer(*layer)) entries.emplace_back(*word, material->get<std::string>());
    }
    return entries;
}

MaterialAuditTables readMaterialAuditTables(const std::filesystem::path& scenePath) {
    MaterialAuditTables tables;
    const nlohmann::json audit = readJsonFile(scenePath.parent_path() / "material-audit.json", kAuditSizeCap);
    if (!audit.is_object()) return tables;
    // Set before the tables are filled, so it stays true when damage below clears the names.
    tables.read = true;
    try {
        if (const auto maps = audit.find("surface_maps"); maps != audit.end()) {
            // get_ref throws when the value is not an array, and at() throws when the layer is
            // missing; both end in the catch.
            for (const nlohmann::json& element : maps->get_ref<const nlohmann::json::array_t&>()) {
                if (!element.is_object()) throw std::runtime_error("audit element is not an object");
                const auto material = element.find("material");
                if (material == element.end() || !material->is_string()) continue;
                // This follows the material test, so an object without a string material is
                // skipped whatever its layer is. For a repeated layer the last name wins.
                const nlohmann::json& layer = element.at("layer");
                if (!layer.is_number()) throw std::runtime_error("audit layer is not a number");
                // A negative or too large number would land on another layer.
                if (const auto word = auditLayer(layer)) tables.names[*word] = material->get<std::string>();
            }
        }
        tables.waterHints = batch::readWaterHints(&audit);
        if (const auto bitmaps = audit.find("source_bitmaps"); bitmaps != audit.end()) {
            for (const nlohmann::json& element : bitmaps->get_ref<const nlohmann::json::array_t&>()) {
                // find on a non-object gives end(), so such an element is skipped here and not
                // treated as damage.
                const auto layer = element.find("layer");
                const auto color = element.find("color");
                if (layer == element.end() || color == element.end() || !color->is_string()) continue;
                if (!layer->is_number()) throw std::runtime_error("audit layer is not a number");
                const std::string name = color->get<std::string>();
                // A constant colour is stored as an empty name, which differs from a layer with no
                // entry.
                if (const auto word = auditLayer(*layer)) tables.mapNames[*word] = name == "constant" ? std::string() : name;
            }
        }
    } catch (const std::exception&) {
        // A damaged audit names no material.
        tables.names.clear();
    }
    // After damage in source_bitmaps the names are gone, but the water hints and the map names
    // read so far remain.
    return tables;
}

BlenderExportNames readBlenderExportNames(const std::filesystem::path& sceneFolder) {
    BlenderExportNames result;
    const std::filesystem::path path = sceneFolder / "scene.vrscene.export.json";
    std::error_code ec;
    // symlink_status doesn't follow links, so a symbolic link is refused along with folders.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return result;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size >= kExportNamesSizeCap) return result;
    std::ifstream in(path, std::ios::binary);
    if (!in) return result;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The tag has 20 characters, so a shorter file cannot hold it; this search spares foreign
    // files a parse.
    if (bytes.size() < 20 || bytes.find(kBlenderExportTag) == std::string::npos) return result;
    const nlohmann::json file = nlohmann::json::parse(validText(bytes), nullptr, false);
    if (!file.is_object()) return result;
    try {
        // value throws when format is present but not a string, which leaves blenderExport false
        // and names empty. Names are collected whatever the format says, so the flag doesn't tell
        // whether there are any.
        result.blenderExport = file.value("format", std::string()) == kBlenderExportTag;
        if (const auto names = file.find("material_names"); names != file.end() && names->is_object())
            for (const auto& [raw, display] : names->items())
                if (display.is_string()) result.names[raw] = display.get<std::string>();
    } catch (const std::exception&) {
        result.names.clear();
    }
    return result;
}

}  // namespace materials
