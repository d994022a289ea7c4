// Camera moves through shots: building the camera flow of a 64-shot run with the view evened
// out, as a scrub into another run does, and one shot path camera sample on a built flow, each
// against one frame at 60 Hz. Prints
// "CAMERA FLOW BUILD shots=64 equalize=1 build_ms=… frame_ms=16.7 ratio=…" and
// "SHOT PATH SAMPLE shots=64 sample_us=… frame_ms=16.7 ratio=…".
// Sampling and sequence jobs: one sample of a fully keyed timeline with a host animation against
// a 60 Hz frame, and writing a 9000-frame motion-blurred sequence job beside Python's json.dumps
// of the same document in the same run. Prints
// "TIMELINE SAMPLE channels=70 lights=512 instances=4096 sample_us=… frame_ms=16.7 ratio=…"
// (target at most 0.05) and "SEQUENCE WRITE frames=9000 motion=1 write_ms=… py_ms=… ratio=…"
// (target at most 1.0), "ANIMATION JOB frames=9000 motion=1 queue_ms=… read_ms=… ratio=…" (building
// and writing an animation render's job against the batch renderer's read of that file, target at
// most 2.0), and "FLIGHT SMOOTH samples=72000 ours_ms=… scipy_ms=… ratio=…" (target at
// most 1.0).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "animation/channel_table.h"
#include "animation/flight_path.h"
#include "animation/sequence_file.h"
#include "animation/shot_layout.h"
#include "animation/shot_path.h"
#include "animation/timeline_sampling.h"
#include "batch/scene_inputs.h"
#include "batch/sequence_frame.h"
#include "batch/sequence_setup.h"
#include "bench_timing.h"
#include "storage/pending_output.h"
#include "ui/timeline/animation_render.h"
#include "support/process_driver.h"

#include <fstream>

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

std::vector<ChannelKey> keysOver(const KeyRow& row, int count, double seconds) {
    std::vector<ChannelKey> keys;
    for (int i = 0; i < count; ++i) {
        const double u = 0.5 + 0.5 * std::sin(1.7 * i);
        keys.push_back({seconds * i / (count - 1), static_cast<float>(row.minimum + (row.maximum - row.minimum) * u),
                        static_cast<std::uint8_t>(anim::Interpolation::smooth), false, false});
    }
    return keys;
}

// Every channel, 512 lights and the shutter keyed, camera keys, the date-and-time sun, and a
// host animation moving 4096 instances with a host camera and environment values.
AnimationTimeline fullyKeyed() {
    AnimationTimeline t;
    constexpr double kSeconds = 10.0;
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c) t.channels[c] = keysOver(anim::channelRow(c), 12, kSeconds);
    for (std::uint32_t id = 0; id < 512; ++id) {
        LightTrack& l = t.findOrAddLightTrack(id, "light" + std::to_string(id));
        l.multiplier = keysOver(anim::lightMultiplierRow(), 8, kSeconds);
        l.enabled = keysOver(anim::lightEnabledRow(), 4, kSeconds);
    }
    t.shutter = keysOver(anim::shutterRow(), 6, kSeconds);
    for (int i = 0; i < 8; ++i) {
        CameraKey k;
        k.time = kSeconds * i / 7;
        k.view.azimuth = 0.4f * static_cast<float>(i);
        t.cameraKeys.push_back(k);
    }
    t.sun.enabled = true;
    HostAnimation& h = t.host;
    h.end = 300;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        HostInstanceTrack track;
        track.instance = i;
        for (int f = 0; f < 30; ++f) {
            const auto c = static_cast<float>(std::cos(0.1 * f)), s = static_cast<float>(std::sin(0.1 * f));
            track.samples.push_back({c, -s, 0, static_cast<float>(i), s, c, 0, 0, 0, 0, 1, static_cast<float>(f)});
        }
        h.instances.push_back(std::move(track));
    }
    for (std::uint8_t c = 4; c < 20; ++c) h.environment.push_back({c, 0, std::vector<float>(30, 1.0f), OutOfRange::inherited()});
    return t;
}

