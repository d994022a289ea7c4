/*
 * Takes the animation, lighting and camera that the host sends over Live Link into the panel's one
 * state, and settles whether the host's value or the timeline's key wins. Animation parts are
 * merged by receiveLiveAnimationPart until one is whole; onHostAnimationReceived then stores it
 * before jumping to the message's time, because the jump divides by the stored host rate. Lighting
 * and camera values take a second path: what the timeline keys is held in livePrecedence until
 * releaseHeldHostValues writes it to the live records. The row masks are computed from that same
 * state, so they are refreshed after it changes.
 */
#include "ui/timeline/host_animation.h"

#include "animation/host_animation_format.h"
#include "animation/host_animation_model.h"
#include "app/process/log_stream.h"
#include "renderer/core/instance_transform.h"
#include "scene/instance_transform_rule.h"
#include "storage/project_json.h"
#include "ui/timeline/animation_panel.h"  // circle: these run on the panel's one state
#include "ui/timeline/timeline_apply.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdio>

namespace timeline {
namespace {

// The timeline animates something of its own: camera keys, channel keys or light keys
// (shots and shutter keys do not count).
bool hasOwnKeys(const AnimationTimeline& t) {
    if (!t.cameraKeys.empty()) return true;
    // A channel's key list can be empty, so it is the keys that count here, not the presence of a
    // list; the light tracks below are judged the same way.
    for (const std::vector<ChannelKey>& keys : t.channels)
        if (!keys.empty()) return true;
    return std::any_of(t.lights.begin(), t.lights.end(), [](const LightTrack& l) { return l.hasKeys(); });
}

// Without own keys the timeline simply adopts the host's rate and range. With own keys it keeps
// its rate, since its keys are placed by it, and only widens its range to cover the host's: at 30
// fps against a 24 fps host, host frames 1 to 48 scale by 1.25 to 1.25 and 60, so the range must
// reach from 1 to 60.
void takeFrameRange(AnimationTimeline& t, const HostAnimation& host) {
    if (!hasOwnKeys(t)) {
        t.fps = host.fps;
        t.startFrame = host.start;
        t.endFrame = host.end;
        return;
    }
    const double scale = t.fps / host.fps;
    // The start rounds down and the end up so that no part of the host range is cut off. The 1e-9
    // absorbs rounding noise: a product a hair above 60 would otherwise become 61.
    t.startFrame = std::min(t.startFrame, static_cast<std::int64_t>(std::floor(host.start * scale + 1e-9)));
    t.endFrame = std::max(t.endFrame, static_cast<std::int64_t>(std::ceil(host.end * scale - 1e-9)));
}

void setStatus(const std::string& text) {
    if (animationPanelHost().setStatus) animationPanelHost().setStatus(text);
}

void announce(const HostAnimation& host) {
    const std::string source = host.source.empty() ? "host" : host.source;
    char counts[160];
    std::snprintf(counts, sizeof counts, "%lld\u2013%lld @ %g fps (%zu objects, %zu cameras, %zu lights)",
                  static_cast<long long>(host.start), static_cast<long long>(host.end), host.fps,
                  host.instances.size(), host.cameras.size(), host.lights.size());
    setStatus("Live Link: " + source + " animation " + counts);
    log_stream::Line("LIVE ANIMATION")
        .text("source", host.source)
        .field("fps", host.fps)
        .raw(" range=" + std::to_string(host.start) + ".." + std::to_string(host.end))
        .field("instances", host.instances.size())
        .field("cameras", host.cameras.size())
        .field("lights", host.lights.size())
        .field("channels", host.environment.size())
        .field("on_demand", host.onDemand ? 1 : 0)
        .field("proxy_frames", host.proxyFrames ? 1 : 0)
        .write();
}

// Replaces the host animation in the panel timeline. Playback stops first, so that it does not run
// on while the tracks and the range change under it.
void takeAnimation(AnimationPanelState& s, const HostAnimation& host) {
    if (s.editor) s.editor->stopPlayback();
    // This must compare before the next lines overwrite hostCameraName. The user's card choice is
    // dropped only when the host changes its active camera between two animations; the first
    // animation has nothing to compare with and leaves the choice alone.
    if (s.hostAnimationSeen && host.activeCamera != s.hostCameraName && s.cardChoice) {
        log_stream::writeLine("ANIMATION CAMERA host switched: card choice dropped");
        s.cardChoice.reset();
    }
    s.hostCameraName = host.activeCamera;
    s.hostAnimationSeen = true;
    s.timeline.host = host;
    chooseAnimationCamera(true);
    takeFrameRange(s.timeline, host);
    s.appliedTransforms.clear();
    s.cameraAppliedByTimeline = false;
    if (s.editor) {
        s.editor->timelineReloaded();
        s.editor->repaint();
        refreshTimelineRowMasks();
    }
    if (!isAnimationBarVisible())
        setStatus("Animation received from the host: View > Animation timeline shows the timeline.");
    announce(host);
}

void jumpToHostTime(AnimationPanelState& s, double frame) {
    const HostAnimation& host = s.timeline.host;
    // An animation with no tracks, no environment and no on-demand or proxy frames does not set
    // the rate, so the frame is then read at the timeline's own fps. Frame 48 is second 2 at a
    // host rate of 24, but 1.6 at a timeline rate of 30.
    const bool hostRate = !host.cameras.empty() || !host.instances.empty() || !host.lights.empty() ||
                          !host.environment.empty() || host.onDemand || host.proxyFrames;
    const double seconds = frame / (hostRate ? host.fps : s.timeline.fps);
    if (s.editor) {
        s.editor->stopPlayback();
        s.editor->setTime(seconds, true);
    } else {
        applyTimelineAt(seconds);
    }
    log_stream::Line("LIVE ANIMATION TIME").field("frame", frame).field("seconds", seconds).write();
}

// Clears the host-time flag however the operation ends.
struct HostTimeSync {
    // Do not nest two of these on one state: the inner destructor clears the flag while the outer
    // one is still in scope.
    explicit HostTimeSync(AnimationPanelState& s) : state(s) { state.hostTimeSync = true; }
    ~HostTimeSync() { state.hostTimeSync = false; }
    AnimationPanelState& state;
};

}  // namespace

ReceivedHostAnimation receiveLiveAnimationPart(const std::string& message, HostTimeRequest& time) {
    const nlohmann::json object = nlohmann::json::parse(message);
    // Resetting after the parse keeps a time from an earlier message from being taken for this
    // one. A message that does not parse throws before this and leaves the caller's value as it
    // was.
    time = {};
    if (const auto found = object.find("time"); found != object.end()) {
        time.frame = found->at("frame").get<double>();
        time.present = true;
    }
    ReceivedHostAnimation received;
    const auto animation = object.find("animation");
    if (animation == object.end()) return received;
    // The replace handler matters: with the default one, dump throws on a string that holds
    // invalid UTF-8, and the whole part would be lost for one bad name.
    HostAnimationPart part = parseHostAnimationJson(animation->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    log_stream::writeLine("LIVE ANIMATION PART " + std::to_string(part.part + 1) + "/" + std::to_string(part.parts));
    // The parts gathered so far live in the panel state between calls. Until the last one is
    // merged there is no value here and the result stays incomplete.
    if (std::optional<HostAnimation> whole =
            mergeHostAnimationParts(animationPanelState().hostAnimationAssembly, std::move(part))) {
        received.host = std::move(*whole);
        received.complete = true;
    }
    return received;
}

void validateInstanceTransforms(const HostAnimation& host, const LiveAnimationApply& apply) {
    // Every sample of every track is checked before the first apply, so a fault in the last track
    // still leaves the renderer untouched.
    for (const HostInstanceTrack& track : host.instances)
        for (const HostInstanceSample& m : track.samples)
            if (const char* fault = instanceTransformFault(m.data())) throw InstanceTransformError(fault);
    std::vector<anim::InstanceTransform> firsts;
    for (const HostInstanceTrack& track : host.instances)
        if (!track.samples.empty()) firsts.push_back({track.instance, track.samples.front()});
    std::vector<LiveLightEdit> first, last;
    for (const HostLightTrack& track : host.lights) {
        if (track.samples.empty()) continue;
        first.push_back(liveLightEditFromSample(track.id, track.samples.front()));
        last.push_back(liveLightEditFromSample(track.id, track.samples.back()));
    }
    apply(firsts, first);
    // The second call passes no instances and carries the light end samples alone. It depends on
    // there being light tracks, not samples, so the callback must accept two empty lists.
    if (!host.lights.empty()) apply({}, last);
}

void onHostAnimationReceived(const ReceivedHostAnimation& received, const HostTimeRequest& time) {
    AnimationPanelState& s = animationPanelState();
    // Holds the host-time flag over both steps below, and clears it also when one of them throws.
    const HostTimeSync sync(s);
    if (received.complete) {
        takeAnimation(s, received.host);
        // Without a host time nothing else would sample the new tracks, so the editor's current
        // time is applied again; with one, the jump below does it.
        if (!time.present && s.editor) applyTimelineAt(s.editor->currentTime);
    }
    if (time.present) jumpToHostTime(s, time.frame);
}

std::string applyLivePrecedence(const std::string& hostLighting) {
    AnimationPanelState& s = animationPanelState();
    const std::string applied = parseHostLighting(s.timeline, hostLighting, s.livePrecedence);
    refreshTimelineRowMasks();
    // The held rows are a bit mask in two words, so the count is the sum of both.
    const int held = std::popcount(s.livePrecedence.heldByTimeline[0]) + std::popcount(s.livePrecedence.heldByTimeline[1]);
    if (held > 0) log_stream::Line("LIVE PRECEDENCE").field("held", held).raw(" applied=" + applied).write();
    return applied;
}

bool applyLiveCameraPrecedence(const CameraState& camera, float fieldOfView) {
    AnimationPanelState& s = animationPanelState();
    const bool apply = holdLiveHostCamera(s.timeline, cameraViewOf(camera, fieldOfView), s.livePrecedence);
    refreshTimelineRowMasks();
    if (!apply) log_stream::writeLine("LIVE PRECEDENCE camera held (K4 camera keys)");
    return apply;
}

void releaseHeldHostValues() {
    AnimationPanelState& s = animationPanelState();
    const AnimationPanelHost& host = animationPanelHost();
    LightingSettings* lighting = host.liveLighting ? host.liveLighting() : nullptr;
    const std::string released = releaseHeldHostLighting(s.timeline, s.livePrecedence);
    // An empty JSON object means that nothing was released, so the live lighting and its labels
    // are left alone.
    if (released != "{}" && lighting) {
        storage::readLightingJson(released, *lighting);
        if (host.refreshAllLabels) host.refreshAllLabels();
    }
    CameraState* camera = host.liveCamera ? host.liveCamera() : nullptr;
    if (std::optional<CameraView> view = takeHeldHostCamera(s.timeline, s.livePrecedence); view && camera) {
        camera->azimuth = view->azimuth;
        camera->elevation = view->elevation;
        camera->distance = view->distance;
        camera->focus = {view->focus[0], view->focus[1], view->focus[2]};
        camera->roll = view->roll;
        camera->eye = {view->eye[0], view->eye[1], view->eye[2]};
        camera->forward = {view->forward[0], view->forward[1], view->forward[2]};
        camera->up = {view->up[0], view->up[1], view->up[2]};
        camera->explicitView = false;
        // The field of view lives in the lighting record, not in the camera. It is written after
        // the released lighting was read in, so the camera's value is the one that stays.
        if (lighting) (*lighting)[10] = view->fieldOfView;
        if (host.stopOrbit) host.stopOrbit();
        if (host.refreshFrameOverlayFov) host.refreshFrameOverlayFov();
    }
    refreshTimelineRowMasks();
}

void refreshTimelineRowMasks() {
    AnimationPanelState& s = animationPanelState();
    if (s.editor) s.editor->setRowMasks(animatedTimelineRows(s.timeline, s.livePrecedence), hostDrivenTimelineRows(s.timeline));
}

}  // namespace timeline
