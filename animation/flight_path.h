#pragma once
// Turns a live camera capture into a clean camera path at a frame rate: broken samples dropped,
// samples ordered and merged, still ends trimmed, hand jitter smoothed, optionally re-timed to an
// even pace with eased ends, and the raw and smoothed paths measured.

#include <cstdint>
#include <vector>

#include "animation/curve_helpers.h"

namespace anim {

struct FlightSample {
    double time = 0.0;  // seconds; any origin in a capture, i / fps in a processed path
    Vec3 position{0.0, 0.0, 0.0};
    Vec3 forward{0.0, 1.0, 0.0};  // need be neither unit nor orthogonal to up in a capture
    Vec3 up{0.0, 0.0, 1.0};
    double fieldOfView = 60.0;  // degrees
};

struct FlightOptions {
    double fps = 30.0;        // 1..240
    double smoothing = 0.25;  // width of the jitter filter, seconds
    bool trimIdle = true;
    bool evenSpeed = false;
    double easeSeconds = 0.5;
};

struct FlightPose {
    Vec3 position{0.0, 0.0, 0.0};
    Quat orientation;
    double zoom = 0.0;  // ln(1 / tan(fov / 2))
};

struct FlightPathStats {
    double meanStep = 0.0;
    double accelRms = 0.0;
    double turnRms = 0.0;  // degrees
    double maxStepChange = 0.0;
    std::uint64_t count = 0;
};

struct FlightPath {
    std::vector<FlightSample> samples;  // one per output frame
    double fps = 0.0;
    double duration = 0.0;  // (samples − 1) / fps
    double trimmedStart = 0.0;
    double trimmedEnd = 0.0;
    FlightPathStats rawStats;
    FlightPathStats smoothStats;
    std::uint64_t rawSampleCount = 0;
};

// Raises std::invalid_argument for a frame rate outside 1..240, fewer than two samples after
// cleaning, or a recording shorter than one frame after trimming.
FlightPath flightRecordingToPath(std::vector<FlightSample> recording, const FlightOptions& options);

// Poses at from, from + 1/rate, … (the last clamped to `to`), blended between the samples around each time.
std::vector<FlightPose> resampleFlightPoses(const std::vector<FlightSample>& samples,
                                            const std::vector<FlightPose>& poses, double from, double to,
                                            double rate);
FlightPose blendFlightPoses(const FlightPose& a, const FlightPose& b, double u);
FlightSample flightPoseToSample(const FlightPose& pose, double time);
// In place, sigma in samples; ends are point reflections, so a straight ramp passes unchanged.
void gaussianSmooth(std::vector<double>& values, double sigma);
FlightPathStats flightPathStats(const std::vector<FlightSample>& samples);

}  // namespace anim
