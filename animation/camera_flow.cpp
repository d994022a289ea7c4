/*
 * Builds a smooth camera move through a list of timed shots and evaluates it at any time.
 * buildCameraFlow validates the shots, lays a spline through the positions with a table of path
 * lengths, and prepares slopes for the other values. It may then sample that result to build a
 * time warp, so the warp has to come after everything else. Playback goes through sample, which
 * eases the time, applies the warp and hands over to sampleUnwarped; there, position is found by
 * distance travelled and the rest by time.
 */
#include "animation/camera_flow.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <tuple>

namespace anim {
namespace {

constexpr std::size_t kLengthSteps = 128;   // arc-length samples per path segment
constexpr std::size_t kWarpSteps = 1024;    // steps of the evening-out tables
constexpr double kDegrees = 57.29577951308232;

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scaled(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

bool finite3(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Zoom is the log of 1 / tan(half angle), so equal steps scale the picture by equal ratios; 90
// degrees gives 0, and fieldOfViewOf turns 0 back into 90. The clamp keeps the tangent positive
// and finite.
double zoomOf(double fieldOfView) {
    return std::log(1.0 / std::tan(std::numbers::pi * std::clamp(fieldOfView, 0.01, 179.9) / 360.0));
}

double fieldOfViewOf(double zoom) { return 2.0 * std::atan(1.0 / std::exp(zoom)) * kDegrees; }

// Index of the interval of a sorted list that holds x, clamped to 0 … size − 2.
std::size_t intervalOf(const std::vector<double>& list, double x) {
    // With fewer than two entries there is no interval, so callers that read entry i + 1 must have
    // two. In {0, 1, 3}, x = 1 gives 1, the interval it starts, and x = 3 is pulled back to 1.
    if (list.size() < 2) return 0;
    const auto it = std::upper_bound(list.begin(), list.end(), x);
    const std::ptrdiff_t i = (it - list.begin()) - 1;
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(list.size()) - 2));
}

// The speed curve of a run of two keys: a smoothstep rise over share a, a cruise, a fall over share b.
double twoKeyEase(double u, double a, double b) {
    // v is the cruise speed that makes the whole run cover exactly 1, as each ramp moves at half
    // of v on average. With a = b = 0.2, v is 1.25 and both the rise and the cruise formula give
    // 0.125 at u = 0.2, so the pieces meet. A share of 0 skips its ramp and with it the division.
    const double v = 1.0 / (1.0 - (a + b) / 2.0);
    double e;
    if (u < a) {
        const double w = u / a;
        e = v * a * (w * w * w - w * w * w * w / 2.0);
    } else if (u > 1.0 - b) {
        const double w = (1.0 - u) / b;
        e = 1.0 - v * b * (w * w * w - w * w * w * w / 2.0);
    } else {
        e = v * (u - a / 2.0);
    }
    return std::clamp(e, 0.0, 1.0);
}

}  // namespace

// Cubic Hermite curve over segment k: s = 0 gives point k and s = 1 gives point k + 1, so k + 1
// must exist. Tangents are per unit of interval width, hence the factor h.
Vec3 PathSpline::at(std::size_t k, double s) const {
    const double h = intervals[k + 1];
    const double s2 = s * s, s3 = s2 * s;
    Vec3 p;
    for (int c = 0; c < 3; ++c)
        p[c] = points[k][c] * (2.0 * s3 - 3.0 * s2 + 1.0) + h * tangents[k][c] * (s3 - 2.0 * s2 + s) +
               points[k + 1][c] * (3.0 * s2 - 2.0 * s3) + h * tangents[k + 1][c] * (s3 - s2);
    return p;
}

PathSpline buildPathSpline(const std::vector<Vec3>& points) {
    PathSpline spline;
    spline.points = points;
    const std::size_t n = points.size();
    spline.intervals.assign(n, 0.0);
    spline.tangents.assign(n, Vec3{0.0, 0.0, 0.0});
    if (n < 2) return spline;
    for (std::size_t i = 1; i < n; ++i) {
        const double d = length3(minus(points[i], points[i - 1]));
        // The square root of the distance gives centripetal spacing, which curbs overshoot where
        // short and long segments meet. Coinciding points get a small width, because the tangents
        // divide by it.
        spline.intervals[i] = d > 1e-6 ? std::sqrt(d) : 0.001;
    }
    const auto& h = spline.intervals;
    spline.tangents[0] = scaled(minus(points[1], points[0]), 1.0 / h[1]);
    spline.tangents[n - 1] = scaled(minus(points[n - 1], points[n - 2]), 1.0 / h[n - 1]);
    // Each inner tangent is the slope at the middle point of a parabola through three points, so
    // the nearer neighbour weighs more. For 0, 1, 5 on one axis the widths are 1 and 2, and the
    // tangent is (2 + 2) / 3 = 1.33.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Vec3 next = scaled(minus(points[i + 1], points[i]), h[i] / h[i + 1]);
        const Vec3 prev = scaled(minus(points[i], points[i - 1]), h[i + 1] / h[i]);
        spline.tangents[i] = scaled(plus(next, prev), 1.0 / (h[i] + h[i + 1]));
    }
    return spline;
}

