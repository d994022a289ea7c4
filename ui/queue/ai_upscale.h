#pragma once
// The render panel's AI upscale row as values: on or off, the factor (1.5, 2, 3 or 4), the
// output size and samples it estimates for, and the texts of its check box, factor button,
// info label and factor menu.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace render_queue {

inline constexpr std::array<float, 4> kUpscaleFactors = {1.5f, 2.0f, 3.0f, 4.0f};

struct AiUpscaleRow {
    bool enabled = false;
    float factor = 2.0f;
    std::uint32_t outputWidth = 1920, outputHeight = 1080, samples = 512;
    std::string note;  // shown instead of the estimate while the row is on
};

// "2x", "1.5x".
std::string upscaleFactorText(float factor);
// The offered factor nearest to `factor` (the smaller on a tie; 0 for a NaN).
int nearestUpscaleFactorIndex(float factor);

std::string upscaleCheckboxText(const AiUpscaleRow& row);
std::string upscaleFactorButtonText(const AiUpscaleRow& row);
// `rayReconstruction`: the probe's state (-1 not probed, 0 unavailable, 1 available).
std::string upscaleInfoText(const AiUpscaleRow& row, int rayReconstruction);
// "2x\t960x540  (recommended)" and the others, in factor order.
std::vector<std::string> upscaleFactorMenuItems(const AiUpscaleRow& row);

// A width of 0 stands for 1920 x 1080; samples of 0 keep the row's.
void setUpscaleOutput(AiUpscaleRow& row, std::uint32_t width, std::uint32_t height, std::uint32_t samples);
// On at the nearest offered factor for 1.25..4, else off keeping the factor.
void setUpscaleFactor(AiUpscaleRow& row, float factor);
// The job's factor: the row's when on, else 0.
float jobUpscaleFactor(const AiUpscaleRow& row);

}  // namespace render_queue
