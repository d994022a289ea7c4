/*
 * Turns an irregular camera recording into evenly timed output frames. flightRecordingToPath
 * cleans the samples, converts them to poses of position, quaternion and logarithmic zoom, trims
 * idle ends on request and resamples at a fixed working rate. The working poses are smoothed, then
 * read at fractional indexes that follow either the recorded timing or an even pace. Orientations
 * must be in one hemisphere before smoothing, since that step averages quaternion components.
 * Statistics are taken before and after at the same frame rate, so the two sets can be compared.
 */
#include "animation/flight_path.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace anim {
namespace {

// Smoothing runs at this rate whatever the output rate, so a smoothing of 0.25 gives a sigma of 30
// poses for both 24 and 60 fps.
constexpr double kWorkRate = 120.0;  // working poses per second of flight

bool finiteSample(const FlightSample& s) {
    if (!std::isfinite(s.time) || !std::isfinite(s.fieldOfView)) return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(s.position[i]) || !std::isfinite(s.forward[i]) || !std::isfinite(s.up[i])) return false;
    return true;
}

Quat negated(const Quat& q) { return {-q.w, -q.x, -q.y, -q.z}; }

// Keeps consecutive orientations in one hemisphere so that q and −q never read as a turn.
void alignHemispheres(std::vector<FlightPose>& poses) {
    // Each pose is compared with its already corrected predecessor, so one sign change carries on
    // down the list.
    for (std::size_t i = 1; i < poses.size(); ++i)
        if (quatDot(poses[i].orientation, poses[i - 1].orientation) < 0.0)
            poses[i].orientation = negated(poses[i].orientation);
}

double turnAngle(const Quat& a, const Quat& b) {
    // The dot product of unit quaternions is the cosine of half the turn, hence the factor 2. The
    // absolute value makes q and −q equal, and the clamp keeps rounding above 1 from giving NaN in
    // acos.
    return 2.0 * std::acos(std::clamp(std::fabs(quatDot(a, b)), 0.0, 1.0));
}

double distance(const Vec3& a, const Vec3& b) { return length3({a[0] - b[0], a[1] - b[1], a[2] - b[2]}); }