double CameraFlow::Channel::at(const std::vector<double>& times, std::size_t j, double x) const {
    return hermite(times[j], times[j + 1], values[j], values[j + 1], slopes[j], slopes[j + 1], x);
}

CameraFlow buildCameraFlow(const std::vector<CameraFlowKey>& keys, const std::vector<double>& times,
                           CameraFlowSettings settings) {
    const std::size_t n = keys.size();
    if (n == 0 || times.size() != n) throw std::invalid_argument("Camera flow needs one time per shot");
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(times[i]) || (i > 0 && times[i] - times[i - 1] <= 1e-9))
            throw std::invalid_argument("Camera flow shot times must increase");
        if (!finite3(keys[i].position) || !std::isfinite(keys[i].fieldOfView))
            throw std::invalid_argument("Camera flow shot is not finite");
    }

    CameraFlow flow;
    settings.easeFraction = std::isnan(settings.easeFraction) ? 0.2 : std::clamp(settings.easeFraction, 0.01, 0.5);
    settings.equalize = std::isnan(settings.equalize) ? 0.0 : std::clamp(settings.equalize, 0.0, 1.0);
    flow.settings_ = settings;
    flow.times_ = times;
    flow.firstPosition_ = keys[0].position;

    // Path and its arc-length table.
    std::vector<Vec3> points;
    for (const CameraFlowKey& k : keys) points.push_back(k.position);
    flow.spline_ = buildPathSpline(points);
    // One leading zero plus kLengthSteps entries per segment puts shot i at index kLengthSteps *
    // i; three shots give 257 entries with the shots at 0, 128 and 256. positionAtLength relies on
    // this layout.
    flow.lengths_.assign(1, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        Vec3 previous = flow.spline_.at(k, 0.0);
        for (std::size_t j = 1; j <= kLengthSteps; ++j) {
            const Vec3 p = flow.spline_.at(k, static_cast<double>(j) / kLengthSteps);
            flow.lengths_.push_back(flow.lengths_.back() + length3(minus(p, previous)));
            previous = p;
        }
    }
    flow.total_ = flow.lengths_.back();

    // Progress is the percentage of path length reached at each shot. If the camera stays in one
    // place it follows the shot index instead, so three shots get 0, 50 and 100.
    flow.progress_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        flow.progress_[i] = flow.total_ > 1e-12 ? 100.0 * flow.lengths_[kLengthSteps * i] / flow.total_
                                                : 100.0 * static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(n - 1, 1));
    if (n >= 2 && flow.total_ > 1e-12) flow.progress_[n - 1] = 100.0;
    flow.progressSlopes_ = monotoneSlopes(times, flow.progress_);

    // Orientations in one hemisphere, the roll about the horizon unwrapped.
    for (std::size_t i = 0; i < n; ++i) {
        Quat q = quatFromFrame(keys[i].forward, keys[i].up);
        // q and -q are the same rotation; choosing the sign nearer the previous one makes the
        // blends turn the short way.
        if (i > 0 && quatDot(q, flow.orientations_.back()) < 0.0) q = {-q.w, -q.x, -q.y, -q.z};
        flow.orientations_.push_back(q);
        const auto [f, u] = quatToFrame(q);
        // r is the level right-hand direction and cross3(r, f) the level up, so roll is the angle
        // of u away from an upright view. Looking straight up or down leaves r without length, and
        // roll is set to 0. sampleUnwarped rebuilds up with the same two vectors, so both places
        // must keep the same signs.
        Vec3 r{f[1], -f[0], 0.0};
        double roll = normalize3(r) ? std::atan2(-dot3(r, u), dot3(cross3(r, f), u)) : 0.0;
        if (i > 0) {
            const double previous = flow.roll_.values.back();
            // Adds whole turns until the step from the previous roll is at most half a turn: after
            // 3.0, a roll of -3.0 becomes 3.283, and the camera does not spin back through zero.
            double d = std::fmod(roll - previous + std::numbers::pi, 2.0 * std::numbers::pi);
            if (d < 0.0) d += 2.0 * std::numbers::pi;
            roll = previous + d - std::numbers::pi;
        }
        flow.roll_.values.push_back(roll);
    }
    flow.roll_.slopes = monotoneSlopes(times, flow.roll_.values);

    // Squad control quaternions.
    flow.controls_ = flow.orientations_;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Quat& q = flow.orientations_[i];
        const Quat inverse = quatConjugate(q);
        const Vec3 a = quatLog(quatMultiply(inverse, flow.orientations_[i + 1]));
        const Vec3 b = quatLog(quatMultiply(inverse, flow.orientations_[i - 1]));
        const double hp = times[i] - times[i - 1], hn = times[i + 1] - times[i];
        // With equal time steps this comes to -(a + b) / 4, the usual squad control, and a steady
        // turn gives zero, leaving the control on the shot itself. The first and last controls
        // stay equal to their orientations.
        const Vec3 v = scaled(minus(scaled(minus(a, b), hn / (hp + hn)), a), 0.5);
        flow.controls_[i] = quatNormalized(quatMultiply(q, quatExp(v)));
    }

    for (const CameraFlowKey& k : keys) {
        flow.zoom_.values.push_back(zoomOf(k.fieldOfView));
        flow.logDistance_.values.push_back(std::log(std::max(k.distance, 0.001)));
    }
    flow.zoom_.slopes = monotoneSlopes(times, flow.zoom_.values);
    flow.logDistance_.slopes = monotoneSlopes(times, flow.logDistance_.values);

    const std::size_t extraCount = keys[0].extras.size();
    // Extras are carried only if all shots have the same number of them; otherwise samples have
    // none.
    const bool extrasAgree = std::all_of(keys.begin(), keys.end(),
                                         [&](const CameraFlowKey& k) { return k.extras.size() == extraCount; });
    if (extraCount > 0 && extrasAgree) {
        flow.extras_.resize(extraCount);
        for (std::size_t c = 0; c < extraCount; ++c) {
            for (const CameraFlowKey& k : keys)
                flow.extras_[c].values.push_back(std::isfinite(k.extras[c]) ? k.extras[c] : 0.0);
            flow.extras_[c].slopes = monotoneSlopes(times, flow.extras_[c].values);
        }
    }

    // Evening out the visual change: more time where the view changes more.
    const double span = times[n - 1] - times[0];
    if (settings.equalize > 0.0 && n >= 2 && span > 0.0) {
        std::vector<double> tau(kWarpSteps + 1);
        std::vector<CameraFlowSample> s(kWarpSteps + 1);
        for (std::size_t k = 0; k <= kWarpSteps; ++k) {
            tau[k] = times[0] + static_cast<double>(k) * span / kWarpSteps;
            s[k] = flow.sampleUnwarped(tau[k]);
        }
        std::vector<double> cost(kWarpSteps);
        for (std::size_t k = 0; k < kWarpSteps; ++k) {
            const double turn = std::acos(std::clamp(dot3(s[k].forward, s[k + 1].forward), -1.0, 1.0));
            const double zoom = std::fabs(zoomOf(s[k + 1].fieldOfView) - zoomOf(s[k].fieldOfView));
            // Movement counts relative to the distance, so moving 1 unit at distance 10 weighs as
            // much as a turn of 0.1 radians.
            const double move = length3(minus(s[k + 1].position, s[k].position)) / std::max(0.01, s[k].distance);
            cost[k] = kDegrees * (turn + zoom + move) + 0.3 * std::fabs(s[k + 1].progress - s[k].progress);
        }
        std::vector<double> sorted = cost;
        std::nth_element(sorted.begin(), sorted.begin() + kWarpSteps / 2, sorted.end());
        const double median = sorted[kWarpSteps / 2];
        if (median > 1e-12)
            for (double& c : cost) c = std::min(c, 5.0 * median);
        double sum = 0.0;
        for (double c : cost) sum += c;
        const double threshold = 0.001 * sum / kWarpSteps;
        // Steps with almost no change keep this plain share. Each run of busier steps keeps its
        // total time and shares it out by cost: four steps of 1 second with smoothed costs 1, 1,
        // 2, 4 get 0.5, 0.5, 1 and 2 seconds.
        std::vector<double> duration(kWarpSteps, span / kWarpSteps);
        for (std::size_t a = 0; a < kWarpSteps; ++a) {
            if (!(cost[a] > threshold)) continue;
            std::size_t b = a;
            while (b + 1 < kWarpSteps && cost[b + 1] > threshold) ++b;
            boxSmoothRange(cost, a, b, 20, 3);
            double p = 0.0;
            for (std::size_t k = a; k <= b; ++k) p += cost[k];
            if (p > 1e-12) {
                const double q = static_cast<double>(b - a + 1) * span / kWarpSteps;
                // The lower limit keeps the warped times rising, which the interval lookup and
                // slopes need.
                for (std::size_t k = a; k <= b; ++k) duration[k] = std::max(1e-6 * q, q * cost[k] / p);
            }
            a = b;
        }
        std::vector<double> w(kWarpSteps + 1, times[0]);
        for (std::size_t k = 0; k < kWarpSteps; ++k) w[k + 1] = w[k] + duration[k];
        const double scale = span / (w[kWarpSteps] - times[0]);
        for (double& x : w) x = times[0] + (x - times[0]) * scale;
        w[kWarpSteps] = times[n - 1];
        flow.warpSlopes_ = monotoneSlopes(w, tau);
        flow.warped_ = std::move(w);
        flow.flowTimes_ = std::move(tau);
    }
    return flow;
}

