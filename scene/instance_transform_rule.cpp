/*
 * Checks a transform for size, scale and invertibility, and hides the instances of a scene that
 * fail.
 */
#include "scene/instance_transform_rule.h"

#include <algorithm>
#include <cmath>

#include "app/process/log_stream.h"
#include "scene/asset.h"

namespace {

constexpr double kCoordinateBudget = 1e8;
constexpr double kSmallest = 1e-8;
constexpr std::size_t kNamedSkips = 32;

}  // namespace

const char* instanceTransformFault(const float m[12]) {
    double a[12];
    for (int i = 0; i < 12; ++i) {
        a[i] = static_cast<double>(m[i]);
        // NaN compares false with the budget, so it needs the isfinite test. The translation is
        // held to the same limit.
        if (!std::isfinite(a[i]) || std::fabs(a[i]) > kCoordinateBudget)
            return "Transform exceeds finite scene coordinate budget";
    }
    double s = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) s = std::max(s, std::fabs(a[4 * r + c]));
    if (s < kSmallest) return "Singular or undersized instance transform";
    // Dividing by the largest element frees the determinant test from uniform scale: a scale of
    // 0.001 has determinant 1e-9, which would fail, but 1 after the division.
    for (double& v : a) v /= s;
    const double det = a[0] * (a[5] * a[10] - a[9] * a[6]) - a[1] * (a[4] * a[10] - a[8] * a[6]) +
                       a[2] * (a[4] * a[9] - a[8] * a[5]);
    if (std::fabs(det) < kSmallest) return "Singular or ill-conditioned instance transform";
    return nullptr;
}

std::vector<SkippedInstance> skipUntraceableInstances(Asset& asset) {
    std::vector<SkippedInstance> skipped;
    for (std::size_t i = 0; i < asset.instances.size(); ++i) {
        RaytracingInstanceDesc& d = asset.instances[i];
        const char* fault = instanceTransformFault(&d.transform[0][0]);
        if (!fault) continue;
        // Clears the mask bits and keeps the instance id in the low 24.
        d.idAndMask &= 0x00FFFFFFu;
        skipped.push_back({static_cast<std::uint32_t>(i), fault});
    }
    // With 40 skips this writes 32 named lines, then one with more=8.
    for (std::size_t k = 0; k < std::min(skipped.size(), kNamedSkips); ++k)
        log_stream::Line("INSTANCE SKIPPED").field("instance", skipped[k].instance).text("reason", skipped[k].reason).write();
    if (skipped.size() > kNamedSkips)
        log_stream::Line("INSTANCE SKIPPED").field("more", skipped.size() - kNamedSkips).write();
    return skipped;
}
