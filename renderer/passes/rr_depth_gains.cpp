/*
 * Averages energy ratios per path depth and uses them, with a still frame's mean brightness, to
 * steer one gain per depth. addFrame gathers the ratios, rrStillMean measures the still frame, and
 * rrDepthMatch passes that mean to update and words the outcome for the log. update keeps the
 * sums, so repeated still frames pull a gain on toward the same target until the statistics are
 * cleared.
 */
#include "renderer/passes/rr_depth_gains.h"

#include <algorithm>
#include <cmath>

#include "app/process/log_stream.h"

void RrDepthGains::reset() {
    std::fill(std::begin(gain), std::end(gain), 1.0f);
    clearStatistics();
}

void RrDepthGains::clearStatistics() {
    std::fill(std::begin(sum), std::end(sum), 0.0);
    std::fill(std::begin(count), std::end(count), 0u);
}

void RrDepthGains::addFrame(std::uint32_t depth, double x, double y) {
    if (!(y > 0) || !std::isfinite(x) || depth >= kDepths) return;
    const double ratio = x / y;
    if (!(ratio > 0) || !std::isfinite(ratio)) return;
    sum[depth] += ratio;
    ++count[depth];
}

std::uint32_t RrDepthGains::update(double stillMean, std::uint32_t depthCount) {
    if (!(stillMean > 0)) return 0;
    std::uint32_t changed = 0;
    for (std::uint32_t d = 0; d < std::min(depthCount, kDepths); ++d) {
        if (count[d] <= 2) continue;
        const double m = sum[d] / count[d];
        if (!(m > 0)) continue;
        const double target = stillMean / m;
        // A target outside this range, or NaN, is skipped and not clamped, so an implausible ratio
        // leaves the gain alone.
        if (!(target > 0.5 && target <= 4)) continue;
        // With a sum of 2.4 over 3 frames m is 0.8; a still mean of 1 gives the target 1.25 and
        // moves a gain of 1 to 1.125.
        gain[d] = static_cast<float>(std::clamp(0.5 * gain[d] + 0.5 * target, 0.95, 1.8));
        ++changed;
    }
    return changed;
}

bool rrStillMean(const float* records, std::size_t floats, std::size_t stride, double& mean) {
    double total = 0;
    std::size_t n = 0;
    for (std::size_t at = 0; stride > 0 && at + 3 <= floats; at += stride) {
        const float r = records[at], g = records[at + 1], b = records[at + 2];
        if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) continue;
        total += 0.2126 * std::max(r, 0.0f) + 0.7152 * std::max(g, 0.0f) + 0.0722 * std::max(b, 0.0f);
        ++n;
    }
    if (n == 0) return false;
    mean = total / static_cast<double>(n);
    return true;
}

std::string rrDepthMatch(RrDepthGains& gains, const float* records, std::size_t floats, std::uint32_t depthCount,
                         float exposure) {
    double mean = 0;
    if (!rrStillMean(records, floats, 21, mean)) return {};
    if (std::exp2(static_cast<double>(std::clamp(exposure, -30.0f, 30.0f))) * mean <= 0.005) return {};  // too dark
    if (gains.update(mean, depthCount) == 0) return {};
    std::string line = "RR DEPTH MATCH stopped_mean=" + log_stream::formatDefault(mean);
    // Lists every depth with enough frames, including one whose target was refused.
    for (std::uint32_t d = 0; d < std::min(depthCount, RrDepthGains::kDepths); ++d) {
        if (gains.count[d] <= 2) continue;
        line += " depth" + std::to_string(d) + "_mean=" + log_stream::formatDefault(gains.sum[d] / gains.count[d]) +
                " frames=" + std::to_string(gains.count[d]) + " gain" + std::to_string(d) + "=" +
                log_stream::formatDefault(gains.gain[d]);
    }
    return line;
}
