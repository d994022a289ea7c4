// The host camera that drives playback of a host animation: the one the host reported, or
// the track of the saved camera the user activated; and the hint when playback has no
// camera motion although a host camera moves.
#include "app/process/log_stream.h"
#include "ui/timeline/animation_panel.h"  // circle: the panel runs these on its one state, which they read and write

#include <cstdlib>
#include <cstring>

namespace timeline {
namespace {

bool moves(const HostCameraTrack& track) {
    if (track.samples.size() < 2) return false;
    const HostCameraSample& first = track.samples.front();
    for (const HostCameraSample& s : track.samples)
        if (!(s.eye == first.eye) || !(s.forward == first.forward) || !(s.fieldOfView == first.fieldOfView))
            return true;
    return false;
}

std::string orNone(const std::string& text) { return text.empty() ? "none" : text; }

}  // namespace

bool cardChoiceEnabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("HALCYTE_PLAYBACK_CAMERA_CHOICE");
        return !(v && std::strlen(v) <= 7 && v[0] == '0');
    }();
    return enabled;
}

void setAnimationCardChoice(const std::string& source, bool isHomeCard) {
    if (!cardChoiceEnabled()) return;
    AnimationPanelState& s = animationPanelState();
    if (isHomeCard)
        s.cardChoice.reset();
    else
        s.cardChoice = source;
    chooseAnimationCamera(false);
}

void chooseAnimationCamera(bool force) {
    AnimationPanelState& s = animationPanelState();
    HostAnimation& host = s.timeline.host;
    std::string chosen = s.hostCameraName;
    if (s.cardChoice && cardChoiceEnabled()) chosen = host.findCameraTrack(*s.cardChoice) ? *s.cardChoice : "";
    const bool changed = chosen != host.activeCamera;
    if (!changed && !force) return;
    if (changed) {
        host.activeCamera = chosen;
        s.cameraAppliedByTimeline = false;
    }
    log_stream::Line("ANIMATION CAMERA")
        .text("source", orNone(chosen))
        .text("host", orNone(s.hostCameraName))
        .field("chosen", s.cardChoice ? "1" : "0")
        .write();
}

void warnPlayingWithoutCameraMotion() {
    AnimationPanelState& s = animationPanelState();
    const AnimationTimeline& t = s.timeline;
    if (t.hasCameraPath()) return;
    if (!t.host.activeCamera.empty() && t.host.findCameraTrack(t.host.activeCamera)) return;
    for (const HostCameraTrack& track : t.host.cameras) {
        if (!moves(track)) continue;
        if (animationPanelHost().setStatus)
            animationPanelHost().setStatus("Playing without camera motion: choose \"" + track.name +
                                           "\" in Cameras to play its animation.");
        log_stream::Line("ANIMATION CAMERA none").text("moving", track.source).write();
        return;
    }
}

}  // namespace timeline
