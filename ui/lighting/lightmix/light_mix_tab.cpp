/*
 * Keeps the one Light Mix panel together with the renderer lookups, and passes data between the
 * studio loop and the panel's model. The lookups are stored beside the panel, not in it, so they
 * outlast a rebuild and may be installed before or after it. Live edits go in through the feed
 * functions, which redraw only if rows were added; changed values come out through the take
 * functions, which hand each pending list over once. Without a panel, feeding does nothing and
 * taking gives nullopt.
 */
#include "ui/lighting/lightmix/light_mix_tab.h"

#include <algorithm>

#include "ui/numeric_row.h"

namespace lightmix {

namespace {

struct TabState {
    std::unique_ptr<LightMixPanel> panel;
    std::function<std::optional<SceneLight>(std::uint32_t)> lightLookup;
    std::function<int(std::uint32_t)> stateLookup;
};

TabState& tab() {
    static TabState state;
    return state;
}

// A value typed into one of the current panel's detail rows may reach the panel's wider range.
bool detailRangeHook(float* value, float* low, float* high) {
    // The hook stays installed after the panel is destroyed, so it looks the panel up on every
    // call.
    const LightMixPanel* p = tab().panel.get();
    const auto range = p ? p->model.detailRange(value) : std::nullopt;
    if (!range) return false;
    *low = range->first;
    *high = range->second;
    return true;
}

}  // namespace

LightMixPanel* currentLightMixPanel() { return tab().panel.get(); }

LightMixPanel& buildLightsPanel(wl::WindowHandle parent, wl::Font font, LightingSettings* settings,
                                const StudioProject& project) {
    // The project names the scene's geometry file or its folder; the side files sit in the folder.
    std::error_code ec;
    // A path that is no directory, or cannot be examined, is treated as a file: "room/scene.x"
    // gives "room".
    const std::filesystem::path folder =
        std::filesystem::is_directory(project.scenePath, ec) ? project.scenePath : project.scenePath.parent_path();
    // If the constructor throws, the previous panel is still in place. The swap comes before the
    // old panel is destroyed, so currentLightMixPanel already answers the new one by then.
    auto panel = std::make_unique<LightMixPanel>(parent, font, settings, folder);
    std::swap(tab().panel, panel);
    panel.reset();
    LightMixPanel& p = *tab().panel;
    setNumericRowTypedRangeHook(detailRangeHook);
    // The hooks read the stored lookup at call time, so one installed later takes effect without a
    // rebuild. With none installed the answer is -1.
    p.model.lightEnabledHook = [](std::uint32_t i) { return tab().stateLookup ? tab().stateLookup(i) : -1; };
    p.model.sceneLightRecord = [](std::uint32_t i) -> std::optional<SceneLight> {
        return tab().lightLookup ? tab().lightLookup(i) : std::nullopt;
    };
    const auto note = [&p](const std::exception& e) { p.loadError += (p.loadError.empty() ? "" : " ") + std::string(e.what()); };
    // Two separate try blocks, so saved values that do not fit do not keep the viewer lights from
    // loading.
    try {
        p.model.restoreLightValues(project.lightOverrides);
    } catch (const std::exception& e) {
        note(e);
    }
    try {
        p.model.setViewerLights(project.userLights);
    } catch (const std::exception& e) {
        note(e);
    }
    p.rebuildRows();
    p.model.loadDetails();
    return p;
}

void destroyLightsPanel() { tab().panel.reset(); }

void setSceneLightLookup(std::function<std::optional<SceneLight>(std::uint32_t)> lookup) {
    tab().lightLookup = std::move(lookup);
}

void setSceneLightStateLookup(std::function<int(std::uint32_t)> lookup) { tab().stateLookup = std::move(lookup); }

void feedLiveLights(const std::vector<LiveLightEdit>& edits) {
    LightMixPanel* p = currentLightMixPanel();
    if (!p) return;
    std::vector<LiveSceneLight> lights;
    for (const LiveLightEdit& e : edits) {
        // An edit without a full record has nothing to build a row from.
        if (!e.record) continue;
        // The cap keeps the unsigned id from turning negative in the signed field: 0xFFFFFFFF
        // becomes 0x7FFFFFFF.
        LiveSceneLight l{*e.record, e.name, static_cast<std::int32_t>(std::min<std::uint32_t>(e.id, 0x7FFFFFFF))};
        if (e.enabled) l.record.flags = *e.enabled ? (l.record.flags & ~8u) : (l.record.flags | 8u);
        lights.push_back(std::move(l));
    }
    if (lights.empty() || p->model.addLiveLights(lights) == 0) return;
    p->rebuildRows();
    p->refresh();
}

void feedLiveLightMaterials(const std::vector<LiveLightMaterial>& materials) {
    LightMixPanel* p = currentLightMixPanel();
    if (!p || materials.empty() || p->model.addLiveLightMaterials(materials) == 0) return;
    p->rebuildRows();
    p->refresh();
}

std::optional<std::vector<LightOverride>> takePendingLightValues() {
    LightMixPanel* p = currentLightMixPanel();
    if (!p) return std::nullopt;
    // Leaves nullopt behind, so a second call gets nothing until new values are posted. An empty
    // list is still a result and differs from nullopt.
    return std::exchange(p->model.pendingValues, std::nullopt);
}

std::optional<std::vector<ViewerLight>> takePendingViewerLights() {
    LightMixPanel* p = currentLightMixPanel();
    if (!p) return std::nullopt;
    return std::exchange(p->model.pendingViewerLights, std::nullopt);
}

}  // namespace lightmix
