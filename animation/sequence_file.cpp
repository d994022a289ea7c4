/*
 * Samples a frame range of a timeline into self-contained frames and writes them as the JSON job
 * for the batch renderer. buildSequenceFrames validates the range, samples each frame and, when
 * motion blur is on, has buildMotionBlurSteps sample again across the shutter interval.
 * writeSequenceFile then turns the result into text without needing the timeline, throwing on
 * values it cannot store. sequenceBatchProblem checks the renderer's tighter limits separately and
 * reports a sentence instead of throwing.
 */
#include "animation/sequence_file.h"

#include "animation/animation_json.h"
#include "animation/channel_table.h"
#include "animation/sequence_frame_path.h"
#include "app/records/animation_camera_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace anim {

namespace {

// Upper bound on the frames one build may sample. It is wider than the batch limit below, so a
// sequence can build and still be refused by sequenceBatchProblem.
constexpr std::uint64_t kMaxSequenceSteps = 1000000;
constexpr std::size_t kMaxIntervalOffsets = 200;
constexpr int kMaxShutterSteps = 64;
// What the batch renderer takes: frames per sequence, shutter reach in frames, file size.
constexpr std::size_t kBatchMaxFrames = 100000;
constexpr double kBatchShutterReach = 16.0;
constexpr std::size_t kBatchFileCap = 67108864;

[[noreturn]] void nonFinite() { throw std::runtime_error("Cannot save a non-finite animation value"); }

double finite(double v) {
    if (!std::isfinite(v)) nonFinite();
    return v;
}

AnimationJson vector3(const std::array<double, 3>& v) {
    for (double c : v) finite(c);
    return makeNumberArray({v[0], v[1], v[2]});
}

AnimationJson transformsJson(const std::vector<InstanceTransform>& list) {
    AnimationJson array = AnimationJson::array();
    for (const InstanceTransform& t : list) {
        AnimationJson entry = AnimationJson::object();
        entry["instance"] = t.instance;
        entry["worldFromObject"] = writeNumberArray(t.worldFromObject.data(), 12);
        array.push_back(std::move(entry));
    }
    return array;
}

// Normalised when its length is above 0 and finite; left as it is otherwise.
std::array<double, 3> unitOrSame(const Vec3& v) {
    const double length = length3(v);
    // A camera whose target equals its position has length 0. Dividing by it would give NaN, which
    // vector3 refuses when the file is written; the negated test also catches a NaN length.
    if (!(length > 0.0) || !std::isfinite(length)) return v;
    return {v[0] / length, v[1] / length, v[2] / length};
}

}  // namespace

