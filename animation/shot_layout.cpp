/*
 * Lays a timeline's shots end to end in seconds and edits timings on the basis of that layout.
 * Time questions go through shotSchedule, which is worked out anew on each call, so an edited shot
 * counts at once. Evening out walks the moves, widens each into its run with moveRunAt, measures
 * the run's path and shares its frames out through distributeFrames. That changes durations but
 * not the end frame, so fitFrameRangeToShots has to run afterwards if the range should follow.
 */
#include "animation/shot_layout.h"

#include <algorithm>
#include <cmath>

#include "animation/timeline_limits.h"

namespace anim {
namespace {

// The automatic ease does not count as slow here, so automatic moves can join into one run.
bool slowsAtStart(std::uint8_t ease) {
    return ease == static_cast<std::uint8_t>(ShotEase::slowStart) || ease == static_cast<std::uint8_t>(ShotEase::slowBoth);
}

bool slowsAtEnd(std::uint8_t ease) {
    return ease == static_cast<std::uint8_t>(ShotEase::slowEnd) || ease == static_cast<std::uint8_t>(ShotEase::slowBoth);
}

// A move of a microsecond or less counts as standing still, just like a cut.
bool movesOn(const CameraShot& shot) { return !shot.cut && shot.duration > 1e-6; }

}  // namespace

double flightDuration(const CameraShot& shot) {
    if (shot.flight.size() < 2) return 0.0;
    // 61 samples at 30 fps span 60 intervals, so 2 s. The floor keeps a zero or negative rate from
    // giving an infinite or negative length.
    return static_cast<double>(shot.flight.size() - 1) / std::max(shot.fps, 0.001);
}

std::vector<ShotSpan> shotSchedule(const AnimationTimeline& timeline) {
    std::vector<ShotSpan> spans;
    spans.reserve(timeline.shots.size());
    // Needs a frame rate above zero. Start frame 30 at 30 fps puts the first shot at 1 s.
    double t = static_cast<double>(timeline.startFrame) / timeline.fps;
    for (std::size_t i = 0; i < timeline.shots.size(); ++i) {
        const CameraShot& shot = timeline.shots[i];
        ShotSpan span;
        span.start = t;
        t += std::max(0.0, shot.hold) + flightDuration(shot);
        span.holdEnd = t;
        // A cut's duration counts too: the camera waits that long before it jumps. The last shot's
        // duration is ignored, as nothing follows it.
        if (i + 1 < timeline.shots.size()) t += std::max(0.0, shot.duration);
        span.moveEnd = t;
        spans.push_back(span);
    }
    return spans;
}

double cameraPathDuration(const AnimationTimeline& timeline) {
    if (timeline.shots.empty()) return static_cast<double>(timeline.startFrame) / timeline.fps;
    return shotSchedule(timeline).back().moveEnd;
}

std::optional<std::size_t> shotAtTime(const AnimationTimeline& timeline, double seconds) {
    if (timeline.shots.empty()) return std::nullopt;
    const std::vector<ShotSpan> spans = shotSchedule(timeline);
    // Ends on the last shot that has started, so times past the end stay on the final shot. The
    // small tolerance lets a time that rounding left just short of a start count as arrived.
    std::size_t i = 0;
    while (i + 1 < spans.size() && seconds >= spans[i + 1].start - 1e-9) ++i;
    return i;
}

bool shotHasMove(const AnimationTimeline& timeline, std::size_t shot) {
    return shot + 1 < timeline.shots.size() && movesOn(timeline.shots[shot]);
}

bool isPassThroughShot(const AnimationTimeline& timeline, std::size_t i) {
    const auto& shots = timeline.shots;
    // Also turns away indexes past the end, which moveRunAt relies on to stop.
    if (i < 1 || i + 1 >= shots.size()) return false;
    const CameraShot& previous = shots[i - 1];
    const CameraShot& shot = shots[i];
    return shot.flight.size() <= 1 && shot.hold <= 1e-9 && movesOn(previous) && movesOn(shot) &&
           !slowsAtEnd(previous.ease) && !slowsAtStart(shot.ease);
}

ShotRun moveRunAt(const AnimationTimeline& timeline, std::size_t shot) {
    // Starts with the single move and widens it both ways. If shots 1 and 2 are passed through and
    // 3 holds, asking for shot 1 gives 0 to 3.
    std::size_t first = shot, last = shot + 1;
    while (first >= 1 && isPassThroughShot(timeline, first)) --first;
    while (isPassThroughShot(timeline, last)) ++last;
    return {first, last};
}

void fitFrameRangeToShots(AnimationTimeline& timeline) {
    if (timeline.shots.empty()) return;
    // A frame range a timeline file cannot hold would leave the project unsavable.
    const double end = cameraPathDuration(timeline) * timeline.fps;
    // Checked before rounding, because llrint has no defined result for NaN or values too large
    // for the integer.
    const std::int64_t frames =
        std::isfinite(end) && end < static_cast<double>(kMaxTimelineFrame) ? static_cast<std::int64_t>(std::llrint(end)) : kMaxTimelineFrame;
    timeline.endFrame = std::max(timeline.startFrame + 1, frames);
}

std::vector<std::int64_t> distributeFrames(const std::vector<double>& percent, std::int64_t total) {
    if (percent.empty()) return {};
    const std::size_t m = percent.size() - 1;
    std::vector<std::int64_t> marks(m + 1, 0);
    double running = 0.0;
    // Percent 0, 50, 50, 100 over 10 frames gives marks 0, 5, 5, 10, and the last loop lifts the
    // repeat to 0, 5, 6, 10.
    for (std::size_t k = 1; k <= m; ++k) {
        running += (percent[k] - percent[k - 1]) / 100.0 * static_cast<double>(total);
        marks[k] = static_cast<std::int64_t>(std::trunc(running));
    }
    // Set outright, since truncating the running sum could land one frame short.
    marks[m] = total;
    for (std::size_t k = 1; k <= m; ++k)
        if (marks[k] <= marks[k - 1]) marks[k] = marks[k - 1] + 1;
    return marks;
}

void evenOutMoveRun(AnimationTimeline& timeline, std::size_t first, std::size_t last) {
    auto& shots = timeline.shots;
    // A run of one move has nothing to share out.
    if (last >= shots.size() || last < first + 2) return;
    std::vector<Vec3> points{flowKeyFromView(shots[first].poseAtHoldEnd()).position};
    for (std::size_t k = first + 1; k <= last; ++k) points.push_back(flowKeyFromView(shots[k].view).position);
    const std::vector<double> progress = keyProgressAlongPath(points);

    double seconds = 0.0;
    for (std::size_t k = first; k < last; ++k) seconds += shots[k].duration;
    const auto moves = static_cast<std::int64_t>(last - first);
    // At least one frame for each move, even when the run is very short.
    const std::int64_t total = std::max<std::int64_t>(std::llrint(timeline.fps * seconds), moves);
    const std::vector<std::int64_t> marks = distributeFrames(progress, total);
    // Two moves of 1 s and 3 s at 30 fps share 120 frames; with progress 0, 75, 100 they become 3
    // s and 1 s.
    for (std::size_t k = 1; k < marks.size(); ++k)
        shots[first + k - 1].duration = static_cast<double>(marks[k] - marks[k - 1]) / timeline.fps;
}

void evenOutShotMoves(AnimationTimeline& timeline) {
    std::size_t i = 0;
    while (i + 1 < timeline.shots.size()) {
        if (!shotHasMove(timeline, i)) {
            ++i;
            continue;
        }
        const ShotRun run = moveRunAt(timeline, i);
        evenOutMoveRun(timeline, run.first, run.last);
        // Always beyond i, so the loop ends. The run's last shot may itself start the next run.
        i = run.last;
    }
}

CameraFlowKey flowKeyFromView(const CameraView& view) {
    const CameraFrame f = cameraKeyToView(view);
    CameraFlowKey key;
    key.position = f.position;
    key.forward = {f.target[0] - f.position[0], f.target[1] - f.position[1], f.target[2] - f.position[2]};
    key.up = f.up;
    key.fieldOfView = view.fieldOfView;
    key.distance = view.distance;
    return key;
}

}  // namespace anim
