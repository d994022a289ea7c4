/*
 * Evaluates sorted key lists at any time and edits them. evaluateKeys finds the segment around the
 * time, gathers its neighbours into a KeySegment, unwraps angles and calls interpolateSegment,
 * which applies easing and, for smooth segments, gets both end slopes from smoothKeyTangent. The
 * result is wrapped or clamped last. Evaluation relies on keys in time order, which setKey keeps
 * by inserting at the sorted place; moveKeyNear stores through it too.
 */
#include "animation/key_tracks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace anim {

// The shift by 180 before fmod and back after it puts the seam at the half turn: 190 gives 10,
// then −170; −190 gives −10, then 350, then 170.
double wrap180(double degrees) {
    double r = std::fmod(degrees + 180.0, 360.0);
    if (r < 0.0) r += 360.0;
    return r - 180.0;
}

double wrap360(double degrees) {
    double r = std::fmod(degrees, 360.0);
    if (r < 0.0) r += 360.0;
    // A tiny negative remainder plus 360 can round to exactly 360, which lies outside the
    // half-open range.
    if (r >= 360.0) r = 0.0;
    return r;
}

double smoothKeyTangent(KeyPoint p0, KeyPoint p1, KeyPoint p2, bool left, bool right, bool monotone) {
    if (!left || !right) return 0.0;
    const double s0 = (p1.y - p0.y) / (p1.t - p0.t);
    if (s0 == 0.0) return 0.0;
    const double s1 = (p2.y - p1.y) / (p2.t - p1.t);
    if (s1 == 0.0) return 0.0;
    double m = (p2.y - p0.y) / (p2.t - p0.t);
    if (monotone) {
        if ((s0 > 0.0) != (s1 > 0.0)) return 0.0;
        // Side slopes of 1 and 10 over equal times give m = 5.5 and a bound of 3, so 3 is used. A
        // steeper tangent could carry the curve past a key's value and back.
        const double bound = 3.0 * std::min(std::fabs(s0), std::fabs(s1));
        if (std::fabs(m) > bound) m = std::copysign(bound, m);
    }
    return m;
}

double interpolateSegment(const KeySegment& s, std::uint8_t interpolation, bool easeOut, bool easeIn,
                          bool monotone, double x) {
    if (interpolation == static_cast<std::uint8_t>(Interpolation::step)) return s.yi;

    const double d = s.tj - s.ti;
    // A segment without length takes h = 0 and so yields its start value instead of dividing by
    // zero. With easing out alone, the midpoint 0.5 becomes 0.25 × 1.5 = 0.375.
    double h = d > 0.0 ? std::clamp((x - s.ti) / d, 0.0, 1.0) : 0.0;

    // Easing reshapes the segment parameter: slope 0 at an eased end.
    if (easeOut && easeIn) h = h * h * (3.0 - 2.0 * h);
    else if (easeOut) h = h * h * (2.0 - h);
    else if (easeIn) h = 1.0 - (1.0 - h) * (1.0 - h) * (1.0 + h);

    if (interpolation == static_cast<std::uint8_t>(Interpolation::linear)) return s.yi + (s.yj - s.yi) * h;

    // Cubic Hermite with slopes per second.
    const double mi = smoothKeyTangent({s.tp, s.yp}, {s.ti, s.yi}, {s.tj, s.yj}, s.hasPrev, true, monotone);
    // A missing neighbour makes its end slope 0, so a smooth curve levels off there.
    const double mj = smoothKeyTangent({s.ti, s.yi}, {s.tj, s.yj}, {s.tq, s.yq}, true, s.hasNext, monotone);
    const double h2 = h * h, h3 = h2 * h;
    // The slopes are per second while h runs from 0 to 1, hence the factor d on both slope terms.
    return (h3 - 2.0 * h2 + h) * d * mi + (2.0 * h3 - 3.0 * h2 + 1.0) * s.yi + (3.0 * h2 - 2.0 * h3) * s.yj +
           (h3 - h2) * d * mj;
}

