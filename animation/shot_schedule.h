#pragma once
// Where the shots of a camera path lie on the time line: each shot's arrival, the end of its
// hold and recorded flight, and the end of its move to the next shot (seconds).

#include <vector>

#include "app/records/animation_timeline.h"

namespace anim {

struct ShotSpan {
    double start = 0.0;    // the camera arrives at the shot
    double holdEnd = 0.0;  // end of the hold and of the recorded flight
    double moveEnd = 0.0;  // end of the move to the next shot (the cut for a cut; holdEnd for the last)
};

// (samples − 1) / fps for a recorded flight of two or more samples, else 0.
double flightDuration(const CameraShot& shot);

// One span per shot, in shot order, from the timeline's start frame on.
std::vector<ShotSpan> shotSchedule(const AnimationTimeline& timeline);

// The camera at a time: the active shot's view, its recorded flight's pose while that plays,
// and the pose it ended its hold with while it moves on. Without shots, the first camera key's
// view, else the default view.
CameraView cameraAt(const AnimationTimeline& timeline, double seconds);

}  // namespace anim
