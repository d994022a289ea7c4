/*
 * Turns sizes and ratios typed or picked by the user into output sides, and sizes back into preset
 * indexes and button text. Preset matching goes through the same even rounding that produces a
 * side, so a size made from a preset ratio is recognised again. The functions keep no state.
 */
#include "ui/cameras/output_size.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cameras {

const std::array<ResolutionPreset, 10> resolutionPresets = {{
    {"HD 720p", "HD 720p  (1280 \xC3\x97 720)", 1280, 720},
    {"FHD 1080p", "FHD 1080p  (1920 \xC3\x97 1080)", 1920, 1080},
    {"QHD 1440p", "QHD 1440p  (2560 \xC3\x97 1440)", 2560, 1440},
    {"UHD 4K", "UHD 4K  (3840 \xC3\x97 2160)", 3840, 2160},
    {"8K", "8K  (7680 \xC3\x97 4320)", 7680, 4320},
    {"Square 2048", "Square 2048", 2048, 2048},
    {"Portrait 1080p", "Portrait 1080 \xC3\x97 1920", 1080, 1920},
    {"A-series", "A-series  (3508 \xC3\x97 2480)", 3508, 2480},
    {"DCP 2K", "DCP 2K  (2048 \xC3\x97 1080)", 2048, 1080},
    {"DCP 4K", "DCP 4K  (4096 \xC3\x97 2160)", 4096, 2160},
}};

std::uint32_t clampOutputSize(double value) {
    // Tested before the clamp, because NaN would pass through it and has no defined conversion to
    // an integer. Infinity gives the minimum too, not the maximum.
    if (!std::isfinite(value)) return kMinOutputSide;
    return static_cast<std::uint32_t>(std::trunc(std::clamp(value, double(kMinOutputSide), double(kMaxOutputSide))));
}

std::uint32_t clampEvenOutputSize(double value) {
    if (!std::isfinite(value)) return kMinOutputSide;
    // Halving, rounding and doubling gives the even number: 1081 becomes 2 * 541 = 1082. The clamp
    // keeps it even, since both limits are even.
    const double even = 2.0 * std::round(value / 2.0);
    return static_cast<std::uint32_t>(std::clamp(even, double(kMinOutputSide), double(kMaxOutputSide)));
}

int aspectPresetIndex(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return 0;
    const double w = width, h = height;
    for (int i = 1; i < static_cast<int>(aspectPresets.size()); ++i) {
        const double r = aspectPresets[i].aspect;
        // Rounding can push a size's true ratio past the tolerance. With r = 16/9, 1366 × 768
        // matches because 1366 / r = 768.4 rounds to 768, although the ratios differ by about
        // 0.0009.
        if (clampEvenOutputSize(w / r) == height || clampEvenOutputSize(h * r) == width || std::fabs(w / h - r) < 0.0005)
            return i;
    }
    return 0;
}

double snapAspectRatio(double ratio) {
    for (std::size_t i = 1; i < aspectPresets.size(); ++i) {
        const double r = aspectPresets[i].aspect;
        // The tolerance grows with the ratio: around 2 it reaches from 1.9992 to 2.0008.
        if (std::fabs(ratio - r) <= 0.0004 * r) return r;
    }
    return ratio;
}

std::string formatAspectRatio(double ratio) {
    if (!std::isfinite(ratio) || !(ratio > 0)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", ratio);
    return text;
}

std::pair<std::uint32_t, std::uint32_t> panoramicOutputSize(int projection, int stereo, std::uint32_t edge) {
    const double factor = projection == 1 ? 2 : (projection >= 2 && projection <= 4) ? 6 : projection == 5 ? 1 : 0;
    // Edge 1024 with projection 2 and stereo 1 gives 6144 * 2 = 12288 by 1024, more than
    // kMaxOutputSide, so a caller that needs the limit must apply it.
    std::uint32_t width = static_cast<std::uint32_t>(std::lround(edge * factor)), height = edge;
    if (stereo == 1) width *= 2;
    if (stereo == 2) height *= 2;
    return {width, height};
}

std::string resolutionButtonText(const CameraBookmark* active) {
    const char* tail = "  \xE2\x96\xBE";
    // One side of 0 is enough to count as having no size of its own.
    if (!active || active->outputWidth == 0 || active->outputHeight == 0) return std::string("Resolution: Project size") + tail;
    for (const ResolutionPreset& p : resolutionPresets)
        if (p.width == active->outputWidth && p.height == active->outputHeight)
            return std::string("Resolution: ") + p.label + tail;
    return "Resolution: Custom " + std::to_string(active->outputWidth) + " \xC3\x97 " +
           std::to_string(active->outputHeight) + tail;
}

}  // namespace cameras