float evaluateKeys(const std::vector<ChannelKey>& keys, ChannelKind kind, float minimum, float maximum,
                   bool monotone, double x) {
    if (keys.empty()) return 0.0f;
    const std::size_t n = keys.size();
    double value;
    // Written as a negation so that a NaN time also takes the first key and never reaches the
    // search.
    if (!(x > keys.front().time)) {
        value = keys.front().value;
    } else if (x >= keys.back().time) {
        value = keys.back().value;
    } else {
        // The segment from the last key at or before x to the next one.
        auto upper = std::upper_bound(keys.begin(), keys.end(), x,
                                      [](double t, const ChannelKey& k) { return t < k.time; });
        // x lies strictly between the first and last key times here, so upper is neither begin nor
        // end and both i and i + 1 are valid.
        const std::size_t i = static_cast<std::size_t>(upper - keys.begin()) - 1;
        const ChannelKey& ki = keys[i];
        const ChannelKey& kj = keys[i + 1];
        const auto step = static_cast<std::uint8_t>(Interpolation::step);

        KeySegment s;
        // A neighbour counts only if its segment towards this one is not a step. Next to a held
        // value the curve therefore starts or ends flat.
        s.hasPrev = i > 0 && keys[i - 1].interpolation != step;
        s.hasNext = i + 2 < n && kj.interpolation != step;
        s.ti = ki.time;
        s.tj = kj.time;
        s.yi = ki.value;
        s.yj = kj.value;
        s.tp = s.hasPrev ? keys[i - 1].time : ki.time - 1.0;
        s.yp = s.hasPrev ? keys[i - 1].value : ki.value;
        s.tq = s.hasNext ? keys[i + 2].time : kj.time + 1.0;
        s.yq = s.hasNext ? keys[i + 2].value : kj.value;

        if (kind == ChannelKind::angle) {
            // Unwrap around yi so the curve takes the shorter arc.
            s.yp = s.yi + wrap180(s.yp - s.yi);
            // From 350 to 10 the difference −340 wraps to 20, so yj becomes 370 and the curve
            // crosses north instead of turning back 340 degrees; wrap360 brings the result back at
            // the end.
            s.yj = s.yi + wrap180(s.yj - s.yi);
            // Measured from the already unwrapped yj, so this must follow the line above.
            s.yq = s.yj + wrap180(s.yq - s.yj);
        }
        const std::uint8_t interpolation = kind == ChannelKind::discrete ? step : ki.interpolation;
        value = interpolateSegment(s, interpolation, ki.easeOut, kj.easeIn, monotone, x);
    }

    // Angles are wrapped only; minimum and maximum play no part for them.
    if (kind == ChannelKind::angle) return static_cast<float>(wrap360(value));
    return std::clamp(static_cast<float>(value), minimum, maximum);
}

float evaluateKeys(const std::vector<ChannelKey>& keys, const KeyRow& row, double time) {
    return evaluateKeys(keys, row.kind, row.minimum, row.maximum, row.kind != ChannelKind::discrete, time);
}

std::size_t setKey(std::vector<ChannelKey>& keys, const ChannelKey& key) {
    if (!std::isfinite(key.time) || !std::isfinite(key.value))
        throw std::invalid_argument("Key time and value must be finite");
    // Replacement comes before the size check, so a full track can still have its existing keys
    // changed. The new key's time is stored as well.
    if (auto near = findKeyIndexNear(keys, key.time, kKeyTimeEpsilon)) {
        keys[*near] = key;
        return *near;
    }
    if (keys.size() >= kMaxTrackKeys) throw std::length_error("Too many keys in a track");
    const std::size_t at = lowerKeyIndex(keys, key.time);
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), key);
    return at;
}

std::size_t setKey(std::vector<ChannelKey>& keys, double time, float value, std::uint8_t interpolation,
                   bool easeIn, bool easeOut) {
    return setKey(keys, ChannelKey{time, value, interpolation, easeIn, easeOut});
}

bool eraseKeyNear(std::vector<ChannelKey>& keys, double time, double tolerance) {
    auto near = findKeyIndexNear(keys, time, tolerance);
    if (!near) return false;
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(*near));
    return true;
}

std::optional<std::size_t> moveKeyNear(std::vector<ChannelKey>& keys, double from, double to, double tolerance) {
    // Tested before the erase, so a bad target time leaves the key where it was.
    if (!std::isfinite(to)) return std::nullopt;
    auto near = findKeyIndexNear(keys, from, tolerance);
    if (!near) return std::nullopt;
    ChannelKey key = keys[*near];
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(*near));
    key.time = to;
    // The erase has freed a place, so moving works in a full track. The index returned is the one
    // after removal and reinsertion.
    return setKey(keys, key);
}

float fitToRow(const KeyRow& row, double value) {
    if (row.kind == ChannelKind::angle) return static_cast<float>(wrap360(value));
    return std::clamp(static_cast<float>(value), row.minimum, row.maximum);
}

}  // namespace anim