std::size_t CameraFlow::segmentAt(double t) const { return intervalOf(times_, t); }

double CameraFlow::easeTime(double t) const {
    const std::size_t n = times_.size();
    const double t0 = times_.front(), t1 = times_.back();
    if (!(t1 - t0 > 0.0)) return t0;
    const double x = std::clamp(t, t0, t1);
    switch (settings_.easing) {
    case CameraFlowEasing::none: return x;
    case CameraFlowEasing::everyKey: {
        const std::size_t j = segmentAt(x);
        const double d = times_[j + 1] - times_[j];
        const double s = std::clamp((x - times_[j]) / d, 0.0, 1.0);
        return times_[j] + s * s * (3.0 - 2.0 * s) * d;
    }
    case CameraFlowEasing::ends: break;
    }
    if (n == 2) {
        const double a = settings_.easeStart ? settings_.easeFraction : 0.0;
        const double b = settings_.easeEnd ? settings_.easeFraction : 0.0;
        return t0 + (t1 - t0) * twoKeyEase((x - t0) / (t1 - t0), a, b);
    }
    const std::size_t j = segmentAt(x);
    const double d = times_[j + 1] - times_[j];
    const double s = (x - times_[j]) / d;
    // This quintic starts at rest and reaches s = 1 with slope 1, so it joins the unmodified time
    // of the next segment without a jump in speed; s = 0.5 gives 0.34. easeFraction has no effect
    // beyond two shots.
    if (j == 0 && settings_.easeStart) return times_[0] + (3.0 * s * s - 8.0 * s + 6.0) * s * s * s * d;
    if (j == n - 2 && settings_.easeEnd) {
        const double r = 1.0 - s;
        return times_[j + 1] - (3.0 * r * r - 8.0 * r + 6.0) * r * r * r * d;
    }
    return x;
}