Quat normalizedOrIdentity(const Quat& q) {
    const double n = std::sqrt(quatDot(q, q));
    if (!(n > 1e-12)) return {};
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// Removes broken samples, orders by time (stable) and merges samples under 0.1 ms apart, the
// later one winning.
std::vector<FlightSample> cleaned(std::vector<FlightSample> recording) {
    // Must come before the sort: a NaN time would break the ordering that stable_sort relies on.
    std::erase_if(recording, [](const FlightSample& s) { return !finiteSample(s); });
    std::stable_sort(recording.begin(), recording.end(),
                     [](const FlightSample& a, const FlightSample& b) { return a.time < b.time; });
    std::vector<FlightSample> out;
    out.reserve(recording.size());
    for (const FlightSample& s : recording) {
        // The gap is measured to the last kept sample, which may itself be a replacement: times 0,
        // 0.00006 and 0.00012 collapse into the last one. Neighbours in the result are therefore
        // at least 0.1 ms apart.
        if (!out.empty() && s.time - out.back().time < 1e-4) out.back() = s;
        else out.push_back(s);
    }
    return out;
}

struct Span {
    double start = 0.0;
    double end = 0.0;
};

// The moving part of the capture with 0.1 s of stillness kept at each end.
Span movingSpan(const std::vector<FlightSample>& s, const std::vector<FlightPose>& p) {
    // Needs at least one sample, and p must hold the pose for each sample of s. The running sum m
    // adds distance, turn in radians and change of log zoom, so a turn on the spot or a pure zoom
    // counts as movement too.
    const std::size_t n = s.size();
    const Span whole{s.front().time, s.back().time};
    std::vector<double> m(n, 0.0);
    for (std::size_t i = 1; i < n; ++i)
        m[i] = m[i - 1] + distance(p[i].position, p[i - 1].position) + turnAngle(p[i].orientation, p[i - 1].orientation) +
               std::fabs(p[i].zoom - p[i - 1].zoom);
    const double total = m.back();
    if (!(total > 1e-6)) return whole;
    // Movement up to 0.1 percent of the total is treated as idle at either end, with a floor for
    // very short moves: a total of 10 gives 0.01.
    const double theta = std::max(0.001 * total, 1e-4);
    std::size_t a = n - 1;
    // Finds the last sample before the accumulated movement passes the threshold. If none passes
    // it, a stays at the end and the whole span is returned below.
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (m[i + 1] > theta) {
            a = i;
            break;
        }
    // The same search from the back, stopping at the first sample after which no more than theta
    // remains.
    std::size_t b = n - 1;
    while (b > 0 && total - m[b - 1] <= theta) --b;
    if (b <= a) return whole;
    // Movement between 1.2 s and 4.0 s keeps 1.1 s to 4.1 s, cut to the recording's own limits.
    return {std::max(s[a].time - 0.1, whole.start), std::min(s[b].time + 0.1, whole.end)};
}

void smoothChannels(std::vector<FlightPose>& poses, double sigma) {
    if (!(sigma > 0.5)) return;
    const std::size_t n = poses.size();
    std::vector<double> v(n);
    // The getter returns a reference, so one lambda serves both for copying a channel out and for
    // writing it back.
    auto channel = [&](auto get) {
        for (std::size_t i = 0; i < n; ++i) v[i] = get(poses[i]);
        gaussianSmooth(v, sigma);
        for (std::size_t i = 0; i < n; ++i) get(poses[i]) = v[i];
    };
    for (int c = 0; c < 3; ++c) channel([c](FlightPose& p) -> double& { return p.position[c]; });
    channel([](FlightPose& p) -> double& { return p.orientation.w; });
    channel([](FlightPose& p) -> double& { return p.orientation.x; });
    channel([](FlightPose& p) -> double& { return p.orientation.y; });
    channel([](FlightPose& p) -> double& { return p.orientation.z; });
    channel([](FlightPose& p) -> double& { return p.zoom; });
    // Averaging the four components separately shortens the quaternion, so its unit length has to
    // be restored.
    for (FlightPose& p : poses) p.orientation = normalizedOrIdentity(p.orientation);
}

double smoothstep01(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

// Fractional working indexes of the output frames at an even pace in combined distance and turn,
// with eased start and stop.
std::vector<double> evenSpeedIndexes(const std::vector<FlightPose>& w, std::size_t frames, double fps,
                                     double duration, double easeSeconds) {
    const std::size_t n = w.size();
    std::vector<double> d(n, 0.0), a(n, 0.0), s(n, 0.0);
    for (std::size_t j = 1; j < n; ++j) {
        d[j] = d[j - 1] + distance(w[j].position, w[j - 1].position);
        a[j] = a[j - 1] + turnAngle(w[j].orientation, w[j - 1].orientation);
    }
    // Distance and turn are each scaled to a total of 1, so they weigh the same whatever the
    // scene's units. A total of 0.001 or less is left out, since scaling it up would let jitter
    // set the pace.
    const double nd = d.back() > 0.001 ? 1.0 / d.back() : 0.0;
    const double na = a.back() > 0.001 ? 1.0 / a.back() : 0.0;
    // The tiny addition keeps s rising through still poses. A pause adds almost nothing to s, so
    // the even pace passes over it in next to no time.
    for (std::size_t j = 1; j < n; ++j) s[j] = s[j - 1] + (d[j] - d[j - 1]) * nd + (a[j] - a[j - 1]) * na + 1e-9;

    // Easing takes at most a third of the duration at each end, which leaves the middle third at
    // full speed.
    const double k = std::clamp(easeSeconds, 0.0, duration / 3.0);
    auto weight = [&](double t) {
        if (!(k > 0.0)) return 1.0;
        return std::min(smoothstep01(t / k), smoothstep01((duration - t) / k));
    };
    std::vector<double> cw(frames, 0.0);
    // Integrates the speed weight with 16 midpoints per frame, so cw counts full-speed frames;
    // without easing cw[i] equals i.
    for (std::size_t i = 1; i < frames; ++i) {
        double sum = 0.0;
        for (int q = 0; q < 16; ++q)
            sum += weight(static_cast<double>(i - 1) / fps + (q + 0.5) / (16.0 * fps));
        cw[i] = cw[i - 1] + sum / 16.0;
    }
    const double total = cw.back() > 0.0 ? cw.back() : 1.0;

    std::vector<double> index(frames, 0.0);
    std::size_t j = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        // The frame's share of the total pace: without easing, 5 frames over s = 2 aim at 0, 0.5,
        // 1, 1.5 and 2. Targets do not decrease, so j only moves forward and the search is one
        // pass over the poses.
        const double target = s.back() * cw[i] / total;
        while (j + 1 < n && target > s[j + 1]) ++j;
        if (j + 1 < n) {
            const double span = s[j + 1] - s[j];
            index[i] = static_cast<double>(j) + (span > 0.0 ? std::clamp((target - s[j]) / span, 0.0, 1.0) : 0.0);
        } else {
            index[i] = static_cast<double>(n - 1);
        }
    }
    return index;
}

}  // namespace

