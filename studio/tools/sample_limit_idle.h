#pragma once
// The viewport's sample limit: once the viewport has accumulated enough samples it stops
// tracing (idle) until the camera, the lighting or the user changes something. Also the
// viewport bar's texts and the render state word that the status bar reports.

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
void enterSampleLimitIdle(std::uint32_t samples);
// Idle, and still so: the camera and the lighting are those idle began with.
bool stillIdleAtSampleLimit();
bool idleAtSampleLimit();
void leaveSampleLimitIdle();
// The bar's texts, the written limit and the reported state word.
void refreshRenderStateText();
std::string renderStateWord();
// Forgets idle (a new shell).
void resetSampleLimitIdle();

}  // namespace studio
