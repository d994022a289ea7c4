/*
 * Turns the values of the AI upscale row into the texts the render panel shows, and turns panel
 * input back into valid row values. The two setters keep the factor on an offered step and the
 * output size filled in; the info and menu texts then ask batch::upscaleRenderSize for the
 * matching render size. The row passes to a job through jobUpscaleFactor, where 0 means no
 * upscale.
 */
#include "ui/queue/ai_upscale.h"

#include "batch/frame_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render_queue {

std::string upscaleFactorText(float factor) {
    char text[32];
    const double f = factor;
    // The tolerance lets a float a hair off a whole number still print as "2x"; other factors get
    // two significant digits, so 1.5 gives "1.5x".
    if (std::fabs(f - std::round(f)) < 0.0001) {
        std::snprintf(text, sizeof text, "%dx", static_cast<int>(std::round(f)));
    } else {
        std::snprintf(text, sizeof text, "%.2gx", f);
    }
    return text;
}

int nearestUpscaleFactorIndex(float factor) {
    if (std::isnan(factor)) return 0;
    int best = 0;
    for (int i = 1; i < 4; ++i) {
        // The strict comparison keeps the earlier, smaller factor on a tie: 2.5 is 0.5 from both 2
        // and 3 and gives index 1.
        if (std::fabs(factor - kUpscaleFactors[i]) < std::fabs(factor - kUpscaleFactors[best])) best = i;
    }
    return best;
}

std::string upscaleCheckboxText(const AiUpscaleRow& row) { return row.enabled ? "[x] AI Upscale" : "[ ] AI Upscale"; }

std::string upscaleFactorButtonText(const AiUpscaleRow& row) {
    return "Factor: " + upscaleFactorText(row.factor) + "  \u25BE";
}

std::string upscaleInfoText(const AiUpscaleRow& row, int rayReconstruction) {
    if (!row.enabled) return "Off: renders at the output size";
    if (!row.note.empty()) return row.note;
    const batch::UpscalePlanSize plan = batch::upscaleRenderSize(row.outputWidth, row.outputHeight, row.factor);
    if (plan.factor == 0 || plan.renderWidth == 0 || plan.renderHeight == 0) return "Render size = output size";
    const double r = plan.pixelRatio;
    double speedUp = 1.0;
    // Only the first three factors (1.5, 2 and 3) can match; 4 always takes the sample-based
    // estimate below.
    const bool rrFactor = std::any_of(kUpscaleFactors.begin(), kUpscaleFactors.begin() + 3,
                                      [&](float f) { return std::fabs(row.factor - f) <= 0.02f; });
    if (row.samples == 0) {
        speedUp = 1.0;
    } else if (rayReconstruction != 0 && rrFactor) {
        // Any state but 0 comes here, so a probe that has not run (-1) counts like an available
        // one. With a pixelRatio of 4 this is 1 / (0.25 + 0.35), shown as "~1.7x".
        speedUp = std::max(1.0, 1.0 / (1.0 / r + 0.35));
    } else {
        const double s = row.samples;
        // The fixed 26 weighs most at low sample counts. At ratio 4, 512 samples give 512 / (128 +
        // 26), about 3.3, while 16 give 16 / 30, which is raised to 1.0.
        speedUp = std::max(1.0, s / (s / r + 8.0 + 18.0));
    }
    char text[96];
    std::snprintf(text, sizeof text, "Render size %ux%u, ~%.1fx faster", plan.renderWidth, plan.renderHeight, speedUp);
    return text;
}

std::vector<std::string> upscaleFactorMenuItems(const AiUpscaleRow& row) {
    std::vector<std::string> items;
    for (float f : kUpscaleFactors) {
        const batch::UpscalePlanSize plan = batch::upscaleRenderSize(row.outputWidth, row.outputHeight, f);
        std::string item = upscaleFactorText(f) + "\t" + std::to_string(plan.renderWidth) + "x" + std::to_string(plan.renderHeight);
        if (f == 2.0f) item += "  (recommended)";
        items.push_back(item);
    }
    return items;
}

void setUpscaleOutput(AiUpscaleRow& row, std::uint32_t width, std::uint32_t height, std::uint32_t samples) {
    row.outputWidth = width == 0 ? 1920 : width;
    row.outputHeight = width == 0 ? 1080 : height;
    if (samples != 0) row.samples = samples;
}

void setUpscaleFactor(AiUpscaleRow& row, float factor) {
    if (std::isfinite(factor) && factor >= 1.25f && factor <= 4.0f) {
        row.enabled = true;
        row.factor = kUpscaleFactors[nearestUpscaleFactorIndex(factor)];
    } else {
        row.enabled = false;
    }
}

float jobUpscaleFactor(const AiUpscaleRow& row) { return row.enabled ? row.factor : 0.0f; }

}  // namespace render_queue
