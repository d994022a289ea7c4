/*
 * Tests each coordinate alone, so one NaN or infinity rejects the whole point.
 */
#include "app/records/usable_point.h"

#include <cmath>

namespace {
bool usable(float v) { return std::isfinite(v) && std::fabs(v) <= 1000000.0f; }
}  // namespace

bool isUsablePoint(const Vec3f& point) { return usable(point.x) && usable(point.y) && usable(point.z); }