FlightPose blendFlightPoses(const FlightPose& a, const FlightPose& b, double u) {
    FlightPose out;
    for (int i = 0; i < 3; ++i) out.position[i] = a.position[i] + (b.position[i] - a.position[i]) * u;
    out.zoom = a.zoom + (b.zoom - a.zoom) * u;
    // quatSlerp takes the longer arc when the dot product is negative, so the second orientation
    // is negated here first.
    const Quat bq = quatDot(a.orientation, b.orientation) < 0.0 ? negated(b.orientation) : b.orientation;
    out.orientation = quatSlerp(a.orientation, bq, u);
    return out;
}

FlightSample flightPoseToSample(const FlightPose& pose, double time) {
    FlightSample s;
    s.time = time;
    s.position = pose.position;
    const auto [forward, up] = quatToFrame(normalizedOrIdentity(pose.orientation));
    s.forward = forward;
    s.up = up;
    // Inverts the zoom formula of flightRecordingToPath; the factor is 360 / π, for twice the half
    // angle in degrees. Zoom 0 gives atan(1), which is 90°.
    s.fieldOfView = std::clamp(std::atan(std::exp(-pose.zoom)) * 114.59155902616465, 1.0, 170.0);
    return s;
}

std::vector<FlightPose> resampleFlightPoses(const std::vector<FlightSample>& samples,
                                            const std::vector<FlightPose>& poses, double from, double to,
                                            double rate) {
    // Enough steps to reach the end: 2 s at rate 120 gives 241 poses. The 1e-9 keeps rounding from
    // adding a step to an exact multiple, and for other spans the last time is cut to the end,
    // making the last step shorter.
    const auto count = static_cast<std::size_t>(std::ceil((to - from) * rate - 1e-9)) + 1;
    std::vector<FlightPose> out;
    out.reserve(count);
    std::size_t i = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const double t = std::min(from + static_cast<double>(j) / rate, to);
        while (i + 1 < samples.size() && samples[i + 1].time <= t) ++i;
        if (i + 1 >= samples.size()) {
            out.push_back(poses.back());
            continue;
        }
        const double span = samples[i + 1].time - samples[i].time;
        const double u = span > 0.0 ? std::clamp((t - samples[i].time) / span, 0.0, 1.0) : 0.0;
        out.push_back(blendFlightPoses(poses[i], poses[i + 1], u));
    }
    return out;
}

