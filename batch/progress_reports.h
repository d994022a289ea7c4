#pragma once
// What a batch render tells its parent while it traces: "SAMPLES"/"FRAMES" lines at most
// once a second, "PROGRESS" lines at most every 200 ms (both also on the last sample and
// when stopping), the stop file, the progress handed to a caller's callback, adaptive
// sampling set-up and its end-of-frame report, and the beauty-pass element mask.
// Every rate limit reads the clock it is given, so tests drive time themselves.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/records/output_options.h"
#include "app/records/render_elements.h"

class Renderer;

namespace batch {

using Clock = std::function<std::chrono::steady_clock::time_point()>;
Clock steadyClock();

// (progress 0..1, samples traced, seconds elapsed) -> false to cancel.
using ProgressCallback = std::function<bool(double progress, std::uint32_t samples, double seconds)>;

// The stop file of `--stop-file`: tested at most every 100 ms; once it exists the flag
// stays set and "STOP AND SAVE requested" is printed once. The file is not deleted.
class StopFileWatch {
public:
    explicit StopFileWatch(std::filesystem::path path) : path_(std::move(path)) {}
    bool poll(std::chrono::steady_clock::time_point now);
    bool requested() const { return requested_; }

private:
    std::filesystem::path path_;
    bool requested_ = false;
    bool checked_ = false;
    std::chrono::steady_clock::time_point lastCheck_{};
};

// The per-sample report of one traced frame of the batch renderer.
struct SampleReportSettings {
    std::uint32_t frameSamples = 1;  // N
    double timeLimit = 0;            // seconds, 0 none
    bool progress = false;           // "--progress"
    double traceShare = 1;           // w: the beauty's share of the frame's progress
    const char* word = "SAMPLES";    // "FRAMES" in the motion test modes
};

class SampleReporter {
public:
    SampleReporter(SampleReportSettings settings, StopFileWatch* stopFile, Clock clock);
    // After sample n (1-based) of the frame: prints the rate-limited lines and answers
    // whether tracing goes on (false on the time limit or the stop file).
    bool report(std::uint32_t n);
    // Part way through sample done + 1, `share` of its rows traced: a "PROGRESS" line under the
    // same 200 ms limit, so that a frame whose samples take long still shows it moving.
    void inSample(std::uint32_t done, double share);
    // Progress of the element passes after the beauty: p = (1 - w) x + w.
    void elementProgress(double x, std::string_view element, std::uint32_t samples);
    double elapsedSeconds() const;
    bool stopped() const { return stopped_; }
    std::chrono::steady_clock::time_point start() const { return start_; }

private:
    SampleReportSettings settings_;
    StopFileWatch* stopFile_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastSamples_{}, lastProgress_{};
    bool stopped_ = false;

    void writeProgress(double n, std::uint32_t samples, std::chrono::steady_clock::time_point now);
};

// While it lives, the renderer reports each band of a banded final-frame trace to `report`
// (the share of the sample's rows traced so far).
class BandProgressScope {
public:
    BandProgressScope(Renderer& renderer, std::function<void(double share)> report);
    ~BandProgressScope();
    BandProgressScope(const BandProgressScope&) = delete;
    BandProgressScope& operator=(const BandProgressScope&) = delete;

private:
    Renderer& renderer_;
};

// The callback a final frame gets under "--progress": prints every report and never cancels.
ProgressCallback progressPrinter();

// An element's name for a log line: every character above code 127 becomes "?".
std::string asciiName(std::string_view name);

// Adaptive sampling of a frame from the output options: off without a noise threshold;
// the minimum 16 when "noisemin" is 0; metric 0 when K4_ADAPTIVE_METRIC is "relative".
void setUpAdaptiveSampling(Renderer& renderer, const OutputOptions& options);
// The "ADAPTIVE threshold=" line after a frame (nothing when adaptive sampling was off),
// then the adaptive state moves from active to stopped.
void reportAdaptive(Renderer& renderer, std::uint32_t traced, const OutputOptions& options);

// The beauty-pass element mask of a list (0 when HALCYTE_ELEMENT_PASSES is "separate").
std::uint32_t batchBeautyElementMask(const RenderElementList& elements);

}  // namespace batch
