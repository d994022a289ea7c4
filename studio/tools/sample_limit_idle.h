#pragma once
// The viewport's sample limit: once the viewport has accumulated enough samples it stops
// tracing (idle) until the camera, the lighting or the user changes something. Also the
// viewport bar's texts and the render state word that the status bar reports.

#include "app/records/lighting_settings.h"

#include <cstdint>
#include <string>

namespace studio {

// The limit bound to the "Stop sampling after" row (0 = never).
float& viewportSampleLimit();
// Loads the limit from viewer.ini (a new viewport bar).
void loadViewportSampleLimit();
// The session's cap (64 while a preview or streamed scene shows, else 0).
void setSampleCap(unsigned cap);
// The same, and with `wake` a viewport idle at the limit traces again.
void setSampleCapOverride(unsigned cap, bool wake);
// Called with the accumulated sample count every frame; logs "VIEWER IDLE" when idle begins.
// `traced` is the lighting the frame was traced with (without it, the live lighting).
void enterSampleLimitIdle(std::uint32_t samples, const LightingSettings& traced);
void enterSampleLimitIdle(std::uint32_t samples);
// Idle, and still so: the camera is the one idle began with and the lighting differs from
// that one in post-process words at most (those the resting picture takes without a trace).
bool stillIdleAtSampleLimit();
bool idleAtSampleLimit();
void leaveSampleLimitIdle();
// The limit in force now (the smaller of the limit and the session's cap; 0 = none).
unsigned effectiveSampleLimit();
// The lighting the resting picture shows: the traced lighting idle began with, with the
// post-process words of each edit the picture took since.
const LightingSettings& restingLighting();
void setRestingLighting(const LightingSettings& shown);
// The bar's texts, the written limit and the reported state word.
void refreshRenderStateText();
std::string renderStateWord();
// Forgets idle (a new shell).
void resetSampleLimitIdle();

}  // namespace studio
