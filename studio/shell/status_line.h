#pragma once
// The texts the shell shows along the bottom: the status message (8 s), the activity
// with its progress, the once-per-frame status line, and the side tabs' switch.

#include "studio/shell/status_bar.h"

#include <cstdint>
#include <string>

namespace studio {

inline constexpr std::uint64_t kStatusMessageMs = 8000;

// The status line for a frame (what refreshStatusLine puts into the bar's text).
struct StatusLineInput {
    std::uint32_t samples = 0;
    std::uint32_t renderWidth = 0, renderHeight = 0;  // the interactive render size; 0 = not known
    bool paused = false;
    bool idleAtSampleLimit = false;
    std::string message;  // a status message that has not expired
    std::string activity;
    std::string working;
    std::uint64_t nowMs = 0;
};
std::string composeStatusLine(const StatusLineInput& input);
// The status bar's frame-rate pair: (-1, -1) while paused, (render, -1), or (display,
// render) when the display rate is more than 5 % above the render rate.
std::pair<float, float> statusFrameRates(float renderFps, float displayFps, bool paused);

void refreshStatusLine(float renderFps, unsigned samples, float displayFps);
void setStatusWorkingText(const std::string& text);
void switchSideTab();

}  // namespace studio
