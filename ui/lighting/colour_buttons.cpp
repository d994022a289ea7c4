/*
 * Converts between linear colour words and the sRGB bytes of the colour chooser.
 * colourButtonCommand encodes three neighbouring words, opens the chooser on them and decodes the
 * confirmed bytes back into the same words.
 */
#include "ui/lighting/colour_buttons.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/colour_picker.h"
#include "ui/lighting/environment_host.h"

namespace environment_tab {

namespace {

// The one set of custom colours every colour button of the studio shares.
std::array<wl::Colour, 16>& customColours() {
    static std::array<wl::Colour, 16> colours{};
    return colours;
}

}  // namespace

// Linear 0.5 encodes to about 0.7354, or 187.5 of 255, and gives 188.
std::uint8_t linearToSrgbByte(float value) {
    const double v = value;
    const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    const double byte = std::round(encoded * 255.0);
    // Written as a negated test so that NaN ends up here with the negatives, before a cast that
    // would be undefined for it.
    if (!(byte > 0)) return 0;
    return static_cast<std::uint8_t>(std::min(byte, 255.0));
}

// Byte 188 gives about 0.503, so a colour that went through bytes returns rounded.
float srgbByteToLinear(std::uint8_t byte) {
    const double c = byte / 255.0;
    return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

wl::Colour encodeColourWords(const LightingSettings& s, int firstWord) {
    return static_cast<wl::Colour>(linearToSrgbByte(s[firstWord])) |
           static_cast<wl::Colour>(linearToSrgbByte(s[firstWord + 1])) << 8 |
           static_cast<wl::Colour>(linearToSrgbByte(s[firstWord + 2])) << 16;
}

wl::Colour backgroundSwatchColor() {
    const LightingSettings* s = lighting();
    return s ? encodeColourWords(*s, lighting::word::backgroundRed) : 0;
}

int colourButtonCommand(int firstWord) {
    LightingSettings* s = lighting();
    if (!s) return 1;
    ChooseColour cc;
    cc.hwndOwner = shellWindow();
    cc.rgbResult = encodeColourWords(*s, firstWord);
    cc.lpCustColors = customColours().data();
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (!themedChooseColor(&cc)) return 1;
    // Channel i sits at bit 8 * i, the order encodeColourWords packs. Confirming an untouched
    // colour still stores the rounded values, and a word above 1 comes back as 1.
    for (int i = 0; i < 3; ++i) (*s)[firstWord + i] = srgbByteToLinear(static_cast<std::uint8_t>((cc.rgbResult >> (8 * i)) & 0xFF));
    return 1;
}

}  // namespace environment_tab
