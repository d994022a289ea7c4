/*
 * Samples motion tracks and checks or narrows the 3 x 4 matrices they carry, and looks through a
 * sequence's JSON for live edits. Both precision variants of the matrix test share one template,
 * so their limits cannot drift apart.
 */
#include "batch/transform_helpers.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "animation/transform_interpolation.h"
#include "batch/frame_helpers.h"

namespace batch {

namespace {

constexpr double kMaxMagnitude = 1e7;
constexpr double kMinDeterminant = 1e-9, kMaxDeterminant = 1e9;

template <typename T>
bool usable(const std::array<T, 12>& m) {
    for (T v : m)
        if (!std::isfinite(v) || std::fabs(static_cast<double>(v)) > kMaxMagnitude) return false;
    // Row-major with the translation in column 3, which the determinant leaves out. A uniform
    // scale s gives s cubed, so 1000 reaches 1e9 and is refused.
    auto a = [&](int row, int col) { return static_cast<double>(m[static_cast<std::size_t>(row * 4 + col)]); };
    const double det = a(0, 0) * (a(1, 1) * a(2, 2) - a(2, 1) * a(1, 2)) -
                       a(0, 1) * (a(1, 0) * a(2, 2) - a(2, 0) * a(1, 2)) +
                       a(0, 2) * (a(1, 0) * a(2, 1) - a(2, 0) * a(1, 1));
    return det > kMinDeterminant && det < kMaxDeterminant;
}

}  // namespace

std::vector<InstanceTransform> instanceTransformsAtTime(const std::vector<MotionKey>& track, double time) {
    if (track.empty()) return {};
    if (track.size() == 1) return track[0].transforms;
    const KeyInterval k = findKeyIntervalOf(track, time);
    const std::vector<InstanceTransform>& a = track[k.index].transforms;
    const std::vector<InstanceTransform>& b = track[k.index + 1].transforms;
    std::vector<InstanceTransform> out;
    out.reserve(a.size());
    std::size_t j = 0;
    // One forward pass over both keys, which needs each sorted by ascending instance. With 2, 5, 9
    // against 5, 7, 9, instance 2 is copied unblended, 5 and 9 are blended, and 7 is left out.
    for (const InstanceTransform& t : a) {
        while (j < b.size() && b[j].instance < t.instance) ++j;
        InstanceTransform r = t;
        if (j < b.size() && b[j].instance == t.instance)
            r.worldFromObject = anim::interpolateTransform3x4(t.worldFromObject, b[j].worldFromObject, k.fraction);
        out.push_back(r);
    }
    return out;
}

bool isUsableTransform(const std::array<double, 12>& m) { return usable(m); }
bool isUsableTransformF(const std::array<float, 12>& m) { return usable(m); }

// A matrix that passed isUsableTransform fits, as 1e7 lies well within float's range.
std::array<float, 12> toFloatTransform(const std::array<double, 12>& m) {
    std::array<float, 12> out;
    for (std::size_t i = 0; i < 12; ++i) out[i] = static_cast<float>(m[i]);
    return out;
}

bool sequenceUsesLiveEdits(const nlohmann::json& sequence) {
    if (sequence.contains("live")) return true;
    if (!sequence.contains("frames")) return false;
    // The conversion throws if "frames" is not an array.
    for (const nlohmann::json& frame : sequence["frames"].get<std::vector<nlohmann::json>>())
        if (frame.is_object() && (frame.contains("liveLights") || frame.contains("hostFrame"))) return true;
    return false;
}

}  // namespace batch