void gaussianSmooth(std::vector<double>& v, double sigma) {
    const std::size_t n = v.size();
    // Short lists and a sigma of at most half a step are left as they are.
    if (n < 3 || !(sigma > 0.5)) return;
    const auto r = static_cast<std::size_t>(std::ceil(3.0 * sigma));
    std::vector<double> w(r + 1);
    double norm = 0.0;
    for (std::size_t k = 0; k <= r; ++k) {
        w[k] = std::exp(-static_cast<double>(k * k) / (2.0 * sigma * sigma));
        norm += k == 0 ? w[k] : 2.0 * w[k];
    }
    // The weights now sum to 1 over both sides, so a constant channel keeps its value.
    for (double& x : w) x /= norm;
    // Padded copy: indexes outside the list are point reflections about the end values.
    const std::size_t last = n - 1;
    std::vector<double> p(n + 2 * r);
    // With {1, 2, 4} the list continues as 0, −2 before the start and 6, 7 after the end. Where
    // the radius fits within the list, the pairs around an end value average to that value, so
    // smoothing does not pull the path's ends inwards. The index limits cover a radius longer than
    // the list.
    for (std::size_t k = 1; k <= r; ++k) {
        p[r - k] = 2.0 * v[0] - v[std::min(k, last)];
        p[r + last + k] = 2.0 * v[last] - v[k > last ? 0 : last - k];
    }
    std::copy(v.begin(), v.end(), p.begin() + static_cast<std::ptrdiff_t>(r));
    // Tap by tap over blocks of the list that stay in the first-level cache, so the inner loop
    // runs straight through memory.
    constexpr std::size_t kBlock = 1024;
    for (std::size_t first = 0; first < n; first += kBlock) {
        const std::size_t count = std::min(kBlock, n - first);
        const double* centre = p.data() + r + first;
        double* out = v.data() + first;
        // Overwrites the old values, which is possible because the taps read only from the padded
        // copy.
        for (std::size_t j = 0; j < count; ++j) out[j] = centre[j] * w[0];
        for (std::size_t k = 1; k <= r; ++k) {
            const double* before = centre - k;
            const double* after = centre + k;
            const double wk = w[k];
            for (std::size_t j = 0; j < count; ++j) out[j] += (before[j] + after[j]) * wk;
        }
    }
}

FlightPathStats flightPathStats(const std::vector<FlightSample>& s) {
    FlightPathStats st;
    const std::size_t n = s.size();
    st.count = n;
    // Second differences need three samples; below that only the count is filled in.
    if (n < 3) return st;
    std::vector<double> step(n - 1);
    double stepSum = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) stepSum += step[i] = distance(s[i + 1].position, s[i].position);
    st.meanStep = stepSum / static_cast<double>(n - 1);
    double acc = 0.0, turn = 0.0;
    for (std::size_t j = 1; j + 1 < n; ++j) {
        for (int c = 0; c < 3; ++c) {
            // The second difference is zero for steady straight motion, so what remains is
            // unevenness per frame. It depends on the frame rate, so figures from different rates
            // do not compare.
            const double dp = s[j + 1].position[c] - 2.0 * s[j].position[c] + s[j - 1].position[c];
            const double df = s[j + 1].forward[c] - 2.0 * s[j].forward[c] + s[j - 1].forward[c];
            acc += dp * dp;
            turn += df * df;
        }
        st.maxStepChange = std::max(st.maxStepChange, std::fabs(step[j] - step[j - 1]));
    }
    st.accelRms = std::sqrt(acc / static_cast<double>(n - 2));
    // There are n − 2 second differences. For small changes, a difference of unit forward vectors
    // is close to an angle in radians, which the next line converts to degrees.
    st.turnRms = std::sqrt(turn / static_cast<double>(n - 2)) * 180.0 / 3.14159265358979323846;
    return st;
}

