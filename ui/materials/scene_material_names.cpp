/*
 * Turns the technical names that exporters give materials into display names, and finds saved
 * materials again in a scene whose numbering has changed. Display naming works through its rules
 * in a fixed order, and the first one that fits ends the search. Matching tries the equal name
 * first and then the shared base from mtlBrdfBase, once by scanning a list and once through a
 * prebuilt index. The index holds views into the name table, so it is built from a table that
 * stays alive and unchanged during the look-ups.
 */
#include "ui/materials/scene_material_names.h"

#include <charconv>
#include <regex>

namespace materials {
namespace {

constexpr std::string_view kDefaultWord = "__default__";
constexpr std::string_view kDefaultDisplay = "Default (no material)";
constexpr std::string_view kFallbackPrefix = "Material ";

// Both rules name only ASCII, so they match UTF-8 text as they match UTF-16 text. Each is
// built once, on first use.
const std::regex& blenderRule() {
    // The lazy group leaves an eight-digit lower-case hex tail to the optional part:
    // "BRDF_Oak_1a2b3c4d" captures "Oak", while "BRDF_Oak_12" keeps "Oak_12".
    static const std::regex rule("^BRDF_(.*?)(?:_[0-9a-f]{8})?$", std::regex::ECMAScript);
    return rule;
}
const std::regex& exporterRule() {
    // The greedy group gives up only the last number: "Mtl_a_1_2_brdf" captures "a_1". Unlike
    // mtlBrdfBase, this rule also accepts "_leaf" before the suffix.
    static const std::regex rule("^Mtl_(.*)_\\d+(?:_leaf)?_brdf$", std::regex::ECMAScript);
    return rule;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view mtlBrdfBase(std::string_view name) {
    constexpr std::string_view prefix = "Mtl_", suffix = "_brdf";
    if (name.size() <= 7 || !name.starts_with(prefix) || !name.ends_with(suffix)) return {};
    const std::string_view before = name.substr(0, name.size() - suffix.size());
    // Scans back over the trailing digits: "Mtl_wood_12_brdf" is cut to "Mtl_wood_12", the scan
    // stops after the last "_", and "Mtl_wood" is returned.
    std::size_t digits = before.size();
    while (digits > 0 && isDigit(before[digits - 1])) --digits;
    // One or more digits end it, after a "_" that is not the name's first character.
    if (digits == before.size() || digits < 2 || before[digits - 1] != '_') return {};
    return name.substr(0, digits - 1);
}

std::string mtlBrdfBaseName(std::string_view name) { return std::string(mtlBrdfBase(name)); }

std::string sceneMaterialDisplayName(std::string_view raw, const BlenderExportNames& exportNames,
                                     std::string_view linkedHostName) {
    // The table is asked with the whole raw name, before anything is cut from it.
    if (const auto it = exportNames.names.find(std::string(raw)); it != exportNames.names.end())
        return it->second == kDefaultWord ? std::string(kDefaultDisplay) : it->second;
    std::match_results<std::string_view::const_iterator> match;
    if (exportNames.blenderExport || linkedHostName == "Blender") {
        if (std::regex_match(raw.begin(), raw.end(), match, blenderRule())) {
            const std::string name = match[1].matched ? match[1].str() : std::string();
            return name == kDefaultWord ? std::string(kDefaultDisplay) : name;
        }
    }
    // Without an "@", find gives npos and substr keeps the whole name.
    const std::string_view cut = raw.substr(0, raw.find('@'));
    if (std::regex_match(cut.begin(), cut.end(), match, exporterRule())) return match[1].str();
    return std::string(cut);
}

std::string fallbackMaterialName(std::uint32_t layer) { return std::string(kFallbackPrefix) + std::to_string(layer); }

std::uint32_t layerOfFallbackMaterialName(std::string_view name) {
    if (!name.starts_with(kFallbackPrefix)) return 0;
    const std::string_view rest = name.substr(kFallbackPrefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    std::uint32_t layer = 0;
    // "Material 12b" gives 12; "Material 4294967296" overflows and gives 0, the same result as
    // "Material 0".
    if (digits == 0 || std::from_chars(rest.data(), rest.data() + digits, layer).ec != std::errc()) return 0;
    return layer;
}

std::optional<std::string> matchSceneMaterialName(std::string_view saved, const std::vector<std::string>& sceneNames) {
    // An equal name wins even when other scene names share its base, so this pass has to finish
    // before bases are compared.
    for (const std::string& name : sceneNames)
        if (name == saved) return name;
    const std::string_view base = mtlBrdfBase(saved);
    if (base.empty()) return std::nullopt;
    std::optional<std::string> candidate;
    for (const std::string& name : sceneNames) {
        if (mtlBrdfBase(name) != base) continue;
        if (candidate) return std::nullopt;  // ambiguous
        candidate = name;
    }
    return candidate;
}

SceneMaterialNameIndex indexSceneMaterialNames(const std::map<std::uint32_t, std::string>& names) {
    SceneMaterialNameIndex index;
    index.firstLayerByName.reserve(names.size());
    index.byBase.reserve(names.size());
    for (const auto& [layer, name] : names) {
        index.firstLayerByName.emplace(name, layer);  // ascending layers: the first one stays
        const std::string_view base = mtlBrdfBase(name);
        if (base.empty()) continue;
        SceneMaterialNameIndex::Base& entry = index.byBase[base];
        // Counts table entries, not distinct names, so two layers with the same name already make
        // their base ambiguous, as in matchSceneMaterialName.
        if (entry.count++ == 0) entry.name = name;
    }
    return index;
}

std::optional<SceneMaterialMatch> findSceneMaterial(std::string_view saved, const SceneMaterialNameIndex& index) {
    if (const auto it = index.firstLayerByName.find(saved); it != index.firstLayerByName.end())
        return SceneMaterialMatch{std::string(saved), it->second};
    const std::string_view base = mtlBrdfBase(saved);
    if (base.empty()) return std::nullopt;
    const auto it = index.byBase.find(base);
    if (it == index.byBase.end() || it->second.count != 1) return std::nullopt;
    // The look-up with at() finds its entry because indexing enters every name in firstLayerByName
    // before its base.
    return SceneMaterialMatch{std::string(it->second.name), index.firstLayerByName.at(it->second.name)};
}

}  // namespace materials
