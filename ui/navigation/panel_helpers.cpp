/*
 * Reads numbers and aspect ratios from typed text, keeps a focal length row in step with the field
 * of view, and switches the environment mode. The row and the mode work on the lighting settings;
 * the parsers touch no shared state.
 */
#include "ui/navigation/panel_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "renderer/sky/sun.h"
#include "ui/navigation/navigation_host.h"

namespace navigation {

std::optional<double> parsePositiveNumber(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string trimmed = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    char* end = nullptr;
    const double v = std::strtod(trimmed.c_str(), &end);
    // The whole trimmed text must be the number, so "12 mm" is refused and not read as 12.
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(v) || !(v > 0)) return std::nullopt;
    return v;
}

std::optional<double> parseAspectRatio(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    // "16:9" gives about 1.778 and "1,85" gives 1.85. Only the first separator splits, so "4:3:2"
    // fails on its second half.
    const auto split = text.find_first_of(":/");
    std::optional<double> ratio;
    if (split == std::string::npos) {
        ratio = parsePositiveNumber(text);
    } else {
        const auto a = parsePositiveNumber(text.substr(0, split)), b = parsePositiveNumber(text.substr(split + 1));
        if (a && b) ratio = *a / *b;
    }
    if (!ratio || !std::isfinite(*ratio) || *ratio < 1.0 / 512 || *ratio > 512) return std::nullopt;
    return ratio;
}

// The angle is in degrees; 90 gives 18 mm, as the tangent of 45 degrees is 1.
float focalLengthMm(float fov) { return 18.0f / std::tan(fov * 0.5f * 3.14159265358979323846f / 180.0f); }

FocalLengthRow& focalLengthRow() {
    static FocalLengthRow row;
    return row;
}

void refreshFocalLengthRow() {
    const LightingSettings* l = lighting();
    if (!l) return;
    const float f = focalLengthMm((*l)[lighting::word::fieldOfView]);
    FocalLengthRow& row = focalLengthRow();
    // Skips the repaint while the value shown is still right.
    if (std::fabs(f - row.shown) <= 1e-4f) return;
    row.shown = f;
    if (row.repaint) row.repaint();
}

EnvironmentModeChange setEnvironmentSourceMode(LightingSettings& settings, int mode) {
    mode = std::clamp(mode, 0, 2);
    settings[lighting::word::skyMode] = float(mode);
    EnvironmentModeChange result;
    // Only mode 1 keeps the physical sun. When it goes off, its exposure offset moves into the
    // daylight balance: -2 with an offset of 1.5 becomes -0.5.
    if (mode != 1 && settings[lighting::word::physicalSunSky] >= 0.5f) {
        // The offset is read before the sun goes off: it is the light the sun carried.
        const float offset = sky::sunExposureOffsetEv(settings);
        settings[lighting::word::physicalSunSky] = 0;
        float& balance = settings[lighting::word::daylightBalance];
        balance = std::clamp(balance + offset, -16.0f, 8.0f);
        result.evAdded = offset;
        result.changed = true;
    }
    return result;
}

}  // namespace navigation
