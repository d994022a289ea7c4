#pragma once
// The tab's three colour buttons (background 133, sky 140, fog 3301): linear colour words
// shown in the studio's colour chooser as sRGB bytes and stored back linear.

#include <cstdint>

#include "app/records/lighting_settings.h"
#include "platform/wl/window.h"

namespace environment_tab {

// The sRGB transfer function, times 255, rounded and clamped to 0 .. 255.
std::uint8_t linearToSrgbByte(float value);
float srgbByteToLinear(std::uint8_t byte);
// Three linear words from `firstWord` as a byte colour, red in the low byte.
wl::Colour encodeColourWords(const LightingSettings& settings, int firstWord);
// The background colour as a byte colour (the swatch of button 133).
wl::Colour backgroundSwatchColor();
// Opens the chooser on the three words from `firstWord` and stores the confirmed colour;
// a cancelled chooser changes nothing. Answers 1 either way.
int colourButtonCommand(int firstWord);

}  // namespace environment_tab
