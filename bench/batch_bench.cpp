// Batch renderer figures on the software GPU, on the sample room at 64 x 36:
//
//   BATCH LOOP samples_per_s=… draw_only_samples_per_s=… ratio=…
//       the still road (its sample loop, progress bookkeeping, stop-file polls and save)
//       against a bare loop of Renderer::draw on the same renderer; ratio = still / bare
//   SERVE frames_per_s=… process_fps=… ratio=…
//       one-sample frames served by one `--serve` child against one process per frame
//   BATCH SCALING scene=… threads=8 samples=… one_thread_s=… threads_s=… ratio=… load=…
//       the still road at 480 x 270 on 8 threads against one thread (the scene's renderer
//       limited by oneTBB's global control), best of three alternating runs each; ratio =
//       one-thread time / 8-thread time; load: the one-minute load average around the runs
//       (other processes' threads take cores from the 8-thread side: on a busy machine run
//       it at real-time priority, chrt -f 1, to see the renderer's own scaling). On the
//       sample room, and on the peer bench's interior when bin/interior_scene is built.
//   SCALING threads=1,2,4,8 speedup=…,…,…,… ratio=… scene=… samples=…,… load=…
//       the same still road's render time per sample on 1, 2, 4 and 8 threads, by the slope
//       between two sample counts (its start and save drop out); speedup = one thread's time
//       per sample over each count's; ratio = the 8-thread speedup over 8
//
// Usage: batch_bench [samples] [served frames] [scaling samples]

#include <fcntl.h>
#include <unistd.h>

#include <oneapi/tbb/global_control.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/process/log_stream.h"
#include "batch/batch_preparation.h"
#include "batch/batch_run.h"
#include "batch/still_frame.h"
#include "renderer/renderer.h"
#include "storage/project_file.h"
#include "support/live_process.h"
#include "quiet_stdout.h"
#include "bench_timing.h"
#include "support/process_driver.h"

namespace fs = std::filesystem;

