#pragma once
// The post panel's texts and enabled states built from the live settings: button texts of
// the pop-ups and switches, and which groups of controls are enabled.

#include <string>

#include "app/records/lighting_settings.h"

namespace post_panel {

inline constexpr const char* kBandNames[8] = {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};
inline constexpr const char* kChannelNames[4] = {"RGB", "Red", "Green", "Blue"};
inline constexpr const char* kObstacleNames[4] = {"Clean", "Dusty", "Scratched", "Eyelashes"};

// A mode or count word: rounded, halves away from zero, and clamped to lo..hi.
int nearWord(float value, int lo, int hi);

std::string obstacleButtonText(const LightingSettings& s);
std::string channelButtonText(int channel);
std::string bandButtonText(int band);
std::string tonemapButtonText(const LightingSettings& s);
std::string lutInputButtonText(const LightingSettings& s);
std::string bloomModeButtonText(const LightingSettings& s);
std::string glareModeButtonText(const LightingSettings& s);
std::string checkText(bool on, const char* text);

// Which groups the settings enable (a LUT and a lens dirt image as found in their lists).
struct PostEnables {
    bool bloom = false, glare = false, whiteBalanceRows = false, tonemap = false, lut = false;
    bool aperture = false, lens = false, streakOnly = false, streakCount = false, lensDirt = false;
};
PostEnables postEnables(const LightingSettings& s, bool lutLoaded, bool lensDirtLoaded);

}  // namespace post_panel
