/*
 * Evaluates a whole timeline at one time by filling a single TimelineSample in a fixed order. The
 * camera comes first, from shots if there are any, otherwise from keyed views. Keyed channels
 * follow, then the lens values of the shot, the sun, the scene lights and the shutter, and the
 * host animation comes last. The mask setMask records which channels already hold a value, and the
 * lens and host steps read it so that they fill gaps only. Reordering the steps therefore changes
 * which source wins.
 */
#include "animation/timeline_sampling.h"

#include "animation/channel_table.h"
#include "animation/host_animation_model.h"
#include "animation/key_tracks.h"
#include "animation/shot_path.h"
#include "app/records/animation_camera_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace anim {

namespace {

constexpr double kPi = std::numbers::pi;
// Same order as lensValues in sampleTimeline: focus distance, f-stop, shift X, shift Y.
constexpr std::size_t kLensChannels[4] = {40, 41, 42, 43};

// Brings an angle in radians into -π up to but not including π. The remainder from fmod keeps the
// sign of its input, so negative ones are lifted by one turn. For example, 3.5 becomes about
// -2.783.
double wrapPi(double a) {
    double r = std::fmod(a + kPi, 2.0 * kPi);
    if (r < 0.0) r += 2.0 * kPi;
    return r - kPi;
}

bool isLeapYear(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The four keys around the segment from keys[i] to keys[i + 1], chosen as for channel keys.
struct CameraSegment {
    KeySegment times;  // values unused: each number fills its own copy
    const CameraKey* p;
    const CameraKey* i;
    const CameraKey* j;
    const CameraKey* q;
};

// Requires i + 1 to be a valid index. The segment points into the key vector, so it must not
// outlive it.
CameraSegment cameraSegment(const std::vector<CameraKey>& keys, std::size_t i) {
    const auto step = static_cast<std::uint8_t>(Interpolation::step);
    CameraSegment s;
    s.i = &keys[i];
    s.j = &keys[i + 1];
    // A step key before the segment makes the camera jump at keys[i], so it must not shape the
    // curve after the jump. The same holds for keys[i + 2] when keys[i + 1] is a step.
    s.times.hasPrev = i > 0 && keys[i - 1].interpolation != step;
    s.times.hasNext = i + 2 < keys.size() && s.j->interpolation != step;
    s.p = s.times.hasPrev ? &keys[i - 1] : s.i;
    s.q = s.times.hasNext ? &keys[i + 2] : s.j;
    s.times.ti = s.i->time;
    s.times.tj = s.j->time;
    // Without a usable neighbour, the time lies 1.0 outside the segment, which keeps the spacing
    // between times from being zero.
    s.times.tp = s.times.hasPrev ? s.p->time : s.i->time - 1.0;
    s.times.tq = s.times.hasNext ? s.q->time : s.j->time + 1.0;
    return s;
}

// The left key decides the interpolation and the ease out; the right key gives the ease in.
double interpolateNumber(const CameraSegment& s, double yp, double yi, double yj, double yq, double x) {
    KeySegment k = s.times;
    k.yp = yp;
    k.yi = yi;
    k.yj = yj;
    k.yq = yq;
    return interpolateSegment(k, s.i->interpolation, s.i->easeOut, s.j->easeIn, false, x);
}

std::array<float, 3> narrow(const Vec3& v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// Blends position, target, up and field of view as ten separate numbers. Blended directions are in
// general neither unit length nor perpendicular, so the view axes are rebuilt from them
// afterwards.
CameraView eyeTargetCamera(const CameraSegment& s, double x) {
    const CameraKey* k[4] = {s.p, s.i, s.j, s.q};
    double n[4][10];
    for (int m = 0; m < 4; ++m) {
        const CameraFrame f = cameraKeyToView(k[m]->view);
        for (int c = 0; c < 3; ++c) {
            n[m][c] = f.position[c];
            n[m][3 + c] = f.target[c];
            n[m][6 + c] = f.up[c];
        }
        n[m][9] = k[m]->view.fieldOfView;
    }
    double v[10];
    for (int c = 0; c < 10; ++c) v[c] = interpolateNumber(s, n[0][c], n[1][c], n[2][c], n[3][c], x);
    const Vec3 position{v[0], v[1], v[2]};
    Vec3 forward{v[3] - v[0], v[4] - v[1], v[5] - v[2]};
    // Measured before normalize3 changes forward, because the eye-to-target length becomes the
    // view distance below.
    const double length = length3(forward);
    // When eye and target coincide there is no direction to look in, so the left key's view is
    // used whole.
    if (!normalize3(forward)) return s.i->view;
    Vec3 right = cross3(forward, {v[6], v[7], v[8]});
    // Right vanishes when up is parallel to forward. The z axis then replaces up, and the x axis
    // serves as right when the view runs along z itself.
    if (!normalize3(right)) {
        right = cross3(forward, {0.0, 0.0, 1.0});
        if (!normalize3(right)) right = {1.0, 0.0, 0.0};
    }
    CameraView view;
    view.isExplicit = true;
    view.eye = narrow(position);
    view.forward = narrow(forward);
    view.up = narrow(cross3(right, forward));
    view.distance = static_cast<float>(std::clamp(length, 1.0, 200.0));
    view.fieldOfView = static_cast<float>(std::clamp(v[9], 1.0, 170.0));
    orbitFromExplicit(view);
    return view;
}

// Blends the orbit parameters rather than positions, so the camera swings around its focus.
// Distance is blended as a logarithm, which makes equal steps equal ratios: halfway between 2 and
// 8 a linear blend gives 4, not 5. The floor of 0.001 keeps the logarithm finite.
CameraView orbitCamera(const CameraSegment& s, double x) {
    const CameraKey* k[4] = {s.p, s.i, s.j, s.q};
    double n[4][8];
    for (int m = 0; m < 4; ++m) {
        const CameraView& w = k[m]->view;
        const double row[8] = {w.azimuth, w.elevation, std::log(std::max(0.001, static_cast<double>(w.distance))),
                               w.focus[0], w.focus[1], w.focus[2], w.roll, w.fieldOfView};
        std::copy(row, row + 8, n[m]);
    }
    // Azimuth and roll take the shorter arc at every step.
    for (int c : {0, 6}) {
        // Each key is unwrapped against its neighbour, and the last one needs n[2] already
        // unwrapped. From azimuth 3.0 to -3.0 the difference of -6 wraps to about 0.283, so the
        // target becomes 3.283 and the camera takes the short way.
        n[0][c] = n[1][c] + wrapPi(n[0][c] - n[1][c]);
        n[2][c] = n[1][c] + wrapPi(n[2][c] - n[1][c]);
        n[3][c] = n[2][c] + wrapPi(n[3][c] - n[2][c]);
    }
    double v[8];
    for (int c = 0; c < 8; ++c) v[c] = interpolateNumber(s, n[0][c], n[1][c], n[2][c], n[3][c], x);
    CameraView view;
    view.isExplicit = false;
    view.azimuth = static_cast<float>(v[0]);
    // The limit of 1.45 radians, about 83°, keeps the orbit short of straight up or down.
    view.elevation = static_cast<float>(std::clamp(v[1], -1.45, 1.45));
    view.distance = static_cast<float>(std::clamp(std::exp(v[2]), 1.0, 200.0));
    view.focus = {static_cast<float>(v[3]), static_cast<float>(v[4]), static_cast<float>(v[5])};
    view.roll = static_cast<float>(std::clamp(wrapPi(v[6]), -3.141593, 3.141593));
    view.fieldOfView = static_cast<float>(std::clamp(v[7], 1.0, 170.0));
    // Eye, forward and up are derived from the clamped orbit values, so both descriptions in the
    // view agree.
    const CameraFrame frame = cameraKeyToView(view);
    Vec3 forward{frame.target[0] - frame.position[0], frame.target[1] - frame.position[1],
                 frame.target[2] - frame.position[2]};
    normalize3(forward);
    view.eye = narrow(frame.position);
    view.forward = narrow(forward);
    view.up = narrow(frame.up);
    return view;
}

// Runs only when the day or the hour has a value; the one without a value keeps its table default.
// Computed azimuth and elevation replace keyed ones, so the channels must be evaluated before this
// call.
void applySun(const AnimationTimeline& t, TimelineSample& s) {
    if (!t.sun.enabled || !(s.setMask.test(kSunDayOfYear) || s.setMask.test(kSunHour))) return;
    const SolarPosition p = sunAtDayOfYear(t.sun, s.values[kSunDayOfYear], s.values[kSunHour]);
    s.sunComputed = true;
    s.sunAboveHorizon = p.aboveHorizon;
    s.solarElevation = p.elevation;
    s.solarCompassAzimuth = p.azimuth;
    double azimuth = std::fmod(p.sceneAzimuth, 360.0);
    if (azimuth < 0.0) azimuth += 360.0;
    // Adding 360 to a tiny negative remainder can round to exactly 360, which is folded back to 0.
    if (!(azimuth < 360.0)) azimuth = 0.0;
    s.values[kSunAzimuth] = static_cast<float>(azimuth);
    // The channel stays within 1° to 89°, while solarElevation keeps the unclamped angle.
    s.values[kSunElevation] = static_cast<float>(std::clamp(p.elevation, 1.0, 89.0));
    // The sun fades in smoothly between 0.5° below and 3° above the horizon.
    const double f = std::clamp((p.elevation + 0.5) / 3.5, 0.0, 1.0);
    const double intensity = s.setMask.test(kSunIntensity) ? s.values[kSunIntensity] : t.sun.intensity;
    // A keyed intensity is scaled by the fade, not replaced. At an elevation of 1.25°, f is 1.75 /
    // 3.5 = 0.5 and the smooth curve gives half the intensity.
    s.values[kSunIntensity] = static_cast<float>(std::clamp(f * f * (3.0 - 2.0 * f) * intensity, 0.0, 10000.0));
    s.setMask.set(kSunIntensity).set(kSunAzimuth).set(kSunElevation);
}

}  // namespace

ChannelValues defaultChannelValues() {
    ChannelValues values{};
    const auto& table = channelTable();
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c) values[c] = table[c].defaultValue;
    return values;
}

// Keys must be sorted by time. Times outside the keys hold the first or last view, and a NaN time
// gives the first.
CameraView cameraFromKeys(const std::vector<CameraKey>& keys, std::uint8_t cameraMode, double x) {
    if (keys.empty()) return CameraView{};
    if (!(x > keys.front().time)) return keys.front().view;
    if (x >= keys.back().time) return keys.back().view;
    // Finds the first key later than x, so i is the last key at or before it, even among equal
    // times. The two range checks above guarantee that i and i + 1 both exist.
    auto upper = std::upper_bound(keys.begin(), keys.end(), x, [](double t, const CameraKey& k) { return t < k.time; });
    const std::size_t i = static_cast<std::size_t>(upper - keys.begin()) - 1;
    if (x == keys[i].time || keys[i].interpolation == static_cast<std::uint8_t>(Interpolation::step))
        return keys[i].view;
    const CameraSegment s = cameraSegment(keys, i);
    return cameraMode == 1 ? eyeTargetCamera(s, x) : orbitCamera(s, x);
}

// Turns a day number into month and day by subtracting month lengths. Day 60 leaves 29 after
// January, which is 29 February in a leap year and 1 March otherwise. Fractions of a day are
// dropped, and non-finite input becomes day 1 or hour 12.
SolarPosition sunAtDayOfYear(const SunSettings& sun, double day, double hour) {
    if (!std::isfinite(day)) day = 1.0;
    const bool leap = isLeapYear(sun.year);
    const int d = static_cast<int>(std::clamp(std::floor(day), 1.0, leap ? 366.0 : 365.0));
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0, rest = d;
    for (; month < 11; ++month) {
        const int length = kMonthDays[month] + (month == 1 && leap ? 1 : 0);
        if (rest <= length) break;
        rest -= length;
    }
    if (!std::isfinite(hour)) hour = 12.0;
    sky::SolarQuery q;
    q.latitude = sun.latitude;
    q.longitude = sun.longitude;
    q.timeZone = sun.timeZone;
    q.year = sun.year;
    q.month = month + 1;
    q.day = rest;
    q.hour = std::clamp(hour, 0.0, 24.0);
    q.northOffset = sun.northOffset;
    return sky::solarPosition(q);
}

void applyHostAnimation(const AnimationTimeline& t, double x, TimelineSample& s, bool precise) {
    const HostAnimation& host = t.host;
    if (host.isEmpty()) return;
    const double f = timeToFrame(host, x);
    if (!s.hasCamera && !host.activeCamera.empty()) {
        const HostCameraTrack* track = host.findCameraTrack(host.activeCamera);
        if (track && !track->samples.empty()) {
            if (const auto c = hostCameraAt(host, *track, f)) {
                CameraView view;
                view.isExplicit = true;
                view.eye = c->eye;
                view.forward = c->forward;
                view.up = c->up;
                view.fieldOfView = std::clamp(c->fieldOfView, 1.0f, 170.0f);
                // Without a positive focus distance the view gets a distance of 10;
                // hostFocusDistance keeps the raw number.
                view.distance = c->focusDistance > 0.0f ? std::clamp(c->focusDistance, 1.0f, 200.0f) : 10.0f;
                orbitFromExplicit(view);
                s.camera = view;
                s.hasCamera = true;
                s.cameraFromHost = true;
                s.hostFocusDistance = c->focusDistance;
            }
        }
    }
    for (const HostChannelTrack& track : host.environment) {
        // The range check must come before the mask test, since bitset::test throws on a bad
        // index. Setting the mask below also means that the first track with a value wins when two
        // name the same channel.
        if (track.samples.empty() || track.channel >= kAnimationChannelCount || s.setMask.test(track.channel)) continue;
        if (const auto v = hostChannelAt(host, track, f)) {
            s.values[track.channel] = *v;
            s.setMask.set(track.channel);
            s.hostMask.set(track.channel);
        }
    }
    for (const HostInstanceTrack& track : host.instances) {
        if (track.samples.empty()) continue;
        // An instance without a value at this frame is left out of the list, not given an identity
        // matrix.
        if (const auto m = hostInstanceAt(host, track, f, precise)) s.instances.push_back({track.instance, *m});
    }
    for (const HostLightTrack& track : host.lights) {
        if (track.samples.empty()) continue;
        if (const auto l = hostLightAt(host, track, f)) s.hostLights.push_back({track.id, *l});
    }
}

TimelineSample sampleTimeline(const AnimationTimeline& t, double x, bool precise) {
    TimelineSample s;
    s.time = x;
    ShotLens lens;
    if (!t.shots.empty()) {
        ShotCamera shot = shotPathCamera(t, x);
        s.camera = shot.view;
        lens = shot.lens;
        s.hasCamera = true;
    } else if (!t.cameraKeys.empty()) {
        s.camera = cameraFromKeys(t.cameraKeys, t.cameraMode, x);
        s.hasCamera = true;
    }
    const auto& table = channelTable();
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c) {
        // An unkeyed channel keeps its default with its mask bit clear, so later steps can still
        // supply it.
        if (t.channels[c].empty()) continue;
        s.values[c] = evaluateKeys(t.channels[c], table[c], x);
        s.setMask.set(c);
    }
    if (lens.present) {
        const float lensValues[4] = {lens.dofFocusDistance, lens.dofFStop, lens.lensShiftX, lens.lensShiftY};
        for (int i = 0; i < 4; ++i) {
            const std::size_t c = kLensChannels[i];
            // A keyed lens channel wins over the value from the shot.
            if (s.setMask.test(c)) continue;
            s.values[c] = std::clamp(lensValues[i], table[c].minimum, table[c].maximum);
            s.setMask.set(c);
        }
    }
    applySun(t, s);
    for (const LightTrack& track : t.lights) {
        if (!track.hasKeys()) continue;
        TimelineLightValue light;
        light.id = track.id;
        light.source = track.source;
        if (!track.multiplier.empty()) {
            light.hasMultiplier = true;
            light.multiplier = evaluateKeys(track.multiplier, ChannelKind::continuous, 0.0f, 100.0f, true, x);
        }
        if (!track.enabled.empty()) {
            light.hasEnabled = true;
            // The on/off track is evaluated as a number from 0 to 1, and 0.5 or more counts as on.
            light.enabled = evaluateKeys(track.enabled, ChannelKind::discrete, 0.0f, 1.0f, false, x) >= 0.5f;
        }
        s.lights.push_back(std::move(light));
    }
    if (!t.shutter.empty()) {
        s.hasShutter = true;
        s.shutter = evaluateKeys(t.shutter, ChannelKind::continuous, 0.00001f, 1.0f, true, x);
    }
    // Must stay last, because it adds a camera and channel values only where the steps above left
    // none.
    applyHostAnimation(t, x, s, precise);
    return s;
}

}  // namespace anim