// Spreads offsets evenly over the shutter interval, adds the host's whole frames that fall inside
// it, then samples the timeline once per distinct offset. Offsets are in timeline frames relative
// to the frame at the given time.
MotionBlurSteps buildMotionBlurSteps(const AnimationTimeline& timeline, const MotionBlurSettings& settings,
                                     double time) {
    const double fps = timeline.fps;
    const TimelineSample atFrame = sampleTimeline(timeline, time, false);
    // Shutter time in seconds. A shutter value from the timeline wins over the exposure in the
    // settings.
    const double shutter = std::clamp(atFrame.hasShutter ? static_cast<double>(atFrame.shutter) : settings.exposure,
                                      0.00001, 1.0);
    const double centre = std::clamp(settings.intervalCenter, -1.0, 1.0);
    // Half the opening in frames: 1/48 s at 24 fps gives 0.25, so a centre of 0 opens at −0.25 and
    // closes at 0.25.
    const double half = shutter * 0.5 * fps;
    MotionBlurSteps steps;
    const double open = centre - half, close = centre + half;
    // An interval that is too short or NaN returns with no keys and open equal to close, which
    // makes frameJson leave out the motion.
    if (!(close - open > 0.000001)) return steps;
    steps.open = open;
    steps.close = close;

    // Without a given count, eight steps per frame of opening, from 2 to 64. The interval −0.25 to
    // 0.25 gives 4 steps and so 5 offsets. The small subtraction keeps a rounding error just above
    // a whole number from adding a step.
    const int n = settings.steps > 0
                      ? std::min(settings.steps, kMaxShutterSteps)
                      : static_cast<int>(std::clamp(std::ceil(8.0 * (close - open) - 0.000000001), 2.0, 64.0));
    std::vector<double> offsets;
    offsets.reserve(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) offsets.push_back(open + (close - open) * i / n);
    const HostAnimation& host = timeline.host;
    if (!host.isEmpty()) {
        const double hostFps = host.fps;
        const double end = (close / fps + time) * hostFps;
        // Visits the whole host frames strictly between open and close. With the timeline at 24
        // fps, the host at 30 and the frame at 1/24 s, the interval −0.25 to 0.25 spans host
        // frames 0.9375 to 1.5625, so only frame 1 is added, at offset (1/30 − 1/24) × 24 = −0.2.
        for (double k = std::floor((open / fps + time) * hostFps) + 1.0; k < end; k += 1.0) {
            // A high host rate could otherwise add a very large number of samples. The evenly
            // spaced offsets are already in the list, so the cap drops only host frames.
            if (offsets.size() >= kMaxIntervalOffsets) break;
            offsets.push_back((k / hostFps - time) * fps);
        }
    }
    std::sort(offsets.begin(), offsets.end());

    for (double o : offsets) {
        // A host frame can coincide with an even offset. The list is sorted, so comparing with the
        // last kept key is enough to leave the keys strictly ascending.
        if (!steps.keys.empty() && o - steps.keys.back().t < 0.0000001) continue;
        const double at = time + o / fps;
        TimelineSample s = sampleTimeline(timeline, at, true);
        MotionKey key;
        key.t = o;
        if (s.hasCamera) {
            const CameraFrame frame = cameraKeyToView(s.camera);
            key.hasView = true;
            key.eye = frame.position;
            key.forward = unitOrSame({frame.target[0] - frame.position[0], frame.target[1] - frame.position[1],
                                      frame.target[2] - frame.position[2]});
            key.up = unitOrSame(frame.up);
            key.fieldOfView = s.camera.fieldOfView;
        }
        // NaN marks the host time as absent; motionJson then writes no hostTime for the key.
        key.hostTime = host.onDemand ? at * host.fps : std::numeric_limits<double>::quiet_NaN();
        key.transforms = std::move(s.instances);
        // Stable, so entries that share an instance id keep the order the sampler gave them.
        std::stable_sort(key.transforms.begin(), key.transforms.end(),
                         [](const InstanceTransform& a, const InstanceTransform& b) { return a.instance < b.instance; });
        steps.keys.push_back(std::move(key));
    }
    return steps;
}

// Resolves the range, rejects bad ones before reserving memory, then samples frame by frame. The
// frames come out in ascending order.
AnimationSequence buildSequenceFrames(const AnimationTimeline& timeline, const SequenceRequest& request) {
    AnimationSequence seq;
    seq.project = request.project;
    seq.output = request.output;
    seq.fps = timeline.fps;
    // Each end of the range falls back to the timeline's own on its own, so a request may give
    // just one.
    seq.first = request.first.value_or(timeline.startFrame);
    seq.last = request.last.value_or(timeline.endFrame);
    seq.step = request.step;
    seq.width = request.width;
    seq.height = request.height;
    seq.samples = request.samples;
    seq.timeLimit = request.timeLimit;
    // The span in unsigned arithmetic, so the widest range cannot overflow.
    if (seq.step < 1 || seq.last < seq.first ||
        (static_cast<std::uint64_t>(seq.last) - static_cast<std::uint64_t>(seq.first)) /
                static_cast<std::uint64_t>(seq.step) >=
            kMaxSequenceSteps)
        throw std::invalid_argument("Invalid sequence frame range");
    const std::uint64_t step = static_cast<std::uint64_t>(seq.step);
    // Both ends count: 0 to 10 in steps of 3 gives 10 / 3 + 1 = 4 frames, 0, 3, 6 and 9. The last
    // frame is rendered only when the step lands on it.
    const std::uint64_t count = (static_cast<std::uint64_t>(seq.last) - static_cast<std::uint64_t>(seq.first)) / step + 1;
    seq.frames.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t k = 0; k < count; ++k) {
        // Added as unsigned numbers, which wrap, and converted back: a first frame of −5 with step
        // 3 still gives −2 next.
        const auto f = static_cast<std::int64_t>(static_cast<std::uint64_t>(seq.first) + k * step);
        // Worked out from the frame number each time rather than summed, so rounding errors do not
        // build up along the range.
        const double t = static_cast<double>(f) / seq.fps;
        TimelineSample s = sampleTimeline(timeline, t, false);
        SequenceFrame frame;
        frame.frame = f;
        frame.time = t;
        if (!request.output.empty()) frame.output = sequenceFramePath(request.output, f);
        frame.hasCamera = s.hasCamera;
        frame.camera = s.camera;
        frame.lighting = s.values;
        // All channel values are copied above, but only the host's channels may be marked, and
        // lightingJson writes only marked ones.
        for (std::size_t c = 0; c < kHostChannelCount; ++c) frame.lightingMask[c] = s.setMask[c];
        frame.lights = std::move(s.lights);
        frame.transforms = std::move(s.instances);
        frame.liveLights = std::move(s.hostLights);
        // 0 stands for no focus distance and is left out by frameJson.
        frame.focusDistance = s.cameraFromHost ? s.hostFocusDistance : 0.0f;
        if (request.motionBlur.enabled) frame.motion = buildMotionBlurSteps(timeline, request.motionBlur, t);
        seq.frames.push_back(std::move(frame));
    }
    seq.motionBlur = request.motionBlur;
    return seq;
}

