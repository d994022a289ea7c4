#pragma once
// One continuous camera motion through the cameras of a run of moving shots: a smooth path
// for the eye, squad orientations with an unwrapped roll, field of view, orbit distance and
// further channels, a speed curve and an optional evening-out of the visual change.
// Built once, read-only afterwards: several threads may sample one flow.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "animation/curve_helpers.h"

namespace anim {

struct CameraFlowKey {
    Vec3 position{0.0, 0.0, 0.0};
    Vec3 forward{0.0, 1.0, 0.0};  // any non-zero length
    Vec3 up{0.0, 0.0, 1.0};       // need not be orthogonal to forward
    double fieldOfView = 45.0;    // degrees
    double distance = 10.0;
    std::vector<double> extras;
};

enum class CameraFlowEasing : std::uint8_t { none = 0, ends = 1, everyKey = 2 };

struct CameraFlowSettings {
    CameraFlowEasing easing = CameraFlowEasing::ends;
    double easeFraction = 0.2;  // two keys only; 0.01 … 0.5 at build
    double equalize = 0.0;      // 0 … 1 at build
    bool easeStart = true;
    bool easeEnd = true;
};

struct CameraFlowSample {
    Vec3 position{0.0, 0.0, 0.0};
    Vec3 forward{0.0, 1.0, 0.0};
    Vec3 up{0.0, 0.0, 1.0};
    double fieldOfView = 45.0;
    double distance = 10.0;
    double progress = 0.0;  // percent of the path length
    std::vector<double> extras;
};

// The key points of a path with their centripetal knot intervals and tangents.
struct PathSpline {
    std::vector<Vec3> points;
    std::vector<double> intervals;  // h_k of segment k − 1 → k; intervals[0] unused
    std::vector<Vec3> tangents;

    std::size_t segments() const { return points.size() < 2 ? 0 : points.size() - 1; }
    Vec3 at(std::size_t segment, double s) const;
};

PathSpline buildPathSpline(const std::vector<Vec3>& points);

class CameraFlow {
public:
    CameraFlowSample sample(double t) const;
    CameraFlowSample sampleUnwarped(double t) const;
    double easeTime(double t) const;
    Vec3 positionAtLength(double length) const;
    std::size_t segmentAt(double t) const;

    const std::vector<double>& keyProgress() const { return progress_; }
    double totalLength() const { return total_; }
    bool hasEqualization() const { return !warped_.empty(); }

private:
    friend CameraFlow buildCameraFlow(const std::vector<CameraFlowKey>&, const std::vector<double>&,
                                      CameraFlowSettings);
    struct Channel {
        std::vector<double> values, slopes;
        double at(const std::vector<double>& times, std::size_t j, double x) const;
    };

    std::vector<double> times_;
    CameraFlowSettings settings_;
    Vec3 firstPosition_{0.0, 0.0, 0.0};
    PathSpline spline_;
    std::vector<double> lengths_;
    double total_ = 0.0;
    std::vector<double> progress_, progressSlopes_;
    std::vector<Quat> orientations_, controls_;
    Channel roll_, zoom_, logDistance_;
    std::vector<Channel> extras_;
    std::vector<double> warped_, flowTimes_, warpSlopes_;
};

// Throws std::invalid_argument on a count mismatch, times that do not increase or a
// camera that is not finite.
CameraFlow buildCameraFlow(const std::vector<CameraFlowKey>& keys, const std::vector<double>& times,
                           CameraFlowSettings settings);

// Percent of the path length reached at each point when a flow runs through the points.
std::vector<double> keyProgressAlongPath(const std::vector<Vec3>& points);

}  // namespace anim
