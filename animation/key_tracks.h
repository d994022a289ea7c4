#pragma once
// Key lists: evaluation (step, linear and smooth segments with easing, limited smooth
// tangents, angle unwrapping, clamping) and the list operations that set, find, move
// and erase keys while keeping the list sorted with no two keys within 1e-6 s.

#include "animation/channel_table.h"

#include <optional>
#include <vector>

namespace anim {

// Maps degrees into −180 ≤ a < 180.
double wrap180(double degrees);
// Maps degrees into 0 ≤ a < 360.
double wrap360(double degrees);

// The four keys around a segment from (ti, yi) to (tj, yj); tp/yp and tq/yq are the
// neighbours (or stand-ins when hasPrev/hasNext are false).
struct KeySegment {
    double tp = 0.0, ti = 0.0, tj = 1.0, tq = 2.0;
    double yp = 0.0, yi = 0.0, yj = 0.0, yq = 0.0;
    bool hasPrev = false;
    bool hasNext = false;
};

double interpolateSegment(const KeySegment& segment, std::uint8_t interpolation, bool easeOut, bool easeIn,
                          bool monotone, double time);

struct KeyPoint {
    double t = 0.0;
    double y = 0.0;
};

// Slope at the middle point; 0 next to a missing neighbour, at a flat side, and (with
// the monotone flag) at a local extreme; otherwise limited to 3 × the smaller side slope.
double smoothKeyTangent(KeyPoint p0, KeyPoint p1, KeyPoint p2, bool left, bool right, bool monotone);

// The key list's value at a time. Callers pass the row's kind and range; monotone is
// on for every non-discrete row.
float evaluateKeys(const std::vector<ChannelKey>& keys, ChannelKind kind, float minimum, float maximum,
                   bool monotone, double time);
// Evaluates against a row (monotone unless discrete).
float evaluateKeys(const std::vector<ChannelKey>& keys, const KeyRow& row, double time);

// Stores a key at its sorted place, replacing a key within 1e-6 s; returns its index.
// Throws std::invalid_argument "Key time and value must be finite" and
// std::length_error "Too many keys in a track".
std::size_t setKey(std::vector<ChannelKey>& keys, const ChannelKey& key);
std::size_t setKey(std::vector<ChannelKey>& keys, double time, float value, std::uint8_t interpolation,
                   bool easeIn, bool easeOut);

// Removes the key within the tolerance of the time; false when there is none.
bool eraseKeyNear(std::vector<ChannelKey>& keys, double time, double tolerance);

// Takes the key within the tolerance of `from` out and stores it again at `to`
// (replacing a key within 1e-6 s of `to`); its new index, or none.
std::optional<std::size_t> moveKeyNear(std::vector<ChannelKey>& keys, double from, double to, double tolerance);

// Wraps (angle rows) or clamps (other rows) a value into what the row holds.
float fitToRow(const KeyRow& row, double value);

}  // namespace anim
