#pragma once
// Transform, motion and camera helpers of final frames: the instance transforms of a motion
// track at a time, the test whether a 3 x 4 transform may be applied at all, the narrowing
// of a double transform, and whether a sequence needs a live-editable scene.

#include <array>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "batch/final_frame_record.h"

namespace batch {

// Key a's transforms at the time, each blended with key a + 1's of the same instance.
std::vector<InstanceTransform> instanceTransformsAtTime(const std::vector<MotionKey>& track, double time);

// Finite values of magnitude at most 1e7 and a linear part whose determinant lies strictly
// between 1e-9 and 1e9 (mirrored, singular and extreme transforms are refused).
bool isUsableTransform(const std::array<double, 12>& m);
bool isUsableTransformF(const std::array<float, 12>& m);

std::array<float, 12> toFloatTransform(const std::array<double, 12>& m);

// The sequence has "live", or a frame with "liveLights" or "hostFrame".
bool sequenceUsesLiveEdits(const nlohmann::json& sequence);

}  // namespace batch