// Finds the table step that holds the length and turns it back into a segment and its parameter.
// Step 130 with half of it covered is segment 1 at s = 2.5 / 128. A step of zero length uses its
// start.
Vec3 CameraFlow::positionAtLength(double length) const {
    if (spline_.segments() == 0 || !(total_ > 1e-12)) return firstPosition_;
    const double d = std::clamp(length, 0.0, total_);
    const std::size_t i = intervalOf(lengths_, d);
    const std::size_t k = std::min(i / kLengthSteps, times_.size() - 2);
    const double step = lengths_[i + 1] - lengths_[i];
    const double frac = step > 1e-15 ? (d - lengths_[i]) / step : 0.0;
    const double s = std::clamp((static_cast<double>(i - kLengthSteps * k) + frac) / kLengthSteps, 0.0, 1.0);
    return spline_.at(k, s);
}

CameraFlowSample CameraFlow::sampleUnwarped(double t) const {
    CameraFlowSample out;
    const std::size_t n = times_.size();
    if (n == 1) {
        out.position = firstPosition_;
        std::tie(out.forward, out.up) = quatToFrame(orientations_[0]);
        out.fieldOfView = fieldOfViewOf(zoom_.values[0]);
        out.distance = std::exp(logDistance_.values[0]);
        for (const Channel& c : extras_) out.extras.push_back(c.values[0]);
        return out;
    }
    const double x = std::clamp(t, times_.front(), times_.back());
    const std::size_t j = segmentAt(x);
    const double l = std::clamp((x - times_[j]) / (times_[j + 1] - times_[j]), 0.0, 1.0);

    const double p = hermite(times_[j], times_[j + 1], progress_[j], progress_[j + 1], progressSlopes_[j],
                             progressSlopes_[j + 1], x);
    out.progress = std::clamp(p, std::min(progress_[j], progress_[j + 1]), std::max(progress_[j], progress_[j + 1]));
    out.position = positionAtLength(out.progress / 100.0 * total_);

    // The blend weight is 0 at both shots, so their orientations are met exactly, and peaks at 0.5
    // halfway between them.
    const Quat q = quatSlerp(quatSlerp(orientations_[j], orientations_[j + 1], l),
                             quatSlerp(controls_[j], controls_[j + 1], l), 2.0 * l * (1.0 - l));
    Vec3 f = rotateByQuat(q, {0.0, 0.0, -1.0});
    normalize3(f);
    out.forward = f;
    Vec3 r{f[1], -f[0], 0.0};
    // Close to vertical the level directions turn wildly with small changes of f, so up comes from
    // the quaternion there and not from the roll channel.
    if (normalize3(r) && std::fabs(f[2]) < 0.999) {
        const double roll = roll_.at(times_, j, x);
        out.up = minus(scaled(cross3(r, f), std::cos(roll)), scaled(r, std::sin(roll)));
    } else {
        out.up = rotateByQuat(q, {0.0, 1.0, 0.0});
    }
    out.fieldOfView = fieldOfViewOf(zoom_.at(times_, j, x));
    out.distance = std::exp(logDistance_.at(times_, j, x));
    for (const Channel& c : extras_) out.extras.push_back(c.at(times_, j, x));
    return out;
}

