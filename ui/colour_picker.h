#pragma once
// The studio's colour picker: a themed "Colour" form with a saturation/value square, a
// hue strip, "New" and "Original" swatches, the caller's custom colours, and hexadecimal,
// red/green/blue and kelvin entries.

#include "platform/wl/window.h"

#include <array>

struct ChooseColour {
    std::uint32_t lStructSize = 72;
    wl::WindowHandle hwndOwner = 0;
    wl::Colour rgbResult = 0;
    wl::Colour* lpCustColors = nullptr;  // 16 entries or null; never written
    std::uint32_t Flags = 0;
};
inline constexpr std::uint32_t CC_RGBINIT = 0x1, CC_FULLOPEN = 0x2;
inline constexpr std::uint32_t kColourFieldGet = 0x8001, kColourFieldSet = 0x8002, kColourFieldStart = 0x8003;
inline constexpr int kPickerField = 1801, kPickerHex = 1802, kPickerRed = 1803, kPickerGreen = 1804, kPickerBlue = 1805,
                     kPickerKelvin = 1806;

bool themedChooseColor(ChooseColour* cc);
// Registers "K4ThemedColorField" once per process (not retried); false when it failed.
bool registerColourFieldClass();
wl::Colour hsvToRgb(double hue, double saturation, double value);
std::array<double, 3> rgbToHsv(wl::Colour colour);
// The picker's own colour of a temperature (a display swatch, not the renderer's light tint).
namespace colour_picker {
wl::Colour kelvinToRgb(double kelvin);
}  // namespace colour_picker
// The picker dialog while it runs (tests), 0 otherwise.
wl::WindowHandle currentColourPicker();
