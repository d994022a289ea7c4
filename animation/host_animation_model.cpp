/*
 * Samples host animation tracks at playback frames, puts split transfers back together, and works
 * out which timeline rows the host drives or the timeline's own animation takes over. For
 * sampling, a frame is first folded into the animation's range by the out-of-range mode, then
 * turned into two neighbouring sample indexes and a fraction, and finally blended in a way that
 * suits the kind of track. Assembly gathers parts in a state object owned by the caller and hands
 * out the animation once the last part is in, sorted and checked for duplicates.
 */
#include "animation/host_animation_model.h"

#include "animation/key_tracks.h"
#include "animation/transform_interpolation.h"
#include "platform/os/utf8_text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Equal ends return exactly a, so a still value picks up no rounding. Otherwise the work is done
// in double: from 2 to 6 at u = 0.25 gives 3.
float blend(float a, float b, double u) {
    if (a == b) return a;
    return static_cast<float>(a + (static_cast<double>(b) - a) * u);
}

// Before and after are resolved separately, so a track can loop ahead of the range and follow the
// animation's mode behind it.
OutOfRangeMode sideMode(OutOfRangeMode track, OutOfRangeMode animation) {
    return track == OutOfRangeMode::inherit ? animation : track;
}

// The sample index pair and fraction of a track at a playback frame.
struct TrackPosition {
    std::size_t a = 0;
    std::size_t b = 0;
    double u = 0.0;
};

// Gives nothing for a track without samples. For a track starting at frame 10 with three samples,
// frame 11.25 gives a = 1, b = 2, u = 0.25, while frame 40 gives index 2.
template <typename Track>
std::optional<TrackPosition> trackPosition(const HostAnimation& host, const Track& track, double frame) {
    const std::size_t n = track.samples.size();
    if (n == 0) return std::nullopt;
    const HostTrackFrame at = hostTrackFrame(host, frame, track.outOfRange);
    const std::int64_t k = at.frame - track.start;
    auto index = [n](std::int64_t v) {
        // The clamp holds the first sample before the track starts and the last one after it ends.
        // Trimming repeated tails relies on this.
        return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(n) - 1));
    };
    TrackPosition p;
    p.a = index(k);
    // On a whole frame b stays equal to a, so the next sample is not consulted.
    p.b = at.fraction != 0.0 ? index(k + 1) : p.a;
    p.u = at.fraction;
    return p;
}

void throwDuplicate(const char* kind) {
    throw std::runtime_error(std::string("Duplicate host animation ") + kind + " track");
}

template <typename Track, typename Less, typename Equal>
void sortUnique(std::vector<Track>& tracks, Less less, Equal equal, const char* kind) {
    // Sorting places equal keys next to each other, so comparing neighbours is enough to find
    // duplicates. A duplicate throws after the tracks have already been reordered.
    std::stable_sort(tracks.begin(), tracks.end(), less);
    for (std::size_t i = 1; i < tracks.size(); ++i)
        if (equal(tracks[i - 1], tracks[i])) throwDuplicate(kind);
}

template <typename Tracks>
std::size_t samplesIn(const Tracks& tracks) {
    std::size_t total = 0;
    for (const auto& track : tracks) total += track.samples.size();
    return total;
}

}  // namespace

// Counts stored numbers rather than samples, weighting each kind by its size, so one budget can
// cover cameras, matrices, lights and channels alike.
std::size_t hostAnimationSampleValues(const HostAnimation& host) {
    return samplesIn(host.cameras) * kHostCameraSampleValues + samplesIn(host.instances) * kHostInstanceSampleValues +
           samplesIn(host.lights) * kHostLightSampleValues + samplesIn(host.environment) * kHostChannelSampleValues;
}

double timeToFrame(const HostAnimation& host, double seconds) {
    const double f = seconds * host.fps;
    const double whole = std::round(f);
    // Snaps to a whole frame within a millionth. A product of 2.9999999 becomes 3; left alone it
    // would floor to frame 2 with a fraction near 1 and be blended instead of giving the stored
    // sample.
    return std::fabs(f - whole) <= 0.000001 ? whole : f;
}

