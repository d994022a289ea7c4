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
// With --cells N (N = 0: no times) the same runs are split by material: a cell is the pixels well inside one
// sphere (material_sheet.h's `inside`), and the sky and the spheres' edges are cells of
// their own. Per cell, each side's squared error at one sample (the ladder's MSE against its
// own reference, the reference's own share taken out, geometric mean over the ladder), the
// two references' means with their standard errors, and each side's render time per sample
// of the cell's sphere alone at its place on the sheet (a sheet of that sphere only, N
// samples, less the time of the empty sheet):
//   MATERIAL SHEET cell name=… pixels=… mse_ratio=… noise_ratio=… time_ratio=… ratio=… ours_mse1=… cycles_mse1=…
//                  ours_share=… cycles_share=… ours_mean=… cycles_mean=… mean_z=… ours_us=… cycles_us=…
// (noise_ratio = sqrt(mse_ratio), ratio = time_ratio x mse_ratio, the cell's own equal-noise
// ratio; *_share the cell's part of its side's whole squared error; mean_z the references'
// mean difference over its standard error; *_us microseconds per sample of the sphere alone.)
// Before them, each rung's squared error sums at one sample, to show how each side converges:
//   MATERIAL SHEET rung name=… samples=… ours_sum1=… cycles_sum1=…
// With --images DIR the two references and each side's first ladder run are written there as
// raw float32 RGB (ours.raw, cycles.raw, ours-N.raw, cycles-N.raw; 128 x 72, rows from the top),
// with the description of Cycles' last sheet render (scene.json).
// A bench, never a test.
//
// usage: taskset -c <cores> material_sheet_bench [--threads N] [--reference N] [--ladder "64 256 1024"]
//                                                [--cells N] [--images DIR] [--sky L] [--panel L]
// (--sky, --panel: the sky's and the panel's radiance for both renderers, 0 none; by default
// the sheet's own. --grid N: the panel as N x N quads, each two triangles: Cycles samples a
// triangle that is large against its distance by its solid angle, a small one by its area.
// --only K: sphere K alone at its place, the others gone.)
// (--threads: Cycles' threads, default 4, the count of cores taskset gives; ours takes the
// cores the process may run on.)

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
    using PathRender::hitRecords;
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

// Which cell each pixel is in: sphere k well inside it, the sky all round, or an edge.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
std::vector<std::size_t> cellsOf(const std::vector<frame_contract::HitRecord>& records, std::size_t spheres) {
    std::vector<std::size_t> cell(std::size_t(kSheetWidth) * kSheetHeight, spheres + 1);
    for (std::uint32_t p = 0; p < kSheetWidth * kSheetHeight; ++p) {
        const std::uint32_t id = records[p].instance;
        if (id < spheres && inside(records, p, id)) cell[p] = id;
        else if (id == kNone && inside(records, p, kNone)) cell[p] = spheres;
    }
    return cell;
}

// Per cell: the sum of squared differences over its pixels and channels.
std::vector<double> cellSquares(const std::vector<float>& image, std::size_t stride, const std::vector<float>& reference,
                                std::size_t referenceStride, const std::vector<std::size_t>& cell, std::size_t cells) {
    std::vector<double> sums(cells, 0.0);
    for (std::size_t p = 0; p < cell.size(); ++p)
        for (int c = 0; c < 3; ++c) {
            const double d = double(image[stride * p + c]) - reference[referenceStride * p + c];
            sums[cell[p]] += d * d;
        }
    return sums;
}

