#pragma once
// A frame range of a timeline as a sequence job for the batch renderer: each frame sampled
// into what the renderer needs without the timeline (camera, lighting values, light
// overrides, instance transforms, host lights, focus distance, motion-blur keys, output
// name), and the JSON text of the job file.

#include "animation/timeline_sampling.h"
#include "app/records/animation_timeline.h"
#include "app/records/studio_project.h"

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace anim {

struct SequenceRequest {
    std::string project;  // the project file the batch renderer loads; may be empty
    std::string output;   // the frame images' output pattern; may be empty
    std::uint32_t width = 0, height = 0;  // 0: not given
    std::uint32_t samples = 512;
    double timeLimit = 0.0;  // seconds per frame; 0 or less: none
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
    std::int64_t step = 1;
    MotionBlurSettings motionBlur;
};

struct HostFrameFile {
    double frame = 0.0;
    std::string file;
};

struct MotionKey {
    double t = 0.0;  // frames relative to the frame
    bool hasView = false;
    std::array<double, 3> eye{0.0, 0.0, 0.0};
    std::array<double, 3> forward{0.0, 1.0, 0.0};
    std::array<double, 3> up{0.0, 0.0, 1.0};
    double fieldOfView = 45.0;
    double hostTime = 0.0;  // host frame number; NaN unless the host animation is on demand
    std::vector<InstanceTransform> transforms;  // sorted by instance id
};

struct MotionBlurSteps {
    double open = 0.0, close = 0.0;  // frames relative to the frame
    std::vector<MotionKey> keys;     // sorted by offset
    std::vector<HostFrameFile> hostFrames;
};

struct SequenceFrame {
    std::int64_t frame = 0;
    double time = 0.0;  // seconds
    std::string output;
    bool hasCamera = false;
    CameraView camera;
    ChannelValues lighting = defaultChannelValues();
    std::bitset<128> lightingMask;  // channels 0 … 67 only
    std::vector<TimelineLightValue> lights;
    std::vector<InstanceTransform> transforms;
    std::vector<HostLightValue> liveLights;
    float focusDistance = 0.0f;
    MotionBlurSteps motion;
};

struct AnimationSequence {
    std::string project;
    std::string output;
    double fps = 30.0;
    std::int64_t first = 0, last = 0, step = 1;
    std::uint32_t width = 0, height = 0, samples = 512;
    double timeLimit = 0.0;
    MotionBlurSettings motionBlur;
    std::vector<SequenceFrame> frames;
};

// Samples every frame of the range. Throws std::invalid_argument "Invalid sequence frame range"
// for a step below 1, a last frame before the first, or 1,000,000 steps or more.
AnimationSequence buildSequenceFrames(const AnimationTimeline& timeline, const SequenceRequest& request);

// The shutter interval of the frame at `seconds` and the keys inside it; empty for no interval.
MotionBlurSteps buildMotionBlurSteps(const AnimationTimeline& timeline, const MotionBlurSettings& settings,
                                     double seconds);

// The job document as UTF-8 JSON text. Throws std::runtime_error "Cannot save a non-finite
// animation value" or "Invalid lighting value for <channel>".
std::string writeSequenceFile(const AnimationSequence& sequence);

// The reader's own sentence for a sequence the batch renderer would refuse ("Sequence needs
// 1..100000 frames", "Invalid motion blur shutter interval"), or empty. `textBytes` is the
// written text's size when known ("Sequence file exceeds 64 MiB").
std::string sequenceBatchProblem(const AnimationSequence& sequence, std::size_t textBytes = 0);
// The same reader's sentence for a frame count alone, or empty.
std::string sequenceFrameCountProblem(std::uint64_t frames);

}  // namespace anim
