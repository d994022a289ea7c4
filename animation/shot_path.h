#pragma once
// The camera of a shot path at a time: the camera rests at a shot, plays its recorded flight,
// then cuts or moves smoothly through the following shots, carrying the lens values along.
// Each sampling thread keeps the camera flow of the last run it moved through.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "animation/camera_flow.h"
#include "app/records/animation_timeline.h"

namespace anim {

struct ShotCamera {
    CameraView view;
    ShotLens lens;
};

struct ShotFlowInput {
    std::vector<CameraFlowKey> keys;
    std::vector<double> times;
    CameraFlowSettings settings;
};

ShotCamera shotPathCamera(const AnimationTimeline& timeline, double seconds);
// The shot path camera's view alone; the default view without shots.
CameraView cameraAt(const AnimationTimeline& timeline, double seconds);

// The lens of the nearest shot that has one (the shot itself, then the earlier neighbour
// before the later one at each distance); the default lens when none has.
ShotLens lensNearShot(const AnimationTimeline& timeline, std::size_t shot);

ShotFlowInput buildShotFlowInput(const AnimationTimeline& timeline, std::size_t first, std::size_t last,
                                 bool withLens);

// Straight distance from the eye at the end of the shot's hold to the next shot's eye.
double shotMoveLength(const AnimationTimeline& timeline, std::size_t shot);

// How many times this thread has built a camera flow for the shot path.
std::uint64_t shotFlowBuildCount();

}  // namespace anim
