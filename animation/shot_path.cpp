/*
 * Gives the camera and lens of a shot path at any time. shotPathCamera finds the shot from the
 * schedule and then picks its resting view, its flight, the pose after the hold, or a move. Moves
 * go to onMove, which samples a smooth flow through the whole run and builds that flow from
 * buildShotFlowInput only when the thread's cached one no longer fits. While the camera is not
 * moving between shots the lens comes from the nearest shot that has one; during a move it is
 * blended by the flow.
 */
#include "animation/shot_path.h"

#include <algorithm>
#include <cmath>

#include "animation/shot_layout.h"

namespace anim {
namespace {

// The flow of the last run this thread moved through, and what it was built from.
struct ShotFlowCache {
    // False until a flow is complete, so a fresh cache never fits.
    bool built = false;
    // All shots, not just the run's: earlier shots shift the run's times, and a shot without a
    // lens may borrow one from outside the run.
    std::vector<CameraShot> shots;
    bool autoTransition = false;
    bool evenSpeed = false;
    std::uint8_t speed = 0;
    float equalize = 0.0f;
    double startTime = 0.0;
    std::uint64_t runFirst = 0;
    std::uint64_t runLast = 0;
    CameraFlow flow;
    std::uint64_t builds = 0;

    // Lens use needs no field of its own, as it follows from the shots. The timeline's frame rate
    // matters only through the start time, because the spans are in seconds.
    bool fits(const AnimationTimeline& t, double start, const ShotRun& run) const {
        const ShotSettings& s = t.shotSettings;
        return built && shots == t.shots && autoTransition == s.autoTransition && evenSpeed == s.evenSpeed &&
               speed == s.speed && equalize == s.equalize && startTime == start && runFirst == run.first &&
               runLast == run.last;
    }
};

// One per thread, so sampling needs no lock. It holds a single run, so switching back and forth
// between two runs rebuilds the flow each time.
thread_local ShotFlowCache cache;

bool hasAnyLens(const AnimationTimeline& t) {
    return std::any_of(t.shots.begin(), t.shots.end(), [](const CameraShot& s) { return s.lens.present; });
}

Vec3 eyeOf(const CameraView& view) { return cameraKeyToView(view).position; }

ShotCamera onMove(const AnimationTimeline& t, std::size_t i, double x, bool hasLens) {
    const ShotRun run = moveRunAt(t, i);
    const double start = static_cast<double>(t.startFrame) / t.fps;
    if (!cache.fits(t, start, run)) {
        const ShotFlowInput input = buildShotFlowInput(t, run.first, run.last, hasLens);
        // Cleared before the rebuild and set again at the end, so an exception in between cannot
        // leave a mixed entry that seems to fit.
        cache.built = false;
        cache.flow = buildCameraFlow(input.keys, input.times, input.settings);
        cache.shots = t.shots;
        cache.autoTransition = t.shotSettings.autoTransition;
        cache.evenSpeed = t.shotSettings.evenSpeed;
        cache.speed = t.shotSettings.speed;
        cache.equalize = t.shotSettings.equalize;
        cache.startTime = start;
        cache.runFirst = run.first;
        cache.runLast = run.last;
        cache.built = true;
        ++cache.builds;
    }
    const CameraFlowSample s = cache.flow.sample(x);

    ShotCamera out;
    // Fields not overwritten below keep the values of the run's first shot.
    out.view = t.shots[run.first].view;
    out.view.isExplicit = true;
    for (int c = 0; c < 3; ++c) {
        out.view.eye[c] = static_cast<float>(s.position[c]);
        out.view.forward[c] = static_cast<float>(s.forward[c]);
        out.view.up[c] = static_cast<float>(s.up[c]);
    }
    out.view.fieldOfView = static_cast<float>(std::clamp(s.fieldOfView, 1.0, 170.0));
    out.view.distance = static_cast<float>(std::clamp(s.distance, 1.0, 200.0));
    // Comes after the explicit vectors, field of view and distance, because it is given the view
    // they were written to.
    orbitFromExplicit(out.view);
    // The extras are in the order buildShotFlowInput stores them. Focus distance and f-stop travel
    // as logarithms, so the point midway between 1 and 100 comes back as 10, not 50.5.
    if (hasLens && s.extras.size() == 4) {
        out.lens.present = true;
        out.lens.dofFocusDistance = static_cast<float>(std::clamp(std::exp(s.extras[0]), 0.05, 10000.0));
        out.lens.dofFStop = static_cast<float>(std::clamp(std::exp(s.extras[1]), 0.5, 64.0));
        out.lens.lensShiftX = static_cast<float>(std::clamp(s.extras[2], -2.0, 2.0));
        out.lens.lensShiftY = static_cast<float>(std::clamp(s.extras[3], -2.0, 2.0));
    }
    return out;
}

}  // namespace

ShotLens lensNearShot(const AnimationTimeline& t, std::size_t i) {
    const std::size_t n = t.shots.size();
    for (std::size_t d = 0; d <= n; ++d) {
        // The first test keeps the unsigned subtraction from wrapping, the second allows an index
        // past the last shot. At distance 0 both lines look at the shot itself.
        if (d <= i && i - d < n && t.shots[i - d].lens.present) return t.shots[i - d].lens;
        if (i + d < n && t.shots[i + d].lens.present) return t.shots[i + d].lens;
    }
    return ShotLens{};
}

ShotFlowInput buildShotFlowInput(const AnimationTimeline& t, std::size_t first, std::size_t last, bool withLens) {
    const std::vector<ShotSpan> spans = shotSchedule(t);
    ShotFlowInput input;
    for (std::size_t k = first; k <= last; ++k) {
        // The run leaves from where the first shot's flight and hold ended, but reaches the later
        // shots at their own view.
        const CameraView view = k == first ? t.shots[first].poseAtHoldEnd() : t.shots[k].view;
        CameraFlowKey key = flowKeyFromView(view);
        if (withLens) {
            const ShotLens lens = lensNearShot(t, k);
            // The floors keep the logarithm finite for a zero value and equal the lower limits
            // onMove applies after sampling.
            key.extras = {std::log(std::max(0.05, static_cast<double>(lens.dofFocusDistance))),
                          std::log(std::max(0.5, static_cast<double>(lens.dofFStop))), lens.lensShiftX,
                          lens.lensShiftY};
        }
        double time = k == first ? spans[first].holdEnd : spans[k].start;
        // Keeps the key times strictly rising, at least a microsecond apart.
        if (!input.times.empty()) time = std::max(time, input.times.back() + 0.000001);
        input.keys.push_back(std::move(key));
        input.times.push_back(time);
    }

    CameraFlowSettings& s = input.settings;
    s.equalize = t.shotSettings.equalize;
    const auto speed = static_cast<ShotSpeed>(t.shotSettings.speed);
    const auto automatic = static_cast<std::uint8_t>(ShotEase::automatic);
    // A shot's ease describes the move that leaves it, so the last shot is left out.
    const bool allAuto = std::all_of(t.shots.begin() + static_cast<std::ptrdiff_t>(first),
                                     t.shots.begin() + static_cast<std::ptrdiff_t>(last),
                                     [&](const CameraShot& shot) { return shot.ease == automatic; });
    if (allAuto) {
        // Any other speed keeps the easing that CameraFlowSettings starts with.
        if (speed == ShotSpeed::easeAtShots) s.easing = CameraFlowEasing::everyKey;
        if (speed == ShotSpeed::constant) s.easing = CameraFlowEasing::none;
        return input;
    }
    // An explicit ease decides for its own end; an automatic one slows down unless the speed is
    // constant. With eased speed, a linear first move and an automatic last one ease only the end.
    auto eased = [&](std::uint8_t ease, ShotEase one) {
        return ease == static_cast<std::uint8_t>(one) || ease == static_cast<std::uint8_t>(ShotEase::slowBoth) ||
               (ease == automatic && speed != ShotSpeed::constant);
    };
    s.easeStart = eased(t.shots[first].ease, ShotEase::slowStart);
    s.easeEnd = eased(t.shots[last - 1].ease, ShotEase::slowEnd);
    s.easing = s.easeStart || s.easeEnd ? CameraFlowEasing::ends : CameraFlowEasing::none;
    return input;
}

ShotCamera shotPathCamera(const AnimationTimeline& t, double x) {
    if (t.shots.empty()) return {};
    const bool hasLens = hasAnyLens(t);
    const std::vector<ShotSpan> spans = shotSchedule(t);
    std::size_t i = 0;
    while (i + 1 < spans.size() && spans[i + 1].start <= x + 1e-9) ++i;
    const CameraShot& shot = t.shots[i];
    // With equalizing on, a passed shot does not force its own view at the arrival instant; the
    // flow gives the pose there too, so no single sample stands out.
    const bool passing = t.shotSettings.equalize > 0.0f && isPassThroughShot(t, i);

    ShotCamera out;
    // Also covers times before the first shot.
    if (x <= spans[i].start + 1e-9 && !passing) {
        out.view = shot.view;
    } else if (x < spans[i].holdEnd) {
        // The flight plays from the arrival and the hold follows it: a 2 s flight with a 1 s hold
        // plays for 2 s and then rests for 1 s.
        const double f = x - spans[i].start;
        out.view = shot.flight.size() >= 2 && f < flightDuration(shot) ? shot.flightPoseAt(f) : shot.poseAtHoldEnd();
    } else if (shotHasMove(t, i)) {
        return onMove(t, i, x, hasLens);
    } else {
        // Reached by the last shot and by a shot that cuts, which waits here until the next one
        // starts.
        out.view = shot.poseAtHoldEnd();
    }
    if (hasLens) out.lens = lensNearShot(t, i);
    return out;
}

CameraView cameraAt(const AnimationTimeline& timeline, double seconds) { return shotPathCamera(timeline, seconds).view; }

// Ignores the curve of the real path, which is enough for the speed estimate in
// retimeInsertedShot. The last shot has no move and gives 0.
double shotMoveLength(const AnimationTimeline& t, std::size_t i) {
    if (i + 1 >= t.shots.size()) return 0.0;
    const Vec3 a = eyeOf(t.shots[i].poseAtHoldEnd());
    const Vec3 b = eyeOf(t.shots[i + 1].view);
    return length3({b[0] - a[0], b[1] - a[1], b[2] - a[2]});
}

// Rises only when the cached flow did not fit, so an unchanged count between two samples means the
// flow was reused.
std::uint64_t shotFlowBuildCount() { return cache.builds; }

}  // namespace anim