// Folds f into the range for loop and pingpong. Other modes leave it outside, and the index clamp
// in trackPosition then holds the end sample.
HostTrackFrame hostTrackFrame(const HostAnimation& host, double f, OutOfRange track) {
    if (std::isnan(f)) f = static_cast<double>(host.start);
    // Keeps the later cast to int64 in range, even for an infinite f. NaN passes through a clamp,
    // which is why it is replaced beforehand.
    f = std::clamp(f, -4.0e18, 4.0e18);
    const double start = static_cast<double>(host.start), end = static_cast<double>(host.end);
    // A one-frame range is left out because its length is zero and fmod by zero gives NaN. Frames
    // on either end count as inside and are not folded.
    if (host.start < host.end && (f < start || f > end)) {
        const OutOfRangeMode mode = f < start ? sideMode(track.before, host.outOfRange.before)
                                              : sideMode(track.after, host.outOfRange.after);
        const double length = end - start;
        if (mode == OutOfRangeMode::loop) {
            double r = std::fmod(f - start, length);
            // fmod keeps the sign of its first argument. With range 0 to 10, frame 23 gives 3, and
            // frame -3 gives -3, which becomes 7 here.
            if (r < 0.0) r += length;
            f = start + r;
        } else if (mode == OutOfRangeMode::pingpong) {
            const double period = 2.0 * length;
            double r = std::fmod(f - start, period);
            if (r < 0.0) r += period;
            // The second half of the period runs backwards. With range 0 to 10 the period is 20:
            // frame 13 gives 7, and frame -3 has r = 17 and gives 3.
            f = r <= length ? start + r : start + period - r;
        }
    }
    HostTrackFrame result;
    // Floor rather than truncation keeps the fraction in 0 to 1 for negative frames: -2.25 is
    // frame -3 with fraction 0.75.
    const double whole = std::floor(f);
    result.frame = static_cast<std::int64_t>(whole);
    result.fraction = f - whole;
    return result;
}

std::array<float, 3> lerpDirection(const std::array<float, 3>& a, const std::array<float, 3>& b, double u) {
    std::array<double, 3> v;
    for (int i = 0; i < 3; ++i) v[i] = a[i] + (static_cast<double>(b[i]) - a[i]) * u;
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Opposite directions cancel halfway and leave nothing to normalize, so a is kept as it is.
    // The negated comparison catches a NaN length as well.
    if (!(length > 1e-12) || !std::isfinite(length)) return a;
    return {static_cast<float>(v[0] / length), static_cast<float>(v[1] / length), static_cast<float>(v[2] / length)};
}

HostCameraSample interpolateHostCameraSample(const HostCameraSample& a, const HostCameraSample& b, double u) {
    // Identical samples come back untouched; the direction blend would otherwise rescale forward
    // and up to unit length.
    if (a == b) return a;
    HostCameraSample r = a;
    for (int i = 0; i < 3; ++i) r.eye[i] = blend(a.eye[i], b.eye[i], u);
    r.forward = lerpDirection(a.forward, b.forward, u);
    r.up = lerpDirection(a.up, b.up, u);
    r.fieldOfView = blend(a.fieldOfView, b.fieldOfView, u);
    r.focusDistance = blend(a.focusDistance, b.focusDistance, u);
    return r;
}

HostInstanceSample interpolateInstanceSample(const HostInstanceSample& a, const HostInstanceSample& b, double u,
                                             bool precise) {
    if (a == b) return a;
    // The plain path blends each number separately, which is cheap but does not preserve rotation:
    // an axis turned by 180 degrees goes from 1 to -1 and is 0 halfway. The precise path blends
    // the transform as a whole.
    if (precise) return anim::interpolateTransform3x4(a, b, u);
    HostInstanceSample r;
    for (int i = 0; i < 12; ++i) r[i] = blend(a[i], b[i], u);
    return r;
}

