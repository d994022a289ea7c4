#pragma once
// The Render animation form's texts and checks, apart from its windows: the summary and AI
// upscale notes, the codec size limits and encoder notes, output paths per format, the
// validation of the typed fields and the remembered frame range per document.

#include "ui/timeline/animation_render.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace timeline {

// "Video needs an even width and height." and the codecs' size limits; empty for image
// sequences and sizes that fit.
std::string videoSizeProblem(std::uint32_t format, std::uint32_t width, std::uint32_t height);
// Which encoder will make the video; empty when the libraries hold the codec's own encoder.
std::string videoEncoderNote(std::uint32_t format);

// The path with its file name taken to the format: "<base>_####<ext>" for image sequences,
// "<base><ext>" for videos.
std::filesystem::path animationOutputPathForFormat(const std::filesystem::path& path, std::uint32_t format);
// "<folder of the host document>/renders/<project name>_animation.mp4".
std::filesystem::path defaultAnimationOutputPath(const std::filesystem::path& hostDocument,
                                                 const std::string& projectName);
// The typed path without surrounding blanks and one pair of enclosing quotes (unless
// HALCYTE_OUTPUT_PATH_TRIM starts with '0').
std::string cleanOutputPathText(const std::string& text);

// A decimal number within lo..hi, surrounded by white space only.
std::optional<double> readNumberText(const std::string& text, double lo, double hi);

// Note 1040: "76 frames  ·  5.07 s at 30 fps  ·  1920 x 1080  ·  MP4 video (H.264)" and the
// size problem or encoder note on a second line; `format` -1 when none is selected.
struct SummaryFields {
    std::string first, last, step, fps, width, height;
    int format = -1;
};
std::string animationSummaryText(const SummaryFields& fields, double timelineFps, const std::string& encoderNote);
// Note 1072; factor <= 0 when none is selected, samples from the field (256 when invalid).
std::string upscaleEstimateText(bool upscale, const std::string& width, const std::string& height, float factor,
                                const std::string& samples, bool rayReconstruction);

// The form's fields as typed; the combos as their selections (-1 for none).
struct AnimationDialogFields {
    std::string first, last, step, fps, width, height, samples, timeLimit, path;
    int sizePreset = 0, format = 0, videoQuality = 2, factorIndex = -1;
    bool denoise = true, upscale = false;
};
// The first failing check's sentence, or empty with the values stored into `settings`.
std::string validateAnimationDialog(const AnimationDialogFields& fields, AnimationRenderSettings& settings);

inline constexpr float kUpscaleFactors[4] = {1.5f, 2.0f, 3.0f, 4.0f};
struct SizePresetRow {
    const char* label;
    std::uint32_t width, height;
};
inline constexpr SizePresetRow kAnimationSizePresets[5] = {{"1920 x 1080  (Full HD)", 1920, 1080},
                                                          {"3840 x 2160  (4K UHD)", 3840, 2160},
                                                          {"1280 x 720  (HD)", 1280, 720},
                                                          {"2560 x 1440  (QHD)", 2560, 1440},
                                                          {"Custom", 0, 0}};
// The preset with exactly that size, else 4 (Custom).
std::uint32_t sizePresetFor(std::uint32_t width, std::uint32_t height);

// "renderAnimationRange_%016llx": FNV-1a over the UTF-16 units of the lexically normal path,
// lower-cased with the fixed case map, so one document keeps one key in every locale.
std::string renderRangeSettingKey(const std::filesystem::path& documentPath);
struct RememberedRange {
    std::int64_t first = 0, last = 0, step = 1;
};
std::optional<RememberedRange> parseRememberedRange(const std::string& text);
std::string formatRememberedRange(const RememberedRange& range);

}  // namespace timeline