// A moving camera, a few keyed channels and lights, for a long motion-blurred sequence.
AnimationTimeline sequenceTimeline() {
    AnimationTimeline t;
    constexpr double kSeconds = 300.0;
    for (int i = 0; i < 16; ++i) {
        CameraKey k;
        k.time = kSeconds * i / 15;
        k.view.azimuth = 0.4f * static_cast<float>(i);
        k.view.distance = 5.0f + static_cast<float>(i);
        t.cameraKeys.push_back(k);
    }
    for (std::size_t c : {0, 4, 18, 41, 45}) t.channels[c] = keysOver(anim::channelRow(c), 10, kSeconds);
    for (std::uint32_t id = 0; id < 4; ++id)
        t.findOrAddLightTrack(id, "light" + std::to_string(id)).multiplier = keysOver(anim::lightMultiplierRow(), 6, kSeconds);
    return t;
}

int timelineSampleBench() {
    const AnimationTimeline t = fullyKeyed();
    std::vector<double> rounds;
    double sink = 0.0;
    for (int r = 0; r < 7; ++r) {
        constexpr int kSamples = 40;
        const auto a = bench_timing::Clock::now();
        for (int i = 0; i < kSamples; ++i) {
            const TimelineSample s = anim::sample(t, 0.013 + 9.9 * i / kSamples);
            sink += s.values[7] + static_cast<double>(s.instances.size());
        }
        rounds.push_back(bench_timing::ms(a, bench_timing::Clock::now()) * 1000.0 / kSamples);
    }
    const double sampleUs = median(rounds);
    std::printf("TIMELINE SAMPLE channels=70 lights=512 instances=4096 sample_us=%s frame_ms=16.7 ratio=%.5f\n",
                bench_timing::two(sampleUs).c_str(), sampleUs / 1000.0 / kFrameMs);
    return std::isfinite(sink) ? 0 : 1;
}

int sequenceWriteBench() {
    anim::SequenceRequest request;
    request.output = "frames/shot_#####.png";
    request.project = "project.pstudio";
    request.width = 1920;
    request.height = 1080;
    request.first = 0;
    request.last = 8999;
    request.motionBlur.enabled = true;
    const anim::AnimationSequence seq = anim::buildSequenceFrames(sequenceTimeline(), request);
    std::vector<double> rounds;
    std::string text;
    for (int r = 0; r < 5; ++r) {
        const auto a = bench_timing::Clock::now();
        text = anim::writeSequenceFile(seq);
        rounds.push_back(bench_timing::ms(a, bench_timing::Clock::now()));
    }
    const std::string path = test_support::freshFolder("animation-bench") + "/job.sequence.json";
    std::ofstream(path, std::ios::binary) << text;
    const char* script = R"(
import json, sys, time
doc = json.load(open(sys.argv[1], encoding="utf-8"))
rounds = []
for _ in range(5):
    a = time.perf_counter()
    json.dumps(doc)
    rounds.append((time.perf_counter() - a) * 1000.0)
print("PY ms=%f" % sorted(rounds)[2])
)";
    const test_support::ProcessResult py = test_support::runProcess("/usr/bin/env", {"python3", "-c", script, path});
    double pyMs = 0;
    if (py.exitCode != 0 || std::sscanf(py.out.c_str(), "PY ms=%lf", &pyMs) != 1) {
        std::fprintf(stderr, "Python side failed: %s\n", py.err.c_str());
        return 1;
    }
    const double writeMs = median(rounds);
    std::printf("SEQUENCE WRITE frames=%zu motion=1 write_ms=%s py_ms=%s ratio=%s\n", seq.frames.size(),
                bench_timing::two(writeMs).c_str(), bench_timing::two(pyMs).c_str(),
                bench_timing::three(writeMs / pyMs).c_str());
    return 0;
}

