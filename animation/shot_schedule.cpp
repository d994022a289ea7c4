/*
 * Places shots one after another in seconds and reads a stepped camera from that schedule, without
 * blending between shots. cameraAt finds the span the time falls in, then shows the shot's view,
 * its flight or its end pose.
 */
#include "animation/shot_schedule.h"

#include <algorithm>

namespace anim {

double flightDuration(const CameraShot& shot) {
    if (shot.flight.size() < 2) return 0.0;
    return static_cast<double>(shot.flight.size() - 1) / std::max(shot.fps, 0.001);
}

std::vector<ShotSpan> shotSchedule(const AnimationTimeline& timeline) {
    std::vector<ShotSpan> spans;
    spans.reserve(timeline.shots.size());
    double t = static_cast<double>(timeline.startFrame) / timeline.fps;
    for (std::size_t i = 0; i < timeline.shots.size(); ++i) {
        const CameraShot& shot = timeline.shots[i];
        ShotSpan span;
        span.start = t;
        t += std::max(0.0, shot.hold) + flightDuration(shot);
        span.holdEnd = t;
        if (i + 1 < timeline.shots.size()) t += std::max(0.0, shot.duration);
        span.moveEnd = t;
        spans.push_back(span);
    }
    return spans;
}

CameraView cameraAt(const AnimationTimeline& timeline, double seconds) {
    // Without shots the first camera key stands in, and without keys a default view.
    if (timeline.shots.empty()) return timeline.cameraKeys.empty() ? CameraView{} : timeline.cameraKeys.front().view;
    const std::vector<ShotSpan> spans = shotSchedule(timeline);
    std::size_t active = 0;
    while (active + 1 < spans.size() && seconds >= spans[active].moveEnd) ++active;
    const CameraShot& shot = timeline.shots[active];
    const ShotSpan& span = spans[active];
    // The hold comes first and the flight fills the rest of the span: with start 0, a 1 s hold and
    // a 2 s flight, the view rests until 1, the flight runs until 3, and the end pose stays until
    // the next shot.
    const double flightStart = span.start + std::max(0.0, shot.hold);
    if (seconds >= span.holdEnd) return shot.poseAtHoldEnd();
    if (shot.flight.size() >= 2 && seconds >= flightStart) return shot.flightPoseAt(seconds - flightStart);
    return shot.view;
}

}  // namespace anim
