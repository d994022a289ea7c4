#pragma once
// Applying the panel timeline to the studio: at every time the editor reports, the sample
// of that time moves the live camera, the sun date, the lighting words, the shutter time,
// the cloud time and the light mix rows, and leaves instance transforms and light edits for
// the session loop to take. Playback stops when something else moved the camera between
// two ticks. UI thread only.

#include "animation/timeline_sampling.h"
#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "app/records/viewer_light.h"
#include "renderer/live_scene_edits.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace timeline {

// The lighting word of each animation channel 0..67 (68 and 69 are the studio's sun date).
inline constexpr std::array<int, 68> kChannelWords = {
    3,   4,   5,   6,   1,   2,   9,   7,   16,  17,  18,  19,  20,  28,  29,  30,  32,  33,  34,  14,  0,   8,   21,
    22,  23,  24,  25,  26,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  10,  49,  48,  52,  53,  79,  82,
    87,  88,  91,  92,  109, 113, 114, 115, 116, 117, 110, 111, 112, 126, 128, 96,  99,  141, 142, 181, 182, 171};
inline constexpr std::size_t kSunDayChannel = 68, kSunHourChannel = 69;

struct PendingAnimationUpdates {
    std::vector<anim::InstanceTransform> transforms;
    std::vector<LiveLightEdit> lights;
    bool taken = false;
};

void applyTimelineAt(double seconds);
void takePendingAnimationUpdates(PendingAnimationUpdates& out);
void takeAnimationTime(std::optional<double>& out);
void syncTimelineSunLocation();
// Forgets what was handed on for instances a live edit moved, so the timeline's next value
// for them is handed on again.
void forgetAppliedTransforms(const std::vector<std::uint32_t>& instances);

void applyChannelValuesToLighting(const TimelineSample& sample, LightingSettings& lighting);
anim::ChannelValues channelValuesFromLighting(const LightingSettings& lighting);
void mergeLightValuesIntoRows(const TimelineSample& sample, std::vector<LightOverride>& rows);
LiveLightEdit liveLightEditFromSample(std::uint32_t lightId, const HostLightSample& sample);
bool sameCameraPose(const CameraView& a, const CameraView& b);
CameraView cameraViewOf(const CameraState& camera, float fieldOfView);

}  // namespace timeline