namespace {

using bench_timing::Clock;
using bench_timing::three;
using bench_timing::seconds;

double loadAverage() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// The still road at 480 x 270 on 1, 2, 4 and 8 threads, on one renderer (the thread counts
// alternate, best of three each). BATCH SCALING compares the runs of `samples` samples on 8
// threads and on one; SCALING takes each count's time per sample from the slope between runs
// of samples / 4 and `samples` samples, so the fixed costs of a frame (its start, its save)
// drop out.
void scaling(const char* name, const fs::path& program, const fs::path& project, const fs::path& folder, std::uint32_t samples) {
    constexpr int kCounts[] = {1, 2, 4, 8};
    constexpr int kThreads = 8;
    const std::uint32_t fewer = std::max(1u, samples / 4);
    double full[4] = {1e30, 1e30, 1e30, 1e30}, part[4] = {1e30, 1e30, 1e30, 1e30};
    const double loadBefore = loadAverage();
    {
        QuietStdout quiet;
        batch::BatchRun run;
        run.programPath = program;
        run.project = storage::loadStudioProject(project);
        run.outputPath = folder / "scaling.png";
        run.width = run.outputWidth = run.options.outputWidth = 480;
        run.height = run.outputHeight = run.options.outputHeight = 270;
        run.requestedSamples = run.samples = samples;
        batch::prepareSceneAndRenderer(run);
        for (int round = 0; round < 3; ++round)
            for (int c = 0; c < 4; ++c)
                for (std::uint32_t count : {fewer, samples}) {
                    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(kCounts[c]));
                    run.samples = count;
                    run.renderer->resetAccumulation(true);
                    const auto t0 = Clock::now();
                    batch::renderStillFrame(run, batch::steadyClock());
                    double& best = count == samples ? full[c] : part[c];
                    best = std::min(best, seconds(t0, Clock::now()));
                }
    }
    const std::string load = three(0.5 * (loadBefore + loadAverage()));
    std::printf("BATCH SCALING scene=%s threads=%d samples=%u one_thread_s=%s threads_s=%s ratio=%s load=%s\n", name, kThreads,
                samples, three(full[0]).c_str(), three(full[3]).c_str(), three(full[0] / full[3]).c_str(), load.c_str());
    // Time per sample by slope; a slope lost in the noise (not positive) prints as 0.
    double slope[4];
    for (int c = 0; c < 4; ++c) slope[c] = samples > fewer ? (full[c] - part[c]) / (samples - fewer) : full[c] / samples;
    std::string speedups;
    for (int c = 0; c < 4; ++c)
        speedups += (c ? "," : "") + three(slope[c] > 0 && slope[0] > 0 ? slope[0] / slope[c] : 0.0);
    const double eight = slope[3] > 0 && slope[0] > 0 ? slope[0] / slope[3] : 0.0;
    std::printf("SCALING threads=1,2,4,8 speedup=%s ratio=%s scene=%s samples=%u,%u load=%s\n", speedups.c_str(),
                three(eight / kThreads).c_str(), name, fewer, samples, load.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t samples = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 2000;
    const int served = argc > 2 ? std::atoi(argv[2]) : 40;
    const std::uint32_t scalingSamples = argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 16;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path program = self.parent_path() / "halcyte";
    const fs::path scene = self.parent_path().parent_path() / "fixtures" / "interior" / "scene.pgr";
    const fs::path folder = fs::temp_directory_path() / ("halcyte-batch-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    // The still road against a bare draw loop, on one renderer; the best of seven each.
    double still = 1e30, bare = 1e30;
    {
        QuietStdout quiet;
        batch::BatchRun run;
        run.programPath = program;
        run.project.scenePath = scene;
        run.outputPath = folder / "still.png";
        run.width = run.outputWidth = 64;
        run.height = run.outputHeight = 36;
        run.requestedSamples = run.samples = samples;
        run.options.outputWidth = 64;
        run.options.outputHeight = 36;
        batch::prepareSceneAndRenderer(run);
        run.samples = samples;  // no parity: both loops trace the same count
        Renderer& renderer = *run.renderer;
        for (int round = 0; round < 7; ++round) {
            renderer.resetAccumulation(true);
            auto t0 = Clock::now();
            for (std::uint32_t i = 0; i < samples; ++i) renderer.draw(run.project.camera, {0, 0, 0}, run.project.lighting);
            bare = std::min(bare, seconds(t0, Clock::now()));
            renderer.resetAccumulation(true);
            t0 = Clock::now();
            batch::renderStillFrame(run, batch::steadyClock());
            still = std::min(still, seconds(t0, Clock::now()));
        }
    }
    const double stillRate = samples / still, bareRate = samples / bare;
    std::printf("BATCH LOOP samples_per_s=%s draw_only_samples_per_s=%s ratio=%s\n", three(stillRate).c_str(),
                three(bareRate).c_str(), three(stillRate / bareRate).c_str());
    std::fflush(stdout);

    // Served frames against one process per frame.
    const std::vector<std::string> base = {"--render", scene.string(), (folder / "first.png").string(), "1",
                                           "--resolution", "64x36"};
    double serveSeconds = 0;
    {
        std::vector<std::string> args = base;
        args.push_back("--serve");
        test_support::LiveProcess child(program.string(), args);
        if (!child.waitForLine("SERVE READY", std::chrono::seconds(60))) return 1;
        const auto t0 = Clock::now();
        for (int i = 0; i < served; ++i) {
            child.writeInput(R"({"output":")" + (folder / ("served-" + std::to_string(i) + ".png")).string() +
                             R"(","samples":1})" + "\n");
            if (!child.waitForLine("FRAME ", std::chrono::seconds(60))) return 1;
        }
        serveSeconds = seconds(t0, Clock::now());
        child.writeInput("quit\n");
        child.finish();
    }
    const int processes = std::max(1, served / 8);
    const auto t0 = Clock::now();
    for (int i = 0; i < processes; ++i) {
        std::vector<std::string> args = base;
        args[2] = (folder / ("process-" + std::to_string(i) + ".png")).string();
        test_support::runProcess(program.string(), args);
    }
    const double processSeconds = seconds(t0, Clock::now());
    const double serveRate = served / serveSeconds, processRate = processes / processSeconds;
    std::printf("SERVE frames_per_s=%s process_fps=%s ratio=%s\n", three(serveRate).c_str(), three(processRate).c_str(),
                three(serveRate / processRate).c_str());

    scaling("sample-room", program, scene.parent_path() / "interior.pstudio", folder, scalingSamples);
    const fs::path writer = self.parent_path() / "interior_scene";
    if (fs::exists(writer) &&
        test_support::runProcess(writer.string(), {(folder / "interior").string(), "480", "270", "1", "6"}).exitCode == 0)
        scaling("interior", program, folder / "interior" / "interior.pstudio", folder, scalingSamples);
    fs::remove_all(folder);
    return 0;
}
