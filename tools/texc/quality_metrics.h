#pragma once
// The quality figures every report of k4texc uses: PSNR of summed squared 8-bit
// differences, normals rebuilt from texels, and normal-angle statistics in 0.05-degree bins.

#include <array>
#include <cstdint>

namespace texc {

// 0 for no samples, 99 for no error, else min(10 log10(65025 / (sum / samples)), 99).
double psnr(double sum, double samples);

struct Normal {
    float x = 0, y = 0, z = 1;
};
// From a texel that stores x, y and z (z raised to at least 0.05), normalised.
Normal normalFromXyz(std::uint32_t texel);
// From a texel that stores x and y only (z rebuilt, at least 0.05), normalised.
Normal normalFromXy(std::uint32_t texel);
// The angle between two unit normals in degrees.
float angleDegrees(const Normal& a, const Normal& b);

struct AngleStats {
    double sum = 0;
    float max = 0;
    std::uint64_t count = 0;
    std::array<std::uint32_t, 1800> hist{};

    void add(float angle);
    void merge(const AngleStats& other);
    double mean() const;
    // The upper edge of the first bin whose running total exceeds trunc(count x p); 90 when none does.
    float percentile(double p) const;
};

}  // namespace texc
