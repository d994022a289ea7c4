#pragma once
// The Lights tab's Light Mix panel slot: one panel at a time, built for each scene, and the
// lookups of the renderer's current lights that the studio loop installs.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/records/studio_project.h"
#include "renderer/live_scene_edits.h"
#include "ui/lighting/lightmix/light_mix_panel.h"

namespace lightmix {

// The current panel, or null.
LightMixPanel* currentLightMixPanel();
// Builds the panel for the project (the previous one goes after the new one exists), gives it
// the project's saved values and viewer lights, and answers it. A saved value or viewer light
// list that does not fit the scene is left out; its sentence joins the panel's `loadError`.
LightMixPanel& buildLightsPanel(wl::WindowHandle parent, wl::Font font, LightingSettings* settings,
                                const StudioProject& project);
void destroyLightsPanel();

void setSceneLightLookup(std::function<std::optional<SceneLight>(std::uint32_t)> lookup);
void setSceneLightStateLookup(std::function<int(std::uint32_t)> lookup);

// Rows for the lights a live update carried whole (an on/off value sets the record's off bit).
void feedLiveLights(const std::vector<LiveLightEdit>& edits);
// Rows for the emissive layers a live addition created.
void feedLiveLightMaterials(const std::vector<LiveLightMaterial>& materials);

std::optional<std::vector<LightOverride>> takePendingLightValues();
std::optional<std::vector<ViewerLight>> takePendingViewerLights();

}  // namespace lightmix
