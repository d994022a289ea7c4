#pragma once
// Where the shots of a camera path lie on the time line, which shots the camera passes
// through in one continuous move, and the edits that depend on that layout: fitting the
// frame range to the shots and evening out the speed of the moves by distance.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "animation/camera_flow.h"
#include "app/records/animation_timeline.h"

namespace anim {

struct ShotSpan {
    double start = 0.0;    // the camera arrives at the shot
    double holdEnd = 0.0;  // end of the hold and of the recorded flight
    double moveEnd = 0.0;  // end of the move to the next shot (the cut for a cut; holdEnd for the last)
};

// Consecutive shots the camera passes through in one motion, from the end of `first`'s hold
// to the arrival at `last`.
struct ShotRun {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// (samples − 1) / fps for a recorded flight of two or more samples, else 0.
double flightDuration(const CameraShot& shot);

// One span per shot, in shot order, from the timeline's start frame on.
std::vector<ShotSpan> shotSchedule(const AnimationTimeline& timeline);

// The last shot's move end, or startFrame / fps without shots.
double cameraPathDuration(const AnimationTimeline& timeline);

// The shot active at a time (shot 0 before the first start); none without shots.
std::optional<std::size_t> shotAtTime(const AnimationTimeline& timeline, double seconds);

bool shotHasMove(const AnimationTimeline& timeline, std::size_t shot);
// The camera keeps moving through the shot without stopping; never the first or last shot.
bool isPassThroughShot(const AnimationTimeline& timeline, std::size_t shot);
// The run of moves that holds the move after `shot` (a shot with a move).
ShotRun moveRunAt(const AnimationTimeline& timeline, std::size_t shot);

// Sets the end frame from the shots, above the start frame and within what a timeline file
// holds; without shots nothing changes.
void fitFrameRangeToShots(AnimationTimeline& timeline);

// Re-times every run of moves so each move takes a whole number of frames in proportion to
// its length along the camera's path.
void evenOutShotMoves(AnimationTimeline& timeline);
void evenOutMoveRun(AnimationTimeline& timeline, std::size_t first, std::size_t last);

// Frame marks 0 … total, one per percent mark, each above the one before.
std::vector<std::int64_t> distributeFrames(const std::vector<double>& percent, std::int64_t total);

// A shot's camera as a key of the camera flow: eye, target − eye, up, field of view, distance.
CameraFlowKey flowKeyFromView(const CameraView& view);

}  // namespace anim
