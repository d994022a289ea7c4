/*
 * Turns summed squared errors into decibels and pairs of texels into angles between unit normals.
 * The angles gather in AngleStats, whose parts can be filled separately and merged before the mean
 * or a percentile is read.
 */
#include "tools/texc/quality_metrics.h"

#include <algorithm>
#include <cmath>

namespace texc {

double psnr(double sum, double samples) {
    if (samples <= 0) return 0.0;
    if (sum <= 0) return 99.0;
    // 65025 is 255 squared; a mean squared error of 1 gives about 48.13 dB.
    return std::min(10.0 * std::log10(65025.0 / (sum / samples)), 99.0);
}

namespace {

float channel(std::uint32_t texel, int shift) { return static_cast<float>((texel >> shift) & 0xFF) / 127.5f - 1.0f; }

// Both callers keep z at 0.05 or more, so the length cannot be zero.
Normal normalised(float x, float y, float z) {
    const float length = std::sqrt(x * x + y * y + z * z);
    return Normal{x / length, y / length, z / length};
}

}  // namespace

Normal normalFromXyz(std::uint32_t texel) {
    return normalised(channel(texel, 0), channel(texel, 8), std::max(channel(texel, 16), 0.05f));
}

Normal normalFromXy(std::uint32_t texel) {
    const float x = channel(texel, 0), y = channel(texel, 8);
    // Bytes 255, 255 give 1 - 1 - 1 = -1, which the inner clamp lifts to 0 before the root.
    const float z = std::max(std::sqrt(std::max(1.0f - x * x - y * y, 0.0f)), 0.05f);
    return normalised(x, y, z);
}

float angleDegrees(const Normal& a, const Normal& b) {
    // Rounding can push the dot product just past 1, where acos returns NaN.
    const float dot = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0f, 1.0f);
    return std::acos(dot) * 57.29578f;
}

void AngleStats::add(float angle) {
    sum += angle;
    max = std::max(max, angle);
    ++count;
    const float bin = std::trunc(angle / 0.05f);
    // The last bin also takes angles beyond 90 degrees.
    hist[bin >= 1799.0f ? 1799 : static_cast<std::size_t>(std::max(bin, 0.0f))] += 1;
}

void AngleStats::merge(const AngleStats& other) {
    sum += other.sum;
    max = std::max(max, other.max);
    count += other.count;
    for (std::size_t k = 0; k < hist.size(); ++k) hist[k] += other.hist[k];
}

double AngleStats::mean() const { return count == 0 ? 0.0 : sum / static_cast<double>(count); }

float AngleStats::percentile(double p) const {
    // With 100 samples and p = 0.5 the target is 50, so the bin of the 51st smallest sample
    // answers. With no samples, or p = 1, nothing exceeds the target.
    const auto target = static_cast<std::uint64_t>(std::trunc(static_cast<double>(count) * p));
    std::uint64_t running = 0;
    for (std::size_t k = 0; k < hist.size(); ++k) {
        running += hist[k];
        if (running > target) return 0.05f * static_cast<float>(k + 1);
    }
    return 90.0f;
}

}  // namespace texc