void writeRaw(const std::string& path, const std::vector<float>& image, std::size_t stride) {
    std::vector<float> rgb;
    for (std::size_t p = 0; p < std::size_t(kSheetWidth) * kSheetHeight; ++p)
        for (int c = 0; c < 3; ++c) rgb.push_back(image[stride * p + c]);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size() * 4));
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
double cyclesRenderSeconds(const std::string& log, std::uint32_t samples) {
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
    std::uint32_t cellSamples = 0;
    bool cellsAsked = false;
    std::string images;
    float sky = kSheetSky, panel = kSheetLight.x;
    int grid = 1;
    int only = -1;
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
        } else if (s == "--cells" && a + 1 < argc) {
            cellSamples = static_cast<std::uint32_t>(std::atoi(argv[++a]));
            cellsAsked = true;
        } else if (s == "--images" && a + 1 < argc) {
            images = argv[++a];
        } else if (s == "--sky" && a + 1 < argc) {
            sky = static_cast<float>(std::atof(argv[++a]));
        } else if (s == "--only" && a + 1 < argc) {
            only = std::atoi(argv[++a]);
        } else if (s == "--grid" && a + 1 < argc) {
            grid = std::max(1, std::atoi(argv[++a]));
        } else if (s == "--panel" && a + 1 < argc) {
            panel = static_cast<float>(std::atof(argv[++a]));
        } else {
            die("usage: material_sheet_bench [--threads N] [--reference N] [--ladder \"64 256 1024\"] [--cells N] "
                "[--images DIR] [--sky L] [--panel L] [--grid N] [--only K]");
        }
    }
    if (threads < 1 || reference < 1 || ladder.empty()) die("the threads, reference and ladder must be positive");
    const std::string blender = peers::resolve("blender");
    if (blender == "blender") die("blender is not installed");

    // The sheet under another sky or panel radiance (0: none), for both renderers.
    auto lit = [&](Scene s) {
        s.uniformEnvironment({sky, sky, sky});
        if (!(sky > 0)) {
            // No sky at all: no light class of it for the next events.
            s.environment.clear();
            s.environmentSampling = false;
        }
        s.rows[1] = panel > 0 ? Row{}.emission({panel, panel, panel}) : Row{};
        if (grid > 1) {
            // The same panel as grid x grid quads.
            const V3 p0 = kSheetPanel[0], p1 = kSheetPanel[1], p3 = kSheetPanel[3];
            auto at = [&](int a, int b) { return p0 + (p3 - p0) * (float(a) / grid) + (p1 - p0) * (float(b) / grid); };
            Mesh m;
            for (int a = 0; a < grid; ++a)
                for (int b = 0; b < grid; ++b) m.quad(at(a, b), at(a, b + 1), at(a + 1, b + 1), at(a + 1, b), 1, 0xFF000000u);
            s.meshes.back() = m;
        }
        return s;
    };
    const std::vector<SheetSphere> all = sheet();
    if (only >= static_cast<int>(all.size())) die("the sheet has no sphere " + std::to_string(only));
    const std::vector<SheetSphere> spheres = only >= 0 ? std::vector<SheetSphere>{all[std::size_t(only)]} : all;
    Scene scene = lit(sheetScene(spheres));
    if (only >= 0) {
        // The one sphere at its place on the whole sheet.
        const V3 from = sheetCentre(0, 1), to = sheetCentre(std::size_t(only), all.size());
        std::vector<float>& positions = scene.meshes[0].positions;
        for (std::size_t i = 0; i < positions.size(); i += 3) {
            positions[i] += to.x - from.x;
            positions[i + 1] += to.y - from.y;
            positions[i + 2] += to.z - from.z;
        }
    }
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
            "{\"seed\":" + std::to_string(seed) + "," + cyclesDescription(scene, spheres, samples, sky, {panel, panel, panel}).substr(1);
        std::vector<float> image = renderWithCycles(blender, description, folder, threads, log);
        if (image.empty()) die("Blender failed:\n" + log);
        if (!images.empty()) std::ofstream(images + "/scene.json") << description;
        seconds = cyclesRenderSeconds(log, samples);
        return image;
    };

    double unused = 0;
    const std::vector<float> oursReference = timed(reference, 1, unused);
    const std::vector<float> cyclesReference = cycles(reference, 1, unused);
    const std::vector<std::size_t> cell = cellsOf(ours.hitRecords(), spheres.size());
    const std::size_t cells = spheres.size() + 2;
    if (!images.empty()) {
        writeRaw(images + "/ours.raw", oursReference, 4);
        writeRaw(images + "/cycles.raw", cyclesReference, 3);
    }
    std::vector<Run> oursRuns, cyclesRuns;
    // Per cell, the sum over the ladder of log(MSE at one sample) of each side.
    std::vector<double> oursLogs(cells, 0.0), cyclesLogs(cells, 0.0);
    for (std::size_t k = 0; k < ladder.size(); ++k) {
        Run o{ladder[k], 0, 0}, c{ladder[k], 0, 0};
        // Another seed than the reference's, so that the run's noise is its own.
        const std::vector<float> oursImage = timed(ladder[k], 2 + static_cast<std::uint32_t>(k), o.seconds);
        const std::vector<float> cyclesImage = cycles(ladder[k], 2 + static_cast<std::uint32_t>(k), c.seconds);
        o.rmse = rmse(oursImage, 4, oursReference, 4);
        c.rmse = rmse(cyclesImage, 3, cyclesReference, 3);
        oursRuns.push_back(o);
        cyclesRuns.push_back(c);
        if (!images.empty() && k == 0) {
            writeRaw(images + "/ours-" + std::to_string(ladder[k]) + ".raw", oursImage, 4);
            writeRaw(images + "/cycles-" + std::to_string(ladder[k]) + ".raw", cyclesImage, 3);
        }
        // The difference of two independent renders holds both one's noise and the reference's.
        const double share = 1.0 / ladder[k] + 1.0 / reference;
        const std::vector<double> os = cellSquares(oursImage, 4, oursReference, 4, cell, cells);
        const std::vector<double> cs = cellSquares(cyclesImage, 3, cyclesReference, 3, cell, cells);
        for (std::size_t j = 0; j < cells; ++j) {
            oursLogs[j] += std::log(std::max(os[j], 1e-30) / share);
            cyclesLogs[j] += std::log(std::max(cs[j], 1e-30) / share);
            if (cellsAsked && j < spheres.size())
                std::printf("MATERIAL SHEET rung name=%s samples=%u ours_sum1=%.4g cycles_sum1=%.4g\n", spheres[j].name.c_str(),
                            ladder[k], os[j] / share, cs[j] / share);
        }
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
    if (!cellsAsked) return 0;

    // A sheet whose every sphere is sphere k's material (k past the last: the empty sheet), at
    // cellSamples samples: its time less the empty sheet's, over the sheet's spheres, is what
    // one sphere of that material costs.
    auto alone = [&](std::size_t k, double& oursSeconds, double& cyclesSeconds) {
        std::vector<SheetSphere> copies;
        if (k < spheres.size()) copies.assign(spheres.size(), spheres[k]);
        const Scene s = lit(sheetScene(copies));
        SheetRenderer r;
        r.SetUp();
        r.build(s);
        const Clock::time_point start = Clock::now();
        r.render("ray-ld.dxil", cellSamples, 7);
        oursSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::string log;
        const std::string description =
            "{\"seed\":7," + cyclesDescription(s, copies, cellSamples, sky, {panel, panel, panel}).substr(1);
        if (renderWithCycles(blender, description, folder, threads, log).empty()) die("Blender failed:\n" + log);
        cyclesSeconds = cyclesRenderSeconds(log, cellSamples);
    };
    double emptyOurs = 0, emptyCycles = 0;
    if (cellSamples > 0) alone(spheres.size(), emptyOurs, emptyCycles);
    std::vector<double> oursUs(cells, 0.0), cyclesUs(cells, 0.0);
    for (std::size_t k = 0; k < spheres.size() && cellSamples > 0; ++k) {
        double o = 0, c = 0;
        alone(k, o, c);
        oursUs[k] = 1e6 * (o - emptyOurs) / cellSamples / double(spheres.size());
        cyclesUs[k] = 1e6 * (c - emptyCycles) / cellSamples / double(spheres.size());
    }
    if (cellSamples > 0)
        std::printf("MATERIAL SHEET empty ours_us=%.4g cycles_us=%.4g\n", 1e6 * emptyOurs / cellSamples,
                    1e6 * emptyCycles / cellSamples);

    std::vector<double> pixels(cells, 0.0), oursSum(cells * 3, 0.0), cyclesSum(cells * 3, 0.0);
    for (std::size_t p = 0; p < cell.size(); ++p) {
        pixels[cell[p]] += 1;
        for (int c = 0; c < 3; ++c) {
            oursSum[3 * cell[p] + c] += oursReference[4 * p + c];
            cyclesSum[3 * cell[p] + c] += cyclesReference[3 * p + c];
        }
    }
    double oursTotal = 0, cyclesTotal = 0;
    std::vector<double> oursMse(cells), cyclesMse(cells);
    for (std::size_t j = 0; j < cells; ++j) {
        // Per pixel and channel at one sample.
        oursMse[j] = std::exp(oursLogs[j] / double(ladder.size())) / (3 * std::max(pixels[j], 1.0));
        cyclesMse[j] = std::exp(cyclesLogs[j] / double(ladder.size())) / (3 * std::max(pixels[j], 1.0));
        oursTotal += oursMse[j] * pixels[j];
        cyclesTotal += cyclesMse[j] * pixels[j];
    }
    for (std::size_t j = 0; j < cells; ++j) {
        const std::string name = j < spheres.size() ? spheres[j].name : j == spheres.size() ? "sky" : "edges";
        std::string spaced = name;
        std::replace(spaced.begin(), spaced.end(), ' ', '_');
        const double n = std::max(pixels[j], 1.0);
        // The standard error of the difference of a cell's channel means: its pixels' one-sample
        // MSE over the reference's samples and the cell's pixels (the channels taken alike);
        // mean_z is the channel whose difference is the most standard errors.
        const double se = std::sqrt((oursMse[j] + cyclesMse[j]) / (double(reference) * n));
        double z = 0;
        char om[64], cm[64];
        for (int c = 0; c < 3; ++c) {
            const double d = (oursSum[3 * j + c] - cyclesSum[3 * j + c]) / n / std::max(se, 1e-30);
            if (std::fabs(d) > std::fabs(z)) z = d;
        }
        std::snprintf(om, sizeof om, "%.5g,%.5g,%.5g", oursSum[3 * j] / n, oursSum[3 * j + 1] / n, oursSum[3 * j + 2] / n);
        std::snprintf(cm, sizeof cm, "%.5g,%.5g,%.5g", cyclesSum[3 * j] / n, cyclesSum[3 * j + 1] / n, cyclesSum[3 * j + 2] / n);
        const double mseRatio = oursMse[j] / std::max(cyclesMse[j], 1e-30);
        const bool timedCell = j < spheres.size() && cellSamples > 0;
        const double timeRatio = timedCell ? oursUs[j] / cyclesUs[j] : 0;
        std::printf("MATERIAL SHEET cell name=%s pixels=%.0f mse_ratio=%.4g noise_ratio=%.4g time_ratio=%.4g ratio=%.4g "
                    "ours_mse1=%.4g cycles_mse1=%.4g ours_share=%.3f cycles_share=%.3f ours_mean=%s cycles_mean=%s "
                    "mean_z=%.3g ours_us=%.4g cycles_us=%.4g\n",
                    spaced.c_str(), pixels[j], mseRatio, std::sqrt(mseRatio), timeRatio, timeRatio * mseRatio, oursMse[j],
                    cyclesMse[j], oursMse[j] * pixels[j] / oursTotal, cyclesMse[j] * pixels[j] / cyclesTotal, om, cm, z,
                    oursUs[j], cyclesUs[j]);
    }
    return 0;
}