FlightPath flightRecordingToPath(std::vector<FlightSample> recording, const FlightOptions& options) {
    const double fps = options.fps;
    // The condition is written so that a NaN rate is refused too.
    if (!(fps >= 1.0 && fps <= 240.0)) throw std::invalid_argument("Recording frame rate must be 1..240");
    const std::vector<FlightSample> s = cleaned(std::move(recording));
    if (s.size() < 2) throw std::invalid_argument("The recording has fewer than two camera samples");

    std::vector<FlightPose> poses(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        poses[i].position = s[i].position;
        poses[i].orientation = quatFromFrame(s[i].forward, s[i].up);
        // Zoom is the logarithm of 1 / tan(fov / 2), so equal steps change the magnification by
        // equal ratios. The clamp keeps the tangent positive and finite.
        poses[i].zoom = std::log(1.0 / std::tan(3.14159265358979323846 * std::clamp(s[i].fieldOfView, 1.0, 170.0) / 360.0));
    }
    alignHemispheres(poses);

    const Span span = options.trimIdle ? movingSpan(s, poses) : Span{s.front().time, s.back().time};
    // Checked after trimming, as a long recording may hold only a short movement.
    if (span.end - span.start < 1.0 / fps) throw std::invalid_argument("The recording is shorter than one frame");

    FlightPath path;
    path.fps = fps;
    path.rawSampleCount = s.size();
    path.trimmedStart = span.start - s.front().time;
    path.trimmedEnd = s.back().time - span.end;

    {
        // The unsmoothed poses are first brought to the output rate, because the statistics are
        // measured per frame.
        const std::vector<FlightPose> raw = resampleFlightPoses(s, poses, span.start, span.end, fps);
        std::vector<FlightSample> rawSamples;
        rawSamples.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i)
            rawSamples.push_back(flightPoseToSample(raw[i], static_cast<double>(i) / fps));
        path.rawStats = flightPathStats(rawSamples);
    }

    std::vector<FlightPose> work = resampleFlightPoses(s, poses, span.start, span.end, kWorkRate);
    // Repeated after resampling: a step may skip several samples, and signs that agree between
    // neighbours need not agree across the gap.
    alignHemispheres(work);
    smoothChannels(work, kWorkRate * options.smoothing);
    const std::size_t n = work.size();

    // 241 working poses at 30 fps give 240 / 120 · 30 + 1 = 61 frames and a duration of 2 s. The
    // minimum of two frames keeps the duration above zero.
    const auto frames = static_cast<std::size_t>(
        std::max<long long>(std::llrint(static_cast<double>(n - 1) / kWorkRate * fps) + 1, 2));
    path.duration = static_cast<double>(frames - 1) / fps;

    std::vector<double> index(frames);
    if (options.evenSpeed) {
        index = evenSpeedIndexes(work, frames, fps, path.duration, options.easeSeconds);
    } else {
        // Keeps the recorded timing: at 30 fps each frame moves on by 4 working poses.
        for (std::size_t i = 0; i < frames; ++i)
            index[i] = std::min(static_cast<double>(n - 1), kWorkRate * static_cast<double>(i) / fps);
    }
    // Rounding the frame count can leave the last index short of the end or past it, so the final
    // frame is set to the last pose.
    index.back() = static_cast<double>(n - 1);

    path.samples.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = index[i];
        FlightPose pose;
        if (x <= 0.0) {
            pose = work.front();
        } else if (x >= static_cast<double>(n - 1)) {
            pose = work.back();
        } else {
            // Here x lies strictly between 0 and n − 1, so work[k + 1] exists.
            const auto k = static_cast<std::size_t>(std::floor(x));
            pose = blendFlightPoses(work[k], work[k + 1], x - static_cast<double>(k));
        }
        path.samples.push_back(flightPoseToSample(pose, static_cast<double>(i) / fps));
    }
    path.smoothStats = flightPathStats(path.samples);
    return path;
}

}  // namespace anim
