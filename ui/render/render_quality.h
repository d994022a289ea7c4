#pragma once
// Render quality: the four named bounce presets (Low, Medium, High, Ultra) over the live
// path depth, bounce and clamp words, and the caustics switch with its quality. The preset
// is never stored by itself: it is read from the five words every time.

#include <cstdint>
#include <string>

#include "app/records/lighting_settings.h"
#include "app/records/studio_project.h"
#include "platform/wl/window.h"

namespace render_settings {

struct QualityPreset {
    const char* name;
    float pathDepth, diffuseBounces, reflectionBounces, refractionBounces, maxSecondaryIntensity;
    std::uint32_t finalSamples;  // the largest sample count of the final-render level of the same name
};
// Presets 1..4; anything else null (0 is Custom).
const QualityPreset* qualityPresetRow(int preset);
// The name of 1..4, else "Custom".
std::string qualityPresetName(int preset);

// The first preset whose five values equal the words exactly; 0 (Custom) when none does.
int currentQualityPreset(const LightingSettings& settings);
// Writes the preset's five values (nothing outside 1..4) and answers the status message.
std::string applyQualityPreset(LightingSettings& settings, int preset);
// The preset the panel's button moves to: Custom → Low → … → Ultra → Low.
int nextQualityPreset(int current);

std::string causticsToggleText(const CausticsSettings& caustics);
std::string causticsQualityText(const CausticsSettings& caustics);

// Panel sections and the bar's Quality button (see render_quality.cpp).
void buildRenderQualitySection();
void buildCausticsSection();
void createQualityBarButton();
wl::WindowHandle qualityBarButton();
void refreshQualityPresetRow();
void refreshQualityBarButton();
void refreshCausticsRows();
// 1700, 867..871, 5780, 5781: the panel's answer (1); 0 for other ids.
int qualityCommand(int id);
void forgetRenderQualityControls();

}  // namespace render_settings