// An animation render's job of a 9000-frame motion-blurred range, built and written as the
// studio queues it, against the batch renderer reading the same file (the document, its setup
// and every frame), same run.
int animationJobBench() {
    timeline::AnimationRenderSettings settings;
    settings.lastFrame = 8999;
    settings.format = 4;
    const std::string folder = test_support::freshFolder("animation-job-bench");
    settings.outputPath = folder + "/frames/shot_####.png";
    timeline::AnimationJobInputs inputs;
    inputs.timeline = sequenceTimeline();
    inputs.motionBlur.enabled = true;
    const std::filesystem::path path = folder + "/job.sequence.json";
    std::vector<double> queueRounds, readRounds;
    std::size_t frames = 0;
    for (int r = 0; r < 5; ++r) {
        const auto a = bench_timing::Clock::now();
        const timeline::AnimationJob job = timeline::buildAnimationJob(settings, inputs);
        {
            PendingOutput pending(path, true, 0600);
            std::ofstream(pending.temporaryPath(), std::ios::binary) << job.text;
            pending.commit();
        }
        queueRounds.push_back(bench_timing::ms(a, bench_timing::Clock::now()));
        frames = job.frames;
    }
    const StudioProject project;
    batch::VideoEncoderProbe encoders;
    encoders.inProcess = [](std::int32_t) { return false; };
    encoders.findFfmpeg = [] { return std::filesystem::path(); };
    std::size_t read = 0;
    for (int r = 0; r < 5; ++r) {
        const auto a = bench_timing::Clock::now();
        const nlohmann::json seq = batch::readSequenceFile(path);
        batch::SequenceInputs in;
        in.sequencePath = path;
        const batch::SequenceSetup setup = batch::setUpSequence(seq, in, encoders);
        for (const nlohmann::json& f : seq.at("frames")) read += batch::readSequenceFrame(f, project, setup.baseFolder).motion.active();
        readRounds.push_back(bench_timing::ms(a, bench_timing::Clock::now()));
    }
    const double queueMs = median(queueRounds), readMs = median(readRounds);
    std::printf("ANIMATION JOB frames=%zu motion=1 queue_ms=%s read_ms=%s ratio=%s\n", frames,
                bench_timing::two(queueMs).c_str(), bench_timing::two(readMs).c_str(),
                bench_timing::three(queueMs / readMs).c_str());
    return read > 0 ? 0 : 1;
}

}  // namespace

// The jitter filter of a recorded flight: the eight channels of a 10-minute working track (120
// poses a second) smoothed at the default width against SciPy's gaussian_filter1d of the same
// channels with the same kernel reach, same run.
int flightSmoothBench() {
    constexpr std::size_t kCount = 72000;
    constexpr double kSigma = 30.0;  // 0.25 s at 120 poses a second
    std::vector<std::vector<double>> channels(8, std::vector<double>(kCount));
    for (std::size_t c = 0; c < 8; ++c)
        for (std::size_t i = 0; i < kCount; ++i) {
            const double t = static_cast<double>(i) / 120.0;
            channels[c][i] = std::sin(0.1 * t + static_cast<double>(c)) * 5.0 + 0.01 * std::sin(97.0 * t * (c + 1));
        }
    std::vector<double> rounds;
    double sink = 0.0;
    for (int r = 0; r < 5; ++r) {
        std::vector<std::vector<double>> work = channels;
        const auto a = bench_timing::Clock::now();
        for (std::vector<double>& v : work) anim::gaussianSmooth(v, kSigma);
        rounds.push_back(bench_timing::ms(a, bench_timing::Clock::now()));
        sink += work[3][kCount / 2];
    }
    const std::string path = test_support::freshFolder("animation-bench") + "/channels.f64";
    {
        std::ofstream out(path, std::ios::binary);
        for (const std::vector<double>& v : channels)
            out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
    }
    const char* script = R"(
import sys, time
import numpy as np
from scipy.ndimage import gaussian_filter1d
channels = np.fromfile(sys.argv[1], dtype=np.float64).reshape(8, -1)
rounds = []
for _ in range(5):
    a = time.perf_counter()
    for c in channels:
        gaussian_filter1d(c, 30.0, truncate=3.0)
    rounds.append((time.perf_counter() - a) * 1000.0)
print("PY ms=%f" % sorted(rounds)[2])
)";
    const test_support::ProcessResult py = test_support::runProcess("/usr/bin/env", {"python3", "-c", script, path});
    double pyMs = 0;
    if (py.exitCode != 0 || std::sscanf(py.out.c_str(), "PY ms=%lf", &pyMs) != 1 || !std::isfinite(sink)) {
        std::fprintf(stderr, "SciPy side failed: %s\n", py.err.c_str());
        return 1;
    }
    const double oursMs = median(rounds);
    std::printf("FLIGHT SMOOTH samples=%zu ours_ms=%s scipy_ms=%s ratio=%s\n", kCount, bench_timing::two(oursMs).c_str(),
                bench_timing::two(pyMs).c_str(), bench_timing::three(oursMs / pyMs).c_str());
    return 0;
}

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
    if (!std::isfinite(sink)) return 1;
    if (timelineSampleBench() != 0) return 1;
    if (flightSmoothBench() != 0) return 1;
    if (animationJobBench() != 0) return 1;
    return sequenceWriteBench();
}
