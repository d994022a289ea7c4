#pragma once
// The watermark's seven lighting words as the watermark form edits them: the form's texts
// from the words, the checks of OK with their messages, and the one-line summary.

#include "app/records/lighting_settings.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace render_output {

// Words 174..180 in order: enabled, image index, position, size, opacity, margin, preview.
struct WatermarkWords {
    float enabled = 0, imageIndex = 0, position = 8, size = 0.15f, opacity = 0.8f, margin = 0.02f, preview = 0;
};
WatermarkWords watermarkWordsOf(const LightingSettings& lighting);
void storeWatermarkWords(const WatermarkWords& words, LightingSettings& lighting);

extern const std::array<const char*, 9> kWatermarkPositions;
// The position word rounded and clamped to 0..8.
int watermarkPositionIndex(float position);

// The form's controls as values.
struct WatermarkControls {
    bool enabled = false, preview = false;
    std::string imagePath, size, opacity, margin;
    int position = 8;  // -1: none chosen
};
// The form showing the words; `pathOfIndex` gives the registered logo of an index.
WatermarkControls watermarkControlsOf(const WatermarkWords& words,
                                      const std::function<std::filesystem::path(float)>& pathOfIndex);

// A percent field: the value / 100, or the message "Size must be 2 to 100 %.".
struct PercentRead {
    std::optional<float> value;
    std::string message;
};
PercentRead readPercentText(std::string_view text, int lower, int upper, std::string_view label);

// A logo file the form takes: an existing file with a listed image extension.
bool acceptedLogoExtension(const std::filesystem::path& path);

// OK: the words, or the first message (which keeps the form open). `registerLogo` gives the
// 1-based index of an accepted path and may throw with one sentence.
struct WatermarkRead {
    std::optional<WatermarkWords> words;
    std::string message;
};
WatermarkRead readWatermarkControls(const WatermarkControls& controls,
                                    const std::function<float(const std::filesystem::path&)>& registerLogo);

// "Watermark: off" or "Watermark: logo.png, Bottom right".
std::string watermarkSummary(const WatermarkWords& words, const std::filesystem::path& logo);

}  // namespace render_output
