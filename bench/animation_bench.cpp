// Camera moves through shots: building the camera flow of a 64-shot run with the view evened
// out, as a scrub into another run does, and one shot path camera sample on a built flow, each
// against one frame at 60 Hz. Prints
// "CAMERA FLOW BUILD shots=64 equalize=1 build_ms=… frame_ms=16.7 ratio=…" and
// "SHOT PATH SAMPLE shots=64 sample_us=… frame_ms=16.7 ratio=…".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "animation/shot_layout.h"
#include "animation/shot_path.h"
#include "bench_timing.h"

namespace {

constexpr std::size_t kShots = 64;
constexpr double kFrameMs = 1000.0 / 60.0;

// Two runs of 64 moving shots along a winding path, split by a cut; every shot has a lens.
AnimationTimeline twoRuns() {
    AnimationTimeline t;
    t.shotSettings.equalize = 1.0f;
    for (std::size_t i = 0; i < 2 * kShots; ++i) {
        CameraShot s;
        const double a = 0.4 * static_cast<double>(i);
        s.view.isExplicit = true;
        s.view.eye = {static_cast<float>(20.0 * std::cos(a)), static_cast<float>(20.0 * std::sin(a)),
                      static_cast<float>(1.5 + 0.1 * static_cast<double>(i % 7))};
        s.view.forward = {static_cast<float>(-std::sin(a)), static_cast<float>(std::cos(a)), -0.1f};
        s.view.fieldOfView = static_cast<float>(40 + i % 5 * 5);
        s.duration = 1.0 + 0.25 * static_cast<double>(i % 3);
        s.lens = {true, static_cast<float>(2 + i % 4), 5.6f, 0.0f, 0.0f};
        s.cut = i == kShots - 1;
        t.shots.push_back(s);
    }
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    using bench_timing::Clock;
    const AnimationTimeline t = twoRuns();
    const std::vector<anim::ShotSpan> spans = anim::shotSchedule(t);
    const double inFirst = 0.5 * (spans[1].start + spans[2].start);
    const double inSecond = 0.5 * (spans[kShots + 1].start + spans[kShots + 2].start);

    // Each call lands in the other run, so each builds that run's flow.
    std::vector<double> builds;
    for (int i = 0; i < 21; ++i) {
        const std::uint64_t before = anim::shotFlowBuildCount();
        const auto a = Clock::now();
        anim::shotPathCamera(t, i % 2 ? inSecond : inFirst);
        const auto b = Clock::now();
        if (anim::shotFlowBuildCount() != before + 1) {
            std::fprintf(stderr, "the scrub did not build a flow\n");
            return 1;
        }
        builds.push_back(bench_timing::ms(a, b));
    }
    const double buildMs = median(builds);
    std::printf("CAMERA FLOW BUILD shots=%zu equalize=1 build_ms=%s frame_ms=16.7 ratio=%s\n", kShots,
                bench_timing::three(buildMs).c_str(), bench_timing::three(buildMs / kFrameMs).c_str());

    // Playback through the built run: the cache holds, nothing is rebuilt.
    const std::uint64_t built = anim::shotFlowBuildCount();
    const double runStart = spans[0].holdEnd, runEnd = spans[kShots - 1].start;
    constexpr int kSamples = 20000;
    double sink = 0.0;
    std::vector<double> rounds;
    for (int r = 0; r < 5; ++r) {
        const auto a = Clock::now();
        for (int i = 0; i < kSamples; ++i)
            sink += anim::shotPathCamera(t, runStart + (runEnd - runStart) * i / kSamples).view.eye[0];
        rounds.push_back(bench_timing::ms(a, Clock::now()) * 1000.0 / kSamples);
    }
    if (anim::shotFlowBuildCount() != built) {
        std::fprintf(stderr, "playback rebuilt the flow\n");
        return 1;
    }
    const double sampleUs = median(rounds);
    std::printf("SHOT PATH SAMPLE shots=%zu sample_us=%s frame_ms=16.7 ratio=%.5f\n", kShots,
                bench_timing::two(sampleUs).c_str(), sampleUs / 1000.0 / kFrameMs);
    return std::isfinite(sink) ? 0 : 1;
}