HostLightSample interpolateHostLightSample(const HostLightSample& a, const HostLightSample& b, double u) {
    if (a == b) return a;
    // Starting from a means that whatever is not blended below, such as the present bits and the
    // enabled state, holds a's value until the next sample is reached.
    HostLightSample r = a;
    for (int i = 0; i < 3; ++i) r.color[i] = blend(a.color[i], b.color[i], u);
    r.intensityScale = blend(a.intensityScale, b.intensityScale, u);
    // Records are blended only if both samples carry one of the same type; otherwise a's record is
    // kept whole. Type and flags are skipped because they are codes, and a fraction between two
    // codes has no meaning.
    if ((a.present & kHostLightRecord) && (b.present & kHostLightRecord) &&
        a.record[kLightRecordType] == b.record[kLightRecordType]) {
        for (int i = 0; i < 24; ++i)
            if (i != kLightRecordType && i != kLightRecordFlags) r.record[i] = blend(a.record[i], b.record[i], u);
        double n[3] = {r.record[kLightRecordNormal], r.record[kLightRecordNormal + 1], r.record[kLightRecordNormal + 2]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Blending shortens a unit normal: halfway between two perpendicular ones the length is
        // about 0.71. A vanishing normal is left as blended, to avoid dividing by zero.
        if (length > 1e-12 && std::isfinite(length))
            for (int i = 0; i < 3; ++i) r.record[kLightRecordNormal + i] = static_cast<float>(n[i] / length);
    }
    return r;
}

float interpolateHostChannelValue(std::size_t channel, float a, float b, double u) {
    const KeyRow& row = anim::channelRow(channel);
    float v = a;
    if (a != b && row.kind != anim::ChannelKind::discrete) {
        // Angles take the shorter way round: from 350 to 10 the difference wraps to +20, so u =
        // 0.25 gives 355 and not 265. Discrete channels never get here and keep a until the next
        // frame.
        if (row.kind == anim::ChannelKind::angle)
            v = static_cast<float>(anim::wrap360(a + anim::wrap180(static_cast<double>(b) - a) * u));
        else
            v = blend(a, b, u);
    }
    return std::clamp(v, row.minimum, row.maximum);
}

std::optional<HostCameraSample> hostCameraAt(const HostAnimation& host, const HostCameraTrack& track, double frame) {
    auto p = trackPosition(host, track, frame);
    if (!p) return std::nullopt;
    // On a whole frame the stored sample is returned exactly, without passing through the blend.
    if (p->u == 0.0) return track.samples[p->a];
    return interpolateHostCameraSample(track.samples[p->a], track.samples[p->b], p->u);
}

std::optional<HostInstanceSample> hostInstanceAt(const HostAnimation& host, const HostInstanceTrack& track,
                                                 double frame, bool precise) {
    auto p = trackPosition(host, track, frame);
    if (!p) return std::nullopt;
    if (p->u == 0.0) return track.samples[p->a];
    return interpolateInstanceSample(track.samples[p->a], track.samples[p->b], p->u, precise);
}

std::optional<HostLightSample> hostLightAt(const HostAnimation& host, const HostLightTrack& track, double frame) {
    auto p = trackPosition(host, track, frame);
    if (!p) return std::nullopt;
    if (p->u == 0.0) return track.samples[p->a];
    return interpolateHostLightSample(track.samples[p->a], track.samples[p->b], p->u);
}

std::optional<float> hostChannelAt(const HostAnimation& host, const HostChannelTrack& track, double frame) {
    auto p = trackPosition(host, track, frame);
    // The channel number must be checked before it is used to look up a row.
    if (!p || track.channel >= kAnimationChannelCount) return std::nullopt;
    // Unlike the other tracks, a whole frame still goes through the interpolation function,
    // because that is where the value is clamped to the channel's limits.
    if (p->u == 0.0) return interpolateHostChannelValue(track.channel, track.samples[p->a], track.samples[p->a], 0.0);
    return interpolateHostChannelValue(track.channel, track.samples[p->a], track.samples[p->b], p->u);
}

// Gives the tracks a fixed order, with cameras sorted by the UTF-16 order of their source, and
// throws if two tracks of a kind share a key. Run after reading, before writing and once a split
// transfer is complete.
void normalizeHostAnimation(HostAnimation& host) {
    sortUnique(
        host.cameras,
        [](const HostCameraTrack& a, const HostCameraTrack& b) {
            return utf8_text::compareUtf16(a.source, b.source, utf8_text::Repair::eachSequence) < 0;
        },
        [](const HostCameraTrack& a, const HostCameraTrack& b) { return a.source == b.source; }, "camera");
    sortUnique(
        host.instances, [](const HostInstanceTrack& a, const HostInstanceTrack& b) { return a.instance < b.instance; },
        [](const HostInstanceTrack& a, const HostInstanceTrack& b) { return a.instance == b.instance; }, "instance");
    sortUnique(
        host.lights, [](const HostLightTrack& a, const HostLightTrack& b) { return a.id < b.id; },
        [](const HostLightTrack& a, const HostLightTrack& b) { return a.id == b.id; }, "light");
    sortUnique(
        host.environment, [](const HostChannelTrack& a, const HostChannelTrack& b) { return a.channel < b.channel; },
        [](const HostChannelTrack& a, const HostChannelTrack& b) { return a.channel == b.channel; }, "environment");
}

void resetHostAnimationParts(HostAnimationAssembly& assembly) {
    assembly.transferId.clear();
    assembly.received.clear();
    assembly.host = HostAnimation{};
}

// Returns the animation when it is complete and nothing while parts are outstanding. Parts may
// come in any order: with three parts arriving as 2, 0, 1, the first two calls return nothing and
// the third returns the result. A refused part also discards what was gathered, so the transfer
// has to start over.
std::optional<HostAnimation> mergeHostAnimationParts(HostAnimationAssembly& assembly, HostAnimationPart&& incoming) {
    HostAnimationPart part = std::move(incoming);
    if (part.parts <= 1) {
        // A complete animation replaces a half-received transfer instead of waiting for it.
        resetHostAnimationParts(assembly);
        return std::move(part.host);
    }
    // A new id or a different part count starts a new transfer and abandons the old one. The first
    // part to arrive, whatever its index, supplies the shared settings that later parts are
    // compared with.
    if (part.transferId != assembly.transferId || part.parts != assembly.received.size()) {
        resetHostAnimationParts(assembly);
        assembly.transferId = part.transferId;
        assembly.received.assign(part.parts, false);
        assembly.host.source = part.host.source;
        assembly.host.fps = part.host.fps;
        assembly.host.start = part.host.start;
        assembly.host.end = part.host.end;
        assembly.host.activeCamera = part.host.activeCamera;
        assembly.host.outOfRange = part.host.outOfRange;
    }
    HostAnimation& host = assembly.host;
    // These two flags are combined rather than compared: one part that sets them is enough.
    if (part.host.onDemand) host.onDemand = true;
    if (part.host.proxyFrames) host.proxyFrames = true;
    if (part.host.fps != host.fps || part.host.start != host.start || part.host.end != host.end ||
        part.host.activeCamera != host.activeCamera) {
        resetHostAnimationParts(assembly);
        throw std::runtime_error("Host animation parts disagree on the range or camera");
    }
    // The bound is tested first because it protects the lookup beside it.
    if (part.part >= assembly.received.size() || assembly.received[part.part]) {
        resetHostAnimationParts(assembly);
        throw std::runtime_error("Duplicate host animation part");
    }
    // Each part may fit the budget alone, so the sum is checked before the tracks are appended.
    if (hostAnimationSampleValues(host) + hostAnimationSampleValues(part.host) > kHostAnimationValueBudget) {
        resetHostAnimationParts(assembly);
        throw std::runtime_error(kHostAnimationBudgetMessage);
    }
    assembly.received[part.part] = true;
    auto append = [](auto& to, auto& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    append(host.cameras, part.host.cameras);
    append(host.instances, part.host.instances);
    append(host.lights, part.host.lights);
    append(host.environment, part.host.environment);

    if (std::find(assembly.received.begin(), assembly.received.end(), false) != assembly.received.end())
        return std::nullopt;

    HostAnimation complete = std::move(assembly.host);
    // The animation has already been moved out, so a throw from the checks below still leaves the
    // assembly empty and ready for the next transfer.
    resetHostAnimationParts(assembly);
    normalizeHostAnimation(complete);
    if (!complete.activeCamera.empty() && !complete.findCameraTrack(complete.activeCamera))
        throw std::runtime_error("Host animation active camera has no track");
    return complete;
}

namespace {

bool hasActiveCameraTrack(const HostAnimation& host) {
    return !host.activeCamera.empty() && host.findCameraTrack(host.activeCamera) != nullptr;
}

std::size_t groupIndex(std::size_t channel) { return static_cast<std::size_t>(anim::channelRow(channel).group); }

}  // namespace

// Marks the groups in which the host supplies a value and the timeline has none of its own. The
// flags are per group, so a group with both keyed and unkeyed host channels can be marked here and
// in animatedTimelineRows.
ChannelGroupFlags hostDrivenTimelineRows(const AnimationTimeline& timeline) {
    ChannelGroupFlags f{};
    const HostAnimation& host = timeline.host;
    if (!timeline.hasCameraPath() && hasActiveCameraTrack(host))
        f[static_cast<std::size_t>(anim::ChannelGroup::camera)] = true;
    for (const HostChannelTrack& track : host.environment)
        if (track.channel < kAnimationChannelCount && !anim::timelineAnimatesChannel(timeline, track.channel))
            f[groupIndex(track.channel)] = true;
    // Lights are marked as soon as the host has a light track, whether or not the timeline has
    // keys for the same light.
    if (!host.lights.empty()) f[static_cast<std::size_t>(anim::ChannelGroup::lights)] = true;
    return f;
}

// The counterpart for conflicts: marks groups where the timeline's own animation meets a host
// track or a live value that is being held.
ChannelGroupFlags animatedTimelineRows(const AnimationTimeline& timeline, const LivePrecedenceState& state) {
    ChannelGroupFlags f{};
    const HostAnimation& host = timeline.host;
    if (timeline.hasCameraPath() && (state.cameraHeld || hasActiveCameraTrack(host)))
        f[static_cast<std::size_t>(anim::ChannelGroup::camera)] = true;
    for (std::size_t c = 0; c < anim::kHostChannelCount; ++c)
        if (state.isHeld(c) && anim::timelineAnimatesChannel(timeline, c)) f[groupIndex(c)] = true;
    for (const HostChannelTrack& track : host.environment)
        if (track.channel < kAnimationChannelCount && anim::timelineAnimatesChannel(timeline, track.channel))
            f[groupIndex(track.channel)] = true;
    for (const HostLightTrack& hostTrack : host.lights) {
        // The binary search needs timeline.lights sorted by id. lower_bound may stop at the next
        // larger id, hence the equality test below.
        auto it = std::lower_bound(timeline.lights.begin(), timeline.lights.end(), hostTrack.id,
                                   [](const LightTrack& t, std::uint32_t id) { return t.id < id; });
        if (it != timeline.lights.end() && it->id == hostTrack.id && it->hasKeys()) {
            f[static_cast<std::size_t>(anim::ChannelGroup::lights)] = true;
            // The flag covers the whole lights group, so one match settles it.
            break;
        }
    }
    return f;
}

// Stores the view in either case, so the latest host camera stays available while the timeline's
// path has precedence. Returns true when there is no camera path and the view is not held back.
bool holdLiveHostCamera(const AnimationTimeline& timeline, const CameraView& view, LivePrecedenceState& state) {
    state.hostCamera = view;
    state.cameraHeld = timeline.hasCameraPath();
    return !state.cameraHeld;
}
