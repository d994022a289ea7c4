/*
 * Turns settings words into the panel's button texts and into the flags that enable its groups.
 * Words are floats, so modes are either rounded through nearWord or compared with half-way
 * thresholds before a name is picked. The results depend only on the arguments and the file lists;
 * refreshPostPanelLabels applies them to the windows.
 */
#include "ui/states/post/post_texts.h"

#include <algorithm>
#include <cmath>

#include "app/records/post_file_lists.h"
#include "ui/states/post/grading.h"

namespace post_panel {

namespace lw = lighting::word;

namespace {
constexpr const char* kMarker = "  \xE2\x96\xBE";
}

// NaN is caught first because it would pass through the clamp, and converting it to int is
// undefined. Clamping as a double also keeps huge values within int range. With 0..4, 2.5 gives 3
// and 9 gives 4.
int nearWord(float value, int lo, int hi) {
    if (std::isnan(value)) return lo;
    return static_cast<int>(std::clamp(std::round(static_cast<double>(value)), static_cast<double>(lo), static_cast<double>(hi)));
}

std::string obstacleButtonText(const LightingSettings& s) {
    const int k = nearWord(s[lw::glareObstacle], 0, 4);
    // Values 0 to 3 index the name table; 4 lies past its end and stands for an obstacle image
    // from the file list.
    if (k < 4) return std::string("Obstacle: ") + kObstacleNames[k] + kMarker;
    const std::string image = render_output::backplateFileForIndex(s[lw::glareObstaclePath]).string();
    return "Obstacle: " + (image.empty() ? std::string("(no image)") : fileNameOf(image)) + kMarker;
}

std::string channelButtonText(int channel) {
    return std::string("Channel:  ") + kChannelNames[std::clamp(channel, 0, 3)] + kMarker;
}

std::string bandButtonText(int band) { return std::string("Band: ") + kBandNames[std::clamp(band, 0, 7)] + kMarker; }

std::string tonemapButtonText(const LightingSettings& s) {
    const float c = s[lw::tonemapCurve];
    return std::string("Tonemap curve: ") + (c >= 1.5f ? "AgX" : c >= 0.5f ? "Hable filmic" : "ACES fit (classic)") + kMarker;
}

std::string lutInputButtonText(const LightingSettings& s) {
    // The wide range keeps unknown values unknown: 7 stays 7 and falls back to sRGB, where a clamp
    // to 0..2 would have shown Log.
    const int g = nearWord(s[lw::lutInputSpace], -1000, 1000);
    return std::string("LUT input: ") +
           (g == 2 ? "Log (ACEScct, replaces the tone curve)" : g == 1 ? "Linear (display-linear)" : "sRGB (display)") + kMarker;
}

std::string bloomModeButtonText(const LightingSettings& s) {
    return std::string("Bloom: ") + (s[lw::bloomMode] >= 0.5f ? "Physical (energy-conserving, no threshold)" : "Classic (threshold)") +
           kMarker;
}

std::string glareModeButtonText(const LightingSettings& s) {
    const int m = nearWord(s[lw::glareMode], -1000, 1000);
    return std::string("Glare: ") +
           (m >= 2 ? "Lens (physical diffraction)" : m == 1 ? "Aperture spikes (legacy)" : "Streaks (classic)") + kMarker;
}

std::string checkText(bool on, const char* text) { return std::string(on ? "[x] " : "[ ] ") + text; }

PostEnables postEnables(const LightingSettings& s, bool lutLoaded, bool lensDirtLoaded) {
    PostEnables e;
    e.bloom = lighting::isOn(s[lw::bloomEnabled]);
    e.glare = lighting::isOn(s[lw::glareEnabled]);
    e.whiteBalanceRows = lighting::isOn(s[lw::whiteBalanceEnabled]);
    e.tonemap = lighting::isOn(s[lw::filmicEnabled]);
    e.lut = lutLoaded;
    // With glare off, the four mode flags keep their false defaults.
    if (e.glare) {
        // Rounded as in glareModeButtonText, so text and enabling agree: 1.5 becomes 2, which
        // turns aperture and lens on and both streak flags off.
        const int m = nearWord(s[lw::glareMode], -1000, 1000);
        e.aperture = m >= 1;
        e.lens = m >= 2;
        e.streakOnly = m <= 1;
        e.streakCount = m == 0;
    }
    e.lensDirt = lensDirtLoaded;
    return e;
}

}  // namespace post_panel