namespace {

AnimationJson lightingJson(const SequenceFrame& frame) {
    AnimationJson object = AnimationJson::object();
    const auto& table = channelTable();
    for (std::size_t c = 0; c < kHostChannelCount; ++c) {
        if (!frame.lightingMask[c]) continue;
        const KeyRow& row = table[c];
        const double v = frame.lighting[c];
        // The tolerance admits a value that sits a rounding error past its bound; anything further
        // out stops the whole file and names the channel.
        if (!std::isfinite(v) || v < row.minimum - kBoundTolerance || v > row.maximum + kBoundTolerance)
            throw std::runtime_error("Invalid lighting value for " + std::string(row.name));
        object[std::string(row.name)] = v;
    }
    return object;
}

AnimationJson timelineLightsJson(const std::vector<TimelineLightValue>& lights) {
    AnimationJson array = AnimationJson::array();
    for (const TimelineLightValue& l : lights) {
        AnimationJson entry = AnimationJson::object();
        entry["id"] = l.id;
        if (!l.source.empty()) entry["source"] = l.source;
        // Optional members are written only when set, so a light switched off on purpose differs
        // from one whose state is not overridden.
        if (l.hasMultiplier) entry["multiplier"] = finiteNumberValue(l.multiplier);
        if (l.hasEnabled) entry["enabled"] = l.enabled;
        array.push_back(std::move(entry));
    }
    return array;
}

AnimationJson motionJson(const MotionBlurSteps& m) {
    AnimationJson object = AnimationJson::object();
    object["open"] = finiteNumberValue(m.open);
    object["close"] = finiteNumberValue(m.close);
    AnimationJson keys = AnimationJson::array();
    for (const MotionKey& k : m.keys) {
        AnimationJson key = AnimationJson::object();
        key["t"] = finiteNumberValue(k.t);
        if (k.hasView) {
            AnimationJson view = AnimationJson::object();
            view["eye"] = vector3(k.eye);
            view["forward"] = vector3(k.forward);
            view["up"] = vector3(k.up);
            view["fieldOfView"] = finiteNumberValue(k.fieldOfView);
            key["view"] = std::move(view);
        }
        if (std::isfinite(k.hostTime)) key["hostTime"] = k.hostTime;
        if (!k.transforms.empty()) key["transforms"] = transformsJson(k.transforms);
        keys.push_back(std::move(key));
    }
    object["keys"] = std::move(keys);
    // buildMotionBlurSteps leaves this list empty, so the member appears only if the list has been
    // filled after the build.
    if (!m.hostFrames.empty()) {
        AnimationJson frames = AnimationJson::array();
        for (const HostFrameFile& h : m.hostFrames)
            frames.push_back(AnimationJson{{"frame", finiteNumberValue(h.frame)}, {"file", h.file}});
        object["hostFrames"] = std::move(frames);
    }
    return object;
}

// Writes optional parts only when they hold something, which keeps long sequences small. The frame
// number, time and lighting are always present, lighting as an empty object when no channel is
// marked.
AnimationJson frameJson(const SequenceFrame& f) {
    AnimationJson object = AnimationJson::object();
    object["frame"] = f.frame;
    object["time"] = finiteNumberValue(f.time);
    if (!f.output.empty()) object["output"] = f.output;
    if (f.hasCamera) {
        object["camera"] = writeCameraView(f.camera);
        object["fieldOfView"] = finiteNumberValue(f.camera.fieldOfView);
    }
    object["lighting"] = lightingJson(f);
    if (!f.lights.empty()) object["lights"] = timelineLightsJson(f.lights);
    if (!f.transforms.empty()) object["transforms"] = transformsJson(f.transforms);
    if (!f.liveLights.empty()) {
        AnimationJson array = AnimationJson::array();
        for (const HostLightValue& l : f.liveLights) {
            AnimationJson entry = AnimationJson::object();
            entry["id"] = l.id;
            // Merges the sample's members into the entry, so they sit beside the id rather than in
            // a nested object.
            entry.update(writeHostLightValueJson(l.sample));
            array.push_back(std::move(entry));
        }
        object["liveLights"] = std::move(array);
    }
    if (f.focusDistance > 0.0f) object["focusDistance"] = finiteNumberValue(f.focusDistance);
    // Motion needs at least two keys and a real interval. sequenceBatchProblem uses the same
    // condition to choose which frames to check, so the two must change together.
    if (f.motion.keys.size() >= 2 && f.motion.close > f.motion.open) object["motion"] = motionJson(f.motion);
    return object;
}

}  // namespace

