#pragma once
// The grading words the looks and the panel's resets rewrite, the table of built-in looks
// with their LUT files, and the rule that tells which look the live settings show.

#include <array>
#include <filesystem>
#include <string>

#include "app/records/lighting_settings.h"

namespace post_panel {

// The 117 grading words: colour balance, hue and lightness, the colour mixer, the LUT input
// space, the bloom and glare modes and lens words, gamma and the four tone curves.
const std::array<int, 117>& gradingWords();

struct LookPreset {
    const char* name;
    const char* lutFile;  // null: the look has no LUT
    float lutIntensity;
    float vignette;
};
inline constexpr std::array<LookPreset, 5> kBuiltinLooks = {{
    {"None", nullptr, 1.0f, 0.0f},
    {"Neutral", "neutral.cube", 1.0f, 0.0f},
    {"Warm interior", "warm-interior.cube", 1.0f, 0.15f},
    {"Cool exterior", "cool-exterior.cube", 1.0f, 0.1f},
    {"Filmic contrast", "filmic-contrast.cube", 1.0f, 0.2f},
}};

// <folder of the executable>/../assets.
std::filesystem::path looksAssetsFolder();
// assets/looks/<file> of a look; empty above index 4 or for a look without a LUT.
std::filesystem::path lookLutPath(const std::filesystem::path& assets, int index);

// Rewrites the live settings to the look. The LUT is parsed and registered before any word
// changes, so a missing or broken LUT (its exception) leaves the settings as they were.
void applyLook(LightingSettings& settings, const std::filesystem::path& assets, int index);
// The look 0..4 the settings show, or -1 ("Custom").
int identifyLook(const LightingSettings& settings);
// "Look: <name>  ▾" of the look the settings show.
std::string lookButtonText(const LightingSettings& settings);

// "Reset color corrections": exposure, tone, bloom, glare, lens, LUT and every grading word.
void resetColorCorrections(LightingSettings& settings);
// "Reset color balance, hue / lightness and mixer" (and the four tone curves).
void resetColorGrade(LightingSettings& settings);

// The file-name part of a path: the text after its last "/" or "\".
std::string fileNameOf(const std::string& path);

}  // namespace post_panel