CameraFlowSample CameraFlow::sample(double t) const {
    if (times_.size() == 1) return sampleUnwarped(times_[0]);
    double x = easeTime(t);
    if (!warped_.empty()) {
        const std::size_t j = intervalOf(warped_, x);
        const double e = hermite(warped_[j], warped_[j + 1], flowTimes_[j], flowTimes_[j + 1], warpSlopes_[j],
                                 warpSlopes_[j + 1], x);
        // equalize mixes plain and evened-out time: x = 2, e = 3 and a setting of 0.25 give 2.25.
        // Easing has already been applied, so the warp acts on eased time.
        x += (e - x) * settings_.equalize;
    }
    return sampleUnwarped(x);
}

// Runs the full build with the point indices as times, so these percentages match those of a real
// flow. Points at 0, 1 and 4 on a line give 0, 25 and 100.
std::vector<double> keyProgressAlongPath(const std::vector<Vec3>& points) {
    if (points.empty()) return {};
    std::vector<CameraFlowKey> keys(points.size());
    std::vector<double> times(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        keys[i].position = points[i];
        times[i] = static_cast<double>(i);
    }
    CameraFlowSettings settings;
    settings.easing = CameraFlowEasing::none;
    return buildCameraFlow(keys, times, settings).keyProgress();
}

}  // namespace anim