std::string writeSequenceFile(const AnimationSequence& seq) {
    AnimationJson root = AnimationJson::object();
    root["format"] = "K4PentraxSequence";
    root["version"] = 1;
    if (!seq.project.empty()) root["project"] = seq.project;
    if (!seq.output.empty()) root["output"] = seq.output;
    root["fps"] = finiteNumberValue(seq.fps);
    root["first"] = seq.first;
    root["last"] = seq.last;
    root["step"] = seq.step;
    // The size is written only as a pair; a width without a height is left out.
    if (seq.width > 0 && seq.height > 0) {
        root["width"] = seq.width;
        root["height"] = seq.height;
    }
    root["samples"] = seq.samples;
    if (seq.timeLimit > 0.0) root["timeLimit"] = finiteNumberValue(seq.timeLimit);
    root["frameCount"] = seq.frames.size();
    if (seq.motionBlur.enabled) {
        root["motionBlur"] = AnimationJson{{"exposure", finiteNumberValue(seq.motionBlur.exposure)},
                                           {"intervalCenter", finiteNumberValue(seq.motionBlur.intervalCenter)},
                                           {"steps", seq.motionBlur.steps}};
    }
    AnimationJson frames = AnimationJson::array();
    for (const SequenceFrame& f : seq.frames) frames.push_back(frameJson(f));
    root["frames"] = std::move(frames);
    return root.dump();
}

// Takes a bare count, so a range can be refused before its frames are sampled.
std::string sequenceFrameCountProblem(std::uint64_t frames) {
    return frames == 0 || frames > kBatchMaxFrames ? "Sequence needs 1..100000 frames" : "";
}

// Reports the first problem found, in the order count, shutter, size. With textBytes left at 0 the
// size test passes, so checking the size needs a second call with the written text's length.
std::string sequenceBatchProblem(const AnimationSequence& seq, std::size_t textBytes) {
    if (std::string problem = sequenceFrameCountProblem(seq.frames.size()); !problem.empty()) return problem;
    for (const SequenceFrame& f : seq.frames) {
        const MotionBlurSteps& m = f.motion;
        if (m.keys.size() < 2 || !(m.close > m.open)) continue;
        // The shutter is at most 1 s, so the frame rate decides: centred on 0, a 1 s shutter
        // reaches 12 frames at 24 fps and passes, but 30 frames at 60 fps and is refused.
        if (!(std::fabs(m.open) <= kBatchShutterReach) || !(std::fabs(m.close) <= kBatchShutterReach))
            return "Invalid motion blur shutter interval";
    }
    if (textBytes > kBatchFileCap) return "Sequence file exceeds 64 MiB";
    return {};
}

}  // namespace anim
