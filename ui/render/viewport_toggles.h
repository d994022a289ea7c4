#pragma once
// Viewport-only quality switches of the Render settings tab: the automatic texture size
// with its viewport texture limit, frame generation, and the viewport light cache. Each
// choice goes at once into its process-wide record and into viewer.ini.

#include <cstdint>
#include <string>

#include "denoise/frame_generation.h"
#include "platform/wl/menu.h"

namespace render_settings {

// 4096 → 1, 2048 → 2, 1024 → 3, 512 → 4, anything else 0 (Auto).
int textureLimitIndex(std::uint32_t limit);
std::string textureLimitName(std::uint32_t limit);
// "X" + the multiplier above 1, else "Off".
std::string frameMultiplierText(std::int32_t multiplier);

// viewer.ini readings.
bool readAutoTextureSize(const std::string& text);
std::uint32_t readViewportTextureLimit(const std::string& text);
std::int32_t readFrameGenerationMultiplier(const std::string& text);
bool readFrameGenerationAlways(const std::string& text);
bool readLightCache(const std::string& text);

// The studio's frame generation choice (read once per process from viewer.ini).
FrameGenerationMode& frameGenerationSettings();
void loadFrameGenerationSettings();
// The highest multiplier offered: negative while the probe runs, below 2 unavailable.
std::int32_t frameGenerationSupported();
// The frame-generation save message for a choice.
std::string frameGenerationMessage(const FrameGenerationMode& mode);

void buildFrameGenerationControls(std::size_t section);
void buildTextureSizeControls(std::size_t section);
void buildLightCacheControls(std::size_t section);
void refreshTextureSizeLabels();
void refreshFrameGenerationControls();
void refreshLightCacheLabel();
void setTextureInfoText(const std::string& text);
void appendFrameGenerationMenu(wl::MenuHandle menu);
int onTextureSizeCommand(int id);
int onFrameGenerationCommand(int id);
int onLightCacheCommand(int id);
void forgetViewportToggleControls();
// Tests: frame generation is read again and the support answer is `supported` (unset: the system's).
void setFrameGenerationSupportForTests(std::int32_t supported);
void resetFrameGenerationForTests();

}  // namespace render_settings
