/*
 * Tells whether an animation has content, inserts camera keys and light tracks in sorted order,
 * and samples a shot's recorded flight. The key and light lookups are binary searches, so lists
 * filled by other means must already be sorted. A sampled pose is built as an explicit camera and
 * then given matching orbit values.
 */
#include "app/records/animation_timeline.h"

#include "app/records/animation_camera_view.h"

#include <stdexcept>

bool HostAnimation::isEmpty() const {
    return cameras.empty() && instances.empty() && lights.empty() && environment.empty() && !onDemand &&
           !proxyFrames;
}

// The text must match exactly and the first match wins. The pointer goes into `cameras` and does
// not outlive a reallocation of that vector.
const HostCameraTrack* HostAnimation::findCameraTrack(const std::string& text) const {
    for (const HostCameraTrack& track : cameras)
        if (track.source == text) return &track;
    return nullptr;
}

bool AnimationTimeline::isEmpty() const {
    if (!cameraKeys.empty() || !shots.empty() || !shutter.empty() || !host.isEmpty()) return false;
    for (const auto& keys : channels)
        if (!keys.empty()) return false;
    for (const LightTrack& track : lights)
        if (track.hasKeys()) return false;
    return true;
}

std::optional<std::size_t> AnimationTimeline::findCameraKeyNear(double time, double tolerance) const {
    return anim::findKeyIndexNear(cameraKeys, time, tolerance);
}

std::size_t AnimationTimeline::setCameraKey(const CameraKey& key) {
    if (!std::isfinite(key.time)) throw std::invalid_argument("Camera key time must be finite");
    // Replacing comes before the limit check, so a full list still accepts edits. With a key at
    // 2.0, one at 2.0000005 takes its place.
    if (auto near = anim::findKeyIndexNear(cameraKeys, key.time, kKeyTimeEpsilon)) {
        cameraKeys[*near] = key;
        return *near;
    }
    if (cameraKeys.size() >= kMaxCameraKeys) throw std::length_error("Too many camera keys");
    const std::size_t at = anim::lowerKeyIndex(cameraKeys, key.time);
    cameraKeys.insert(cameraKeys.begin() + static_cast<std::ptrdiff_t>(at), key);
    return at;
}

// An existing track keeps its source unless that is empty. A later insertion into `lights` can
// invalidate the returned reference.
LightTrack& AnimationTimeline::findOrAddLightTrack(std::uint32_t id, const std::string& source) {
    auto it = std::lower_bound(lights.begin(), lights.end(), id,
                               [](const LightTrack& t, std::uint32_t v) { return t.id < v; });
    if (it != lights.end() && it->id == id) {
        if (it->source.empty()) it->source = source;
        return *it;
    }
    if (lights.size() >= kMaxLightTracks) throw std::length_error("Too many light tracks");
    LightTrack track;
    track.id = id;
    track.source = source;
    return *lights.insert(it, std::move(track));
}

CameraView CameraShot::poseAtHoldEnd() const {
    const std::size_t n = flight.size();
    if (n < 2) return view;
    // Uses the same lower limit on fps as flightPoseAt, so the rate cancels out: 4 samples at 30
    // fps give 0.1 s, which maps to position 3, the last sample.
    return flightPoseAt(static_cast<double>(n - 1) / std::max(fps, 0.001));
}

CameraView CameraShot::flightPoseAt(double seconds) const {
    CameraView pose = view;
    const std::size_t n = flight.size();
    if (n < 2) return pose;

    const double u = std::clamp(std::max(fps, 0.001) * seconds, 0.0, static_cast<double>(n - 1));
    // Capped at n - 2 so that sample j + 1 exists; at the very end h is then 1. With three samples
    // at 30 fps, 0.05 s gives u = 1.5, j = 1 and h = 0.5.
    const std::size_t j = std::min(static_cast<std::size_t>(std::floor(u)), n - 2);
    const double h = std::clamp(u - static_cast<double>(j), 0.0, 1.0);
    const ShotFlightSample& a = flight[j];
    const ShotFlightSample& b = flight[j + 1];
    auto blend = [h](float x, float y) { return x + (static_cast<double>(y) - x) * h; };

    anim::Vec3 forward;
    for (int i = 0; i < 3; ++i) {
        pose.eye[i] = static_cast<float>(blend(a.position[i], b.position[i]));
        forward[i] = blend(a.forward[i], b.forward[i]);
        pose.up[i] = static_cast<float>(blend(a.up[i], b.up[i]));
    }
    if (anim::normalize3(forward)) {
        for (int i = 0; i < 3; ++i) pose.forward[i] = static_cast<float>(forward[i]);
    } else {
        // Opposed directions can cancel out in the blend, so the earlier sample's direction stands
        // in.
        pose.forward = a.forward;
    }
    pose.fieldOfView = static_cast<float>(std::clamp(blend(a.fieldOfView, b.fieldOfView), 1.0, 170.0));
    pose.isExplicit = true;
    pose.distance = std::clamp(view.distance, 1.0f, 200.0f);
    // Comes last because it reads the eye, forward, up and distance set above.
    anim::orbitFromExplicit(pose);
    return pose;
}
