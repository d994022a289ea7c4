// The walk-mode controller of the viewport and the scene-kind probe.

#include "ui/navigation/walk/mode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/process/log_stream.h"
#include "app/records/camera_basis.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "renderer/core/render_switches.h"
#include "ui/navigation/camera_motion.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/navigation_speed.h"
#include "ui/navigation/walk/world_slot.h"
#include "ui/states/undo_brackets.h"

namespace navigation {

namespace {

// Runs walk mode for the viewport and guesses once per pending request whether the scene is an
// interior. Switching on needs an installed collision world; while its job still runs, the request
// stays pending and the walk timer tries again. Each active tick turns held keys into a wish
// direction, steps the walker and moves the camera's eye to it. That eye position is remembered,
// and the next tick compares it with the camera to notice moves made by something else. The flags
// live in the shared navigation state, the clock and trace in a local one.
constexpr float kPi = 3.14159265358979323846f;

struct WalkModeState {
    // Where walking last put the eye; a camera found elsewhere means something else moved it.
    Vec3f lastWalkEye;
    // Time of the previous tick, set when a timer starts so that the first step does not cover the
    // time before it.
    double clockMs = 0;
    // Far in the past, so the first simulated tick logs at once.
    double logTickMs = -1e18;
    std::FILE* trace = nullptr;
    // Set just before the file is opened, so a failed open is not repeated for every new world.
    bool traceTried = false;
    // Sum of the simulated tick lengths, not wall time: idle ticks add nothing.
    double traceSeconds = 0;
};

WalkModeState& walkState() {
    static WalkModeState s;
    return s;
}

float walkEyeHeight() {
    const NavigationHost& h = navigationHost();
    return h.walkEyeHeight ? h.walkEyeHeight() : 1.65f;
}

void walkModeChanged() {
    if (navigationHost().walkModeChanged) navigationHost().walkModeChanged();
}

std::string fixed(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

}  // namespace

// The one walker, kept between switches of the mode until resetWalkMode replaces it.
walk::Walker& theWalker() {
    static walk::Walker walker;
    return walker;
}

void resetWalkMode() {
    WalkModeState& s = walkState();
    // The trace has to be closed before the state is overwritten, since the state holds its only
    // handle here.
    if (s.trace) std::fclose(s.trace);
    s = WalkModeState{};
    theWalker() = walk::Walker{};
}

// The environment is read once, on the first call. Only the exact value 0 keeps Esc from leaving
// walk mode; an unset variable lets it leave.
bool escLeavesWalk() {
    static const bool leaves = [] {
        const char* v = std::getenv("HALCYTE_ESC_LEAVES_WALK");
        return !(v && std::string(v) == "0");
    }();
    return leaves;
}

void openWalkTrace() {
    WalkModeState& s = walkState();
    if (s.trace || s.traceTried) return;
    const char* path = std::getenv("K4_WALK_LOG");
    // These returns come before traceTried is set, so an unset or overlong path is looked at again
    // with the next world.
    if (!path || !*path || std::string(path).size() > 259) return;
    s.traceTried = true;
    s.trace = std::fopen(path, "w");
    if (!s.trace) return;  // a trace that cannot be opened is not written
    std::fputs("t,x,y,z,grounded,crouched,step_ms\n", s.trace);
    std::fflush(s.trace);
}

void startWorldTimers() {
    ViewportNavState& nav = navState();
    if (nav.viewport && nav.sceneKindProbePending) wl::setTimer(nav.viewport, kProbeTimer, 500);
    if (nav.viewport && nav.exposureHintPending) wl::setTimer(nav.viewport, kExposureHintTimer, 6000);
}

// Shifts focus and eye by the same offset, so the view direction and orbit distance stay as they
// are.
void moveCameraEyeTo(Vec3f point) {
    // Recorded before the early returns, so the next tick has a valid reference even when the
    // camera does not need to move.
    walkState().lastWalkEye = point;
    CameraState* c = camera();
    if (!c) return;
    const Vec3f eye = cameraEyePosition(*c);
    const Vec3f d = point - eye;
    if (std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z) < 1e-6f) return;
    c->focus = c->focus + d;
    if (c->explicitView) c->eye = c->eye + d;
    postCameraChanged();
}

// Fails without a world, a camera or a place to stand, and leaves the camera where it was in each
// case. On success the eye jumps to the walker's view height.
bool spawnWalkerAtCamera() {
    walk::pollWalkCollisionWorld();
    const auto world = walk::installedWalkWorld();
    const CameraState* c = camera();
    if (!world || !c) return false;
    walk::Walker& w = theWalker();
    w.eyeHeight = walkEyeHeight();
    const Vec3f eye = cameraEyePosition(*c);
    const float at[3] = {eye.x, eye.y, eye.z};
    if (!walk::spawnWalker(w, *world, at)) return false;
    moveCameraEyeTo({w.feet[0], w.feet[1], w.feet[2] + w.viewHeight});
    log_stream::writeLine("WALK SPAWN feet=" + log_stream::formatDefault(w.feet[0]) + "," +
                          log_stream::formatDefault(w.feet[1]) + "," + log_stream::formatDefault(w.feet[2]) +
                          " camera_height=" + (std::isfinite(w.virtualFloorZ) ? "1" : "0"));
    return true;
}

// Switching off always works, even with a locked viewport. Switching on is ignored while locked;
// otherwise it ends as walking, pending or refused, and the host is told in all three cases.
void setWalkMode(bool on) {
    ViewportNavState& nav = navState();
    if (!on) {
        const bool was = nav.walkOn || nav.walkPending;
        nav.walkOn = nav.walkPending = false;
        if (nav.viewport) wl::killTimer(nav.viewport, kWalkTimer);
        if (was) {
            setStatus("Fly mode (C: walk).");
            log_stream::writeLine("WALK off");
        }
        walkModeChanged();
        return;
    }
    if (viewportLocked()) return;
    walk::pollWalkCollisionWorld();
    const auto job = walk::currentWalkJob();
    if (walk::installedWalkWorld()) {
        nav.walkPending = false;
        if (!spawnWalkerAtCamera()) {
            nav.walkOn = false;
            setStatus("Walk mode: no floor below the camera. Fly above a floor and press C again.");
        } else {
            nav.walkOn = true;
            // The camera cannot be null here, because the spawn just succeeded and checks for it.
            CameraState& c = *camera();
            // About 15 degrees; smaller tilts are kept.
            if (std::fabs(c.elevation) > 0.2617994f) {
                // Level the pitch: the eye stays, the view turns level.
                const Vec3f eye = cameraEyePosition(c);
                // The eye must be read before this line, as it may be derived from the elevation.
                // The focus is then placed one orbit distance ahead of it along the level view.
                c.elevation = 0;
                c.focus = eye - cameraBasisFromAngles(c.azimuth, 0, c.roll).back * c.distance;
                c.explicitView = false;
                postCameraChanged();
                log_stream::writeLine("WALK level pitch");
            }
            if (nav.viewport) {
                walkState().clockMs = nowMs();
                wl::setTimer(nav.viewport, kWalkTimer, 10);
            }
            const std::string back = escLeavesWalk() ? "C or Esc" : "C";
            setStatus("Walk mode: eye height " + fixed("%.2f", walkEyeHeight()) + " m. WASD walk, E jump, Q crouch, " +
                      back + " back to flying.");
            log_stream::writeLine("WALK on eye_height=" + log_stream::formatDefault(walkEyeHeight()));
        }
    } else if (!job || job->done.load()) {
        // Either no job was started or it finished without leaving a world, so waiting would not
        // help.
        setStatus("Walk mode is not available for this scene.");
    } else {
        // The timer is started although nobody walks yet, because its ticks are what notice that
        // the job has finished.
        nav.walkPending = true;
        if (nav.viewport) {
            walkState().clockMs = nowMs();
            wl::setTimer(nav.viewport, kWalkTimer, 10);
        }
        setStatus("Walk mode: preparing collision for this scene...");
        log_stream::writeLine("WALK pending");
    }
    walkModeChanged();
}

void walkTick() {
    ViewportNavState& nav = navState();
    WalkModeState& s = walkState();
    if (nav.walkPending) {
        walk::pollWalkCollisionWorld();
        const auto job = walk::currentWalkJob();
        if (walk::installedWalkWorld()) {
            nav.walkPending = false;
            // Goes through the whole switch again, so the spawn, levelling and clock reset happen
            // as if the key had just been pressed.
            setWalkMode(true);
        } else if (!job || job->done.load()) {
            nav.walkPending = false;
            setWalkMode(false);
            setStatus("Walk mode is not available for this scene.");
        }
        return;
    }
    const auto world = walk::installedWalkWorld();
    CameraState* c = camera();
    if (!nav.walkOn || !world || !c) {
        // The timer ends itself once walking is off or the world or camera is gone.
        if (nav.viewport) wl::killTimer(nav.viewport, kWalkTimer);
        return;
    }
    const double t = nowMs();
    // After a 3 second stall the walker advances by only 1 second.
    const float dt = float(std::clamp((t - s.clockMs) / 1000.0, 0.0, 1.0));
    // Advanced before the lock check, so time spent locked is not made up afterwards.
    s.clockMs = t;
    if (viewportLocked() || !(dt > 0)) return;

    // Moved by something else: stand the walker under the new eye.
    const Vec3f eye = cameraEyePosition(*c);
    const Vec3f off = eye - s.lastWalkEye;
    // More than 1 cm in total across the axes counts as an outside move. The walker is respawned
    // there and this tick simulates nothing.
    if (std::fabs(off.x) + std::fabs(off.y) + std::fabs(off.z) > 0.01f) {
        if (!spawnWalkerAtCamera()) {
            // Switching off sets its own status text, so the more specific message has to follow
            // it.
            setWalkMode(false);
            setStatus("Walk mode: no floor below the camera, flying.");
        }
        return;
    }
    walk::Walker& w = theWalker();
    w.eyeHeight = std::clamp(walkEyeHeight(), 0.3f, 3.0f);

    // Keys active in this tick, turned into a wish direction in the world.
    const FlyKeyDurations keys = flyKeys().take(t, 1.0f);
    const std::int32_t m = keys.activeMask;
    // Opposite keys held together cancel out.
    const float f = float((m & 1) ? 1 : 0) - float((m & 2) ? 1 : 0);
    const float sd = float((m & 8) ? 1 : 0) - float((m & 4) ? 1 : 0);
    const float a = c->azimuth;
    // Rotates the keys by the camera's azimuth. At 0, forward is +y and sideways +x; at 90 degrees
    // forward becomes -x.
    float wish[2] = {sd * std::cos(a) - f * std::sin(a), f * std::cos(a) + sd * std::sin(a)};
    const float wishLength = std::hypot(wish[0], wish[1]);
    // Keeps diagonals from being faster: (1, 1) becomes about (0.71, 0.71).
    if (wishLength > 1e-4f) wish[0] /= wishLength, wish[1] /= wishLength;
    walk::WalkInput input;
    input.moveX = wish[0], input.moveY = wish[1];
    // Shift and Control together multiply to 1, which is the normal speed.
    input.speed = navigationSpeed() * (wl::getKeyState(wl::VK_SHIFT) < 0 ? 4.0f : 1.0f) *
                  (wl::getKeyState(wl::VK_CONTROL) < 0 ? 0.25f : 1.0f);
    input.jump = (m & 32) ? 1 : 0;
    input.crouch = (m & 16) ? 1 : 0;

    // Standing still with no key: nothing to simulate.
    const float speedSum = std::fabs(w.velocity[0]) + std::fabs(w.velocity[1]) + std::fabs(w.velocity[2]);
    // All of these must hold. A walker that is falling, crouched or still settling has to be
    // stepped even with no key down.
    if (wishLength < 1e-4f && !input.jump && !input.crouch && !w.crouched && w.grounded && speedSum < 1e-4f && w.atRest)
        return;
    walk::StepStats stats;
    // Long ticks are cut into slices of at most 0.25 seconds; 0.6 becomes 0.25, 0.25 and 0.1.
    for (float remaining = dt; remaining > 0; remaining -= 0.25f)
        walk::stepWalker(w, *world, input, std::min(0.25f, remaining), &stats);
    moveCameraEyeTo({w.feet[0], w.feet[1], w.feet[2] + w.viewHeight});

    if (s.trace) {
        s.traceSeconds += dt;
        std::fprintf(s.trace, "%.4f,%.4f,%.4f,%.4f,%d,%d,%.4f\n", s.traceSeconds, w.feet[0], w.feet[1], w.feet[2],
                     w.grounded ? 1 : 0, w.crouched ? 1 : 0, stats.elapsedMs);
        // Flushed after each row, so the trace is readable up to the latest tick while the program
        // runs.
        std::fflush(s.trace);
    }
    if (t - s.logTickMs >= 1000) {
        s.logTickMs = t;
        log_stream::writeLine("WALK feet=" + log_stream::formatDefault(w.feet[0]) + "," +
                              log_stream::formatDefault(w.feet[1]) + "," + log_stream::formatDefault(w.feet[2]) +
                              " grounded=" + (w.grounded ? "1" : "0") + " step_ms=" +
                              log_stream::formatDefault(stats.elapsedMs) +
                              " triangles=" + std::to_string(stats.triangleTests));
    }
}

// Called by the probe timer until it has an answer. Rays are cast upwards from the camera, and a
// scene where most of them hit something counts as an interior.
void probeSceneKind() {
    ViewportNavState& nav = navState();
    walk::pollWalkCollisionWorld();
    const CameraState* c = camera();
    auto stop = [&] {
        nav.sceneKindProbePending = false;
        if (nav.viewport) wl::killTimer(nav.viewport, kProbeTimer);
    };
    if (!nav.sceneKindProbePending || !c) {
        if (nav.viewport) wl::killTimer(nav.viewport, kProbeTimer);
        return;
    }
    const auto world = walk::installedWalkWorld();
    if (!world) {
        const auto job = walk::currentWalkJob();
        // The job is still running, so the timer is left on and the next call looks again.
        if (job && !job->done.load()) return;
        stop();
        log_stream::writeLine("SCENE KIND unknown (no collision world)");
        return;
    }
    // The request is used up before the rays are cast, so the later early returns do not lead to
    // another probe.
    stop();
    Vec3f origin = cameraEyePosition(*c);
    Vec3f forward = c->explicitView ? c->forward : cameraBasisFromAngles(c->azimuth, c->elevation, c->roll).forward;
    if (const LightingSettings* l = lighting()) {
        const float nearClip = (*l)[lighting::word::clipNear];
        // With clipping on, the rays start 5 cm beyond the near plane, so geometry that is cut
        // away from the view does not count as a ceiling. The lower bound on the length avoids a
        // division by zero.
        if (nearClip > 0 && cameraClippingEnabled()) origin = origin + forward / std::max(vec3::length(forward), 1e-6f) * (nearClip + 0.05f);
    }
    int hits = 0, rays = 0;
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) {
            // Eight headings, each with elevations from 15 to 85 degrees in steps of 10, give 64
            // rays.
            const float phi = (float(k) + 0.5f) * 2 * kPi / 8, theta = (15.0f + 10.0f * float(j)) * kPi / 180;
            const float o[3] = {origin.x, origin.y, origin.z};
            const float d[3] = {std::cos(phi) * std::cos(theta), std::sin(phi) * std::cos(theta), std::sin(theta)};
            hits += world->rayCast(o, d, 60).hit;
            ++rays;
        }
    // Out of 64 rays, 39 hits make an interior and 38 do not, the threshold being 38.4.
    const bool interior = rays > 0 && float(hits) >= 0.6f * float(rays);
    log_stream::writeLine("SCENE KIND interior=" + std::string(interior ? "1" : "0") + " hits=" + std::to_string(hits) +
                          "/" + std::to_string(rays) + " from=" + log_stream::formatDefault(origin.x) + "," +
                          log_stream::formatDefault(origin.y) + "," + log_stream::formatDefault(origin.z));
    if (interior == nav.sceneIsInterior) return;
    const NavigationHost& h = navigationHost();
    // If the host says the exposure is not at its daylight balance, the detected kind is dropped
    // and nothing changes.
    if (h.exposureAtDaylightBalance && !h.exposureAtDaylightBalance()) return;
    nav.sceneIsInterior = interior;
    // The detected kind is no user's edit: undo never reverts it.
    struct Unrecorded {
        Unrecorded() { beginUnrecordedChange(); }
        // Ending the bracket in a destructor pairs it with its start however the function is left.
        ~Unrecorded() { endUnrecordedChange(); }
    } unrecorded;
    if (h.startSwitchFade) h.startSwitchFade("scene-kind");
    if (h.setSceneKind) h.setSceneKind(interior);
}

}  // namespace navigation

namespace walk {

// Takes over a new collision job. A null job ends walking directly through the flags and the
// timer, without the status text or host notification that setWalkMode gives.
void installWalkCollisionWorld(std::shared_ptr<WorldJob> job) {
    ViewportNavState& nav = navState();
    if (!job) {
        nav.walkOn = nav.walkPending = false;
        if (nav.viewport) wl::killTimer(nav.viewport, navigation::kWalkTimer);
    }
    // Noted before the move, after which the pointer can no longer tell whether a job was given.
    const bool started = job != nullptr;
    replaceWalkJob(std::move(job));
    if (started) {
        navigation::startWorldTimers();
        navigation::openWalkTrace();
    }
}

}  // namespace walk
