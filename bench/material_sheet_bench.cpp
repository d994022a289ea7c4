// The material sheet's equal-noise ratio against Cycles (Debian's blender, CPU, background
// mode): the sheet of tests/kernels/material_sheet.h, rendered by our trace kernels through
// the kernel harness and by Cycles' Principled BSDF from one description, in the same run on
// the same cores (the process's own: run it under taskset, as scripts/peer-bench-cycles.sh
// pins both renderers).
//
// As in the peer bench, each renderer renders a converged reference of its own and a ladder
// of sample counts; the RMSE against the reference is fitted as a / sqrt(samples) and the
// render time as k * samples. Only render time counts: ours is the time of the kernel
// dispatches (the scene build left out), Cycles' its own timeline (the elapsed time of its
// "Sample 0/N" and "Sample N/N" lines). The time each needs to reach the RMSE ours has at
// the equal-noise point (the ladder's middle count, at least 256 samples) is printed with the
// two factors it is made of:
//
//   MATERIAL SHEET ratio=… ours_s=… cycles_s=… per_sample_ratio=… noise_ratio=… rmse=…
//                  ours_samples=… cycles_samples=… threads=…
//
// ratio = ours_s / cycles_s (below 1: we reach that noise sooner) = per_sample_ratio x
// noise_ratio^2. Each run's figures come first:
//   MATERIAL SHEET run renderer=… samples=… rmse=… render_s=…
// A bench, never a test.
//
// usage: taskset -c <cores> material_sheet_bench [--threads N] [--reference N] [--ladder "64 256 1024"]
// (--threads: Cycles' threads, default 4, the count of cores taskset gives; ours takes the
// cores the process may run on.)

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "material_sheet.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

using namespace material_sheet;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "material_sheet_bench: %s\n", message.c_str());
    std::exit(1);
}

// The kernel harness outside a test: its device, scene and renders.
class SheetRenderer : public PathRender {
public:
    void TestBody() override {}
    using PathRender::build;
    using PathRender::render;
    using PathRender::SetUp;
};

double rmse(const std::vector<float>& image, std::size_t stride, const std::vector<float>& reference, std::size_t referenceStride) {
    double sum = 0;
    const std::size_t pixels = std::size_t(kSheetWidth) * kSheetHeight;
    for (std::size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < 3; ++c) {
            const double d = double(image[stride * p + c]) - reference[referenceStride * p + c];
            sum += d * d;
        }
    return std::sqrt(sum / (3.0 * pixels));
}

struct Run {
    std::uint32_t samples;
    double rmse, seconds;
};
// rmse = a / sqrt(samples) (the geometric mean of the runs), seconds = k * samples (least squares).
struct Fit {
    double a = 0, k = 0;
};
Fit fit(const std::vector<Run>& runs) {
    double logs = 0, st = 0, ss = 0;
    for (const Run& r : runs) {
        logs += std::log(r.rmse) + 0.5 * std::log(double(r.samples));
        st += double(r.samples) * r.seconds;
        ss += double(r.samples) * r.samples;
    }
    return {std::exp(logs / double(runs.size())), st / ss};
}

