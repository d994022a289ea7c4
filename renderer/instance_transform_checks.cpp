/*
 * Rejects unusable instance transforms by throwing at the first failed check. One function judges
 * a single entry, the other a whole batch; neither changes its input or keeps state.
 */
#include "renderer/instance_transform_checks.h"

#include <algorithm>
#include <cmath>

void checkInstanceTransform(const InstanceTransform& entry, std::uint64_t instanceCount) {
    double m[12];
    for (int i = 0; i < 12; ++i) {
        m[i] = static_cast<double>(entry.worldFromObject[i]);
        if (!std::isfinite(m[i]) || std::fabs(m[i]) > 1e8)
            throw InstanceTransformError("Transform exceeds finite scene coordinate budget");
    }
    double s = 0;
    // Leaves out elements 3, 7 and 11, the translation, which must not affect the scale.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) s = std::max(s, std::fabs(m[4 * r + c]));
    if (!(s >= 1e-8)) throw InstanceTransformError("Singular or undersized instance transform");
    double a[9];
    // Dividing by the scale makes the determinant judge shape, not size: a uniform scale of 0.001
    // gives 1 instead of 1e-9.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[3 * r + c] = m[4 * r + c] / s;
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    // Mirrored transforms pass, as only the magnitude counts.
    if (!(std::fabs(det) >= 1e-8)) throw InstanceTransformError("Singular or ill-conditioned instance transform");
    if (entry.instance >= instanceCount) throw InstanceTransformError("Transform instance ID outside scene");
}

std::vector<std::uint32_t> distinctInstanceIds(const std::vector<InstanceTransform>& batch) {
    std::vector<std::uint32_t> ids;
    ids.reserve(batch.size());
    for (const InstanceTransform& t : batch) ids.push_back(t.instance);
    // Sorting makes duplicates neighbours: 7, 2, 7 becomes 2, 7, 7.
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        throw InstanceTransformError("Duplicate instance in transform batch");
    return ids;
}
