#pragma once
// Small helpers the camera panel, the render queue, the log window and the environment code
// share with navigation: typed numbers and aspect ratios, a four-item menu under a button, the
// focal-length row after a field-of-view change, and the environment mode switch.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/records/lighting_settings.h"
#include "platform/wl/wl_types.h"

namespace navigation {

// A positive finite number that uses up the whole text (spaces and tabs trimmed).
std::optional<double> parsePositiveNumber(const std::string& text);
// "1.778", "2,39", "16:9", "4/3": a ratio within 1/512..512.
std::optional<double> parseAspectRatio(std::string text);

// The focal length (36 mm film) of a horizontal field of view in degrees.
float focalLengthMm(float fieldOfViewDeg);
// The focal-length row's shown value and its repaint (the camera panel sets both).
struct FocalLengthRow {
    float shown = 0;
    std::function<void()> repaint;
};
FocalLengthRow& focalLengthRow();
void refreshFocalLengthRow();

struct EnvironmentModeChange {
    float evAdded = 0;
    bool changed = false;
};
// Sets the environment mode; a mode other than 1 turns the physical sun and sky off and
// carries the sun's exposure offset over into the daylight balance (the exposure stays).
EnvironmentModeChange setEnvironmentSourceMode(LightingSettings& settings, int mode);

}  // namespace navigation