// Cycles' render seconds from its log: "Time:MM:SS.ss" on its "Sample 0/N" and "Sample N/N" lines.
double cyclesSeconds(const std::string& log, std::uint32_t samples) {
    double first = -1, last = -1;
    std::istringstream in(log);
    std::string line;
    const std::string zero = "| Sample 0/" + std::to_string(samples), all = "| Sample " + std::to_string(samples) + "/" +
                                                                             std::to_string(samples);
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        const std::size_t time = line.find("Time:");
        if (time == std::string::npos) continue;
        const bool isZero = line.size() >= zero.size() && line.compare(line.size() - zero.size(), zero.size(), zero) == 0;
        const bool isAll = line.size() >= all.size() && line.compare(line.size() - all.size(), all.size(), all) == 0;
        if (!isZero && !isAll) continue;
        int minutes = 0;
        double seconds = 0;
        if (std::sscanf(line.c_str() + time, "Time:%d:%lf", &minutes, &seconds) != 2) continue;
        (isZero ? first : last) = minutes * 60 + seconds;
    }
    if (first < 0 || last < 0) die("Cycles printed no \"Sample 0/" + std::to_string(samples) + "\" and \"Sample " +
                                   std::to_string(samples) + "/" + std::to_string(samples) + "\" lines");
    return last - first;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 4;
    std::uint32_t reference = 4096;
    std::vector<std::uint32_t> ladder = {64, 256, 1024};
    for (int a = 1; a < argc; ++a) {
        const std::string s = argv[a];
        if (s == "--threads" && a + 1 < argc) {
            threads = std::atoi(argv[++a]);
        } else if (s == "--reference" && a + 1 < argc) {
            reference = static_cast<std::uint32_t>(std::atoi(argv[++a]));
        } else if (s == "--ladder" && a + 1 < argc) {
            ladder.clear();
            std::istringstream in(argv[++a]);
            for (std::uint32_t n; in >> n;) ladder.push_back(n);
        } else {
            die("usage: material_sheet_bench [--threads N] [--reference N] [--ladder \"64 256 1024\"]");
        }
    }
    if (threads < 1 || reference < 1 || ladder.empty()) die("the threads, reference and ladder must be positive");
    const std::string blender = peers::resolve("blender");
    if (blender == "blender") die("blender is not installed");

    const std::vector<SheetSphere> spheres = sheet();
    const Scene scene = sheetScene(spheres);
    SheetRenderer ours;
    ours.SetUp();
    ours.build(scene);
    using Clock = std::chrono::steady_clock;
    auto timed = [&](std::uint32_t samples, std::uint32_t seed, double& seconds) {
        const Clock::time_point start = Clock::now();
        std::vector<float> image = ours.render("ray-ld.dxil", samples, seed);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return image;
    };
    const std::string folder = test_support::freshFolder("material-sheet-bench");
    // Cycles' pattern is the same at every count for one seed, so a ladder run under the
    // reference's seed would be the reference's first samples and its error against the
    // reference too small; each run takes a seed of its own, as ours does.
    auto cycles = [&](std::uint32_t samples, std::uint32_t seed, double& seconds) {
        std::string log;
        const std::string description =
            "{\"seed\":" + std::to_string(seed) + "," + cyclesDescription(scene, spheres, samples).substr(1);
        std::vector<float> image = renderWithCycles(blender, description, folder, threads, log);
        if (image.empty()) die("Blender failed:\n" + log);
        seconds = cyclesSeconds(log, samples);
        return image;
    };

    double unused = 0;
    const std::vector<float> oursReference = timed(reference, 1, unused);
    const std::vector<float> cyclesReference = cycles(reference, 1, unused);
    std::vector<Run> oursRuns, cyclesRuns;
    for (std::size_t k = 0; k < ladder.size(); ++k) {
        Run o{ladder[k], 0, 0}, c{ladder[k], 0, 0};
        // Another seed than the reference's, so that the run's noise is its own.
        o.rmse = rmse(timed(ladder[k], 2 + static_cast<std::uint32_t>(k), o.seconds), 4, oursReference, 4);
        c.rmse = rmse(cycles(ladder[k], 2 + static_cast<std::uint32_t>(k), c.seconds), 3, cyclesReference, 3);
        oursRuns.push_back(o);
        cyclesRuns.push_back(c);
    }
    for (const auto& [name, runs] : {std::pair{"ours", &oursRuns}, std::pair{"cycles", &cyclesRuns}})
        for (const Run& r : *runs)
            std::printf("MATERIAL SHEET run renderer=%s samples=%u rmse=%.6g render_s=%.4g\n", name, r.samples, r.rmse, r.seconds);

    const Fit o = fit(oursRuns), c = fit(cyclesRuns);
    std::vector<std::uint32_t> sorted = ladder;
    std::sort(sorted.begin(), sorted.end());
    const double point = std::max<double>(256, sorted[sorted.size() / 2]);
    const double target = o.a / std::sqrt(point);
    const double oursSamples = (o.a / target) * (o.a / target), cyclesSamples = (c.a / target) * (c.a / target);
    const double oursSeconds = std::max(o.k * oursSamples, 1e-9), cyclesSeconds = std::max(c.k * cyclesSamples, 1e-9);
    std::printf("MATERIAL SHEET ratio=%.4g ours_s=%.4g cycles_s=%.4g per_sample_ratio=%.4g noise_ratio=%.4g rmse=%.6g "
                "ours_samples=%.4g cycles_samples=%.4g threads=%d\n",
                oursSeconds / cyclesSeconds, oursSeconds, cyclesSeconds, o.k / c.k, o.a / c.a, target, oursSamples, cyclesSamples,
                threads);
    return 0;
}
