#include "storage/prepare_version.h"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "storage/package_verification.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Stage {
    const char* name;
    std::uint32_t current;
    const char* file;
    const char* dependsOn;  // null: none
};

constexpr std::array<Stage, 6> kStages = {{
    {"geometry", 1, "scene.pgr", nullptr},
    {"materials", 4, "materials.bin", "geometry"},
    {"textures", 1, "materials.k4bc", "materials"},
    {"lights", 4, "lights.bin", "geometry"},
    {"environment", 2, "environment.bin", nullptr},
    {"bindings", 1, "bindings.json", "geometry"},
}};

struct Product {
    const char* name;
    std::uint32_t current;
    const char* file;
};

constexpr std::array<Product, 2> kProducts = {{
    {"material-compiler", 1, "material-records.bin"},
    {"texture-service", 1, "material-records.bin"},
}};

bool fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

std::uint32_t versionNumber(const Json& value) {
    const double d = value.get<double>();  // throws for another type: reading stops there
    return d > 0 ? static_cast<std::uint32_t>(d) : 0;
}

void readStamp(const fs::path& folder, PrepareVersion& v) {
    const fs::path file = folder / "prepare-version.json";
    if (!fileExists(file)) return;
    const std::string text = storage::readFileCapped(file, PrepareVersion::kStampFileCap);
    Json root;
    try {
        root = Json::parse(text);
    } catch (const std::exception&) {
        return;
    }
    if (!root.is_object()) return;
    if (!root.contains("format") || !root["format"].is_string() || root["format"] != "HalcytePrepareVersion") {
        if (root.contains("format")) v.noForeignStamp = false;
        return;
    }
    try {
        const Json stages = root.contains("stages") ? root["stages"] : Json::object();
        if (!stages.is_object()) throw std::runtime_error("stages");
        for (const Stage& s : kStages) {
            const Json stage = stages.contains(s.name) ? stages[s.name] : Json::object();
            if (!stage.is_object()) throw std::runtime_error("stage");
            v.stageVersions[s.name] = stage.contains("version") ? versionNumber(stage["version"]) : 0;
        }
        const Json materials = stages.contains("materials") ? stages["materials"] : Json::object();
        const Json products = materials.contains("products") ? materials["products"] : Json::object();
        if (!products.is_object()) throw std::runtime_error("products");
        for (const Product& p : kProducts)
            v.productVersions[p.name] = products.contains(p.name) ? versionNumber(products[p.name]) : 0;
        v.textureSize = root.contains("texture_size") ? static_cast<std::int64_t>(root["texture_size"].get<double>()) : 0;
        v.rgba8Dropped = root.contains("rgba8_dropped") ? root["rgba8_dropped"].get<bool>() : false;
        v.stamped = true;
    } catch (const std::exception&) {
        v.stamped = false;
    }
}

}  // namespace

PrepareVersion PrepareVersion::read(const fs::path& folder) {
    PrepareVersion v;
    readStamp(folder, v);
    for (const Stage& s : kStages) v.stageVersions.try_emplace(s.name, 0);
    std::map<std::string, bool> stale;
    for (const Stage& s : kStages) stale[s.name] = v.stageVersions[s.name] < s.current;
    for (const Product& p : kProducts) {
        if (!fileExists(folder / p.file)) continue;
        auto it = v.productVersions.find(p.name);
        if ((it == v.productVersions.end() ? 0u : it->second) < p.current) stale["materials"] = true;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (const Stage& s : kStages)
            if (s.dependsOn && stale[s.dependsOn] && !stale[s.name]) stale[s.name] = changed = true;
    }
    for (const Stage& s : kStages)
        if (stale[s.name] && fileExists(folder / s.file)) v.staleStages.push_back(s.name);
    return v;
}

std::string PrepareVersion::describeChanges() const {
    std::string out;
    for (const std::string& name : staleStages) {
        std::uint32_t current = 0;
        for (const Stage& s : kStages)
            if (name == s.name) current = s.current;
        auto it = stageVersions.find(name);
        if (!out.empty()) out += ", ";
        out += name + " v" + std::to_string(it == stageVersions.end() ? 0u : it->second) + " -> " +
               std::to_string(current);
    }
    return out;
}

std::string PrepareVersion::currentStamp(std::int64_t textureSize, bool rgba8Dropped) {
    Json stages = Json::object();
    for (const Stage& s : kStages) stages[s.name] = Json{{"version", s.current}};
    Json products = Json::object();
    for (const Product& p : kProducts) products[p.name] = p.current;
    stages["materials"]["products"] = products;
    const Json root = {{"format", "HalcytePrepareVersion"},
                       {"stages", stages},
                       {"texture_size", textureSize},
                       {"rgba8_dropped", rgba8Dropped}};
    return root.dump(2) + "\n";
}
