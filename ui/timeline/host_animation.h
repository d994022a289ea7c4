#pragma once
// Host animation received over Live Link, and the timeline's keys winning over the live
// values the host keeps sending: the studio loop hands each animation message, host
// lighting delta and host camera here. Everything works on the one animation panel state.
// UI thread only.

#include "animation/timeline_sampling.h"
#include "app/records/camera_records.h"
#include "app/records/host_animation.h"
#include "renderer/live_scene_edits.h"

#include <functional>
#include <string>
#include <vector>

namespace timeline {

struct ReceivedHostAnimation {
    HostAnimation host;
    bool complete = false;  // every transfer part of one animation has arrived
};

struct HostTimeRequest {
    double frame = 0.0;  // in host frames
    bool present = false;
};

// Parses one Live Link animation message: its "time" (out), and its "animation" part,
// merged with the parts received before. Parse errors propagate.
ReceivedHostAnimation receiveLiveAnimationPart(const std::string& message, HostTimeRequest& time);

// Hands the renderer the instances' first transforms and the lights' first samples, then
// the lights' last samples (what playback will move them between).
using LiveAnimationApply =
    std::function<void(const std::vector<anim::InstanceTransform>&, const std::vector<LiveLightEdit>&)>;
// Throws InstanceTransformError with the broken rule's sentence before applying anything.
void validateInstanceTransforms(const HostAnimation& host, const LiveAnimationApply& apply);

// Puts a complete animation into the panel timeline (its frame range, the status line) and
// jumps to the message's host time.
void onHostAnimationReceived(const ReceivedHostAnimation& received, const HostTimeRequest& time);

// The host lighting delta minus the values the timeline keys (held back until released).
std::string applyLivePrecedence(const std::string& hostLighting);
// False while the timeline holds the camera (camera keys or shots): the host camera waits.
bool applyLiveCameraPrecedence(const CameraState& camera, float fieldOfView);
// After a timeline edit: applies the held host values the timeline no longer animates.
void releaseHeldHostValues();
// The editor's row marks for own keys over host values and for host-driven rows.
void refreshTimelineRowMasks();

}  // namespace timeline
