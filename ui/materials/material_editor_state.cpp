#include "ui/materials/material_editor_state.h"

#include "platform/os/utf8_text.h"
#include "ui/materials/material_editor_host.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>

namespace materials {

MaterialEditorState& materialEditor() {
    static MaterialEditorState state;
    return state;
}

MaterialEditorHost& materialEditorHost() {
    static MaterialEditorHost host;
    return host;
}

std::vector<std::pair<std::uint32_t, std::string>> readMaterialAudit(const std::filesystem::path& scenePath) {
    std::vector<std::pair<std::uint32_t, std::string>> entries;
    std::ifstream in(scenePath.parent_path() / "material-audit.json", std::ios::binary);
    if (!in) return entries;
    try {
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Invalid UTF-8 reads as replacement characters.
        const std::string text = utf8_text::isValid(bytes) ? bytes : utf8_text::repair(bytes, utf8_text::Repair::eachSequence);
        const nlohmann::json audit = nlohmann::json::parse(text);
        if (!audit.is_object()) return entries;
        const auto maps = audit.find("surface_maps");
        if (maps == audit.end()) return entries;
        for (const nlohmann::json& element : maps->get_ref<const nlohmann::json::array_t&>()) {
            if (!element.is_object()) continue;
            const auto layer = element.find("layer");
            const auto material = element.find("material");
            if (layer == element.end() || material == element.end() || !material->is_string()) continue;
            // A layer that is not a number ends the list where it stands.
            if (!layer->is_number()) break;
            const double value = std::trunc(layer->get<double>());
            std::uint32_t word = 0;
            if (value > -9.2e18 && value < 9.2e18) word = static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
            entries.emplace_back(word, material->get<std::string>());
        }
    } catch (const std::exception&) {
        // An unreadable audit is no failure: the entries read so far stand.
    }
    return entries;
}

MaterialEditorState materialEditorState(const StudioProject& live) {
    MaterialEditorState state;
    for (auto& [layer, name] : readMaterialAudit(live.scenePath)) state.materialMap.emplace(layer, std::move(name));
    state.overrides = live.materials;
    return state;
}

void storeLayerSurface(std::uint32_t layer, const MaterialSurfaceInfo& surface) {
    MaterialEditorState& e = materialEditor();
    MaterialSurfaceInfo stored = surface;
    // The audit knows which layers take their colour from a bitmap, unless the live layer
    // info made the colour a known constant.
    if (const auto map = e.mapNames.find(layer); map != e.mapNames.end() && !stored.hasBaseColour)
        stored.fromLiveBitmap = !map->second.empty();
    e.surfaces[layer] = stored;
    if (layer == e.selectedLayer) e.currentSurface = stored;
}

void onLayerSurfaceQueried(std::uint32_t layer, const MaterialSurfaceInfo& surface) {
    storeLayerSurface(layer, surface);
    refreshMaterialEditorControls();
}

void requestMaterialLayerQuery(std::uint32_t layer) {
    if (materialEditorHost().postLayerQuery) materialEditorHost().postLayerQuery(layer);
}

void pushMaterialEditHistory() {
    MaterialEditorState& e = materialEditor();
    e.history.push_back(e.overrides);
    if (e.history.size() > kMaterialEditHistoryLimit) e.history.erase(e.history.begin());
    e.redo.clear();
}

void refreshMaterialEditorControls(bool) {}

void refreshSceneMaterialList() {}

}  // namespace materials
