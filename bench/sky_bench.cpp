// Sky bakes on all threads beside the same bakes in a one-thread arena.
//   sky_bench [backdrop width, default 4096] [clouds: the cloud bake comparison alone]
// Prints one line per step (clear bake, cloudy table, cloud backdrop, alias table):
//   SKY BENCH step=<name> ms=<all threads> one_thread_ms=<one thread> threads=<n> scaling=<one / all>
//             target=<0.7 x threads> ok=<1 when scaling reaches the target>
//             runs=<all-thread runs> one_thread_runs=<one-thread runs>
//             cpu_ms=<CPU time of all threads per all-thread run>
//             queued_ms=<time per all-thread run that ready threads of this process waited for a core>
//             one_thread_queued_ms=<the same per one-thread run>
// Then the cloud bake on the device beside the CPU cloud bake, best of two runs each:
//   CLOUD BAKE device_ms=<the viewport's full device bake: environment table, ground, shadow
//              map and read-back, submitted and waited for> cpu_ms=<the CPU's cloudy table>
//              device_ratio=<device / cpu> target=0.5 ok=<1 when the ratio reaches it>
//              final_device_ms=<a final render's full device bake, with the whole 8192-column
//              backdrop> final_cpu_ms=<the CPU's cloudy table and its 4096-column backdrop>
//              final_ratio=<final device / final cpu>
// each device bake beside its pass times (CLOUD BAKE PASSES final=<0|1> map_ms= ground_ms=
// backdrop_ms= shadow_ms= noise_ms= total_ms=).
// Each side reports its best run. A step runs in rounds: a few all-thread runs back to back
// (the first wakes the workers), then a few one-thread runs. The alias table, a step of about a
// millisecond on all threads, takes five rounds of three runs on each side, so a change of load
// during the step touches both sides alike; the clear bake (a few milliseconds) takes three rounds.
// The bakes split their rows over the threads (the cloudy ones in tiles of one row by 64
// columns), so their scaling should approach the thread count; so do the alias table's row
// passes (its pairing comes from running sums, not a sequential walk). On a busy machine the
// threads wait for cores (queued_ms, which also counts idle workers that yield, against
// cpu_ms) and no step can reach its target; run it at real-time priority (chrt -f) to see the
// code's own scaling.

#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "bench/bench_device.h"
#include "app/records/lighting_settings.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/sky/alias.h"
#include "renderer/sky/backdrop.h"
#include "renderer/sky/bake.h"
#include "renderer/sky/cloud_gpu_baker.h"
#include "renderer/sky/preetham.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace lighting::word;

// Nanoseconds all threads of this process have run and waited ready for a core
// (the kernel's per-thread scheduler statistics).
struct SchedulerTime {
    double runNs = 0, waitNs = 0;
};

SchedulerTime schedulerTime() {
    SchedulerTime t;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0, wait = 0;
        if (in >> run >> wait) {
            t.runNs += run;
            t.waitNs += wait;
        }
    }
    return t;
}

// The best run of one side and the scheduler time its runs took.
struct Side {
    double bestMs = 1e30;
    SchedulerTime used;

    void run(tbb::task_arena& arena, const std::function<void()>& body) {
        const SchedulerTime before = schedulerTime();
        const double ms = arena.execute([&] {
            const auto t = Clock::now();
            body();
            return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        });
        const SchedulerTime after = schedulerTime();
        bestMs = std::min(bestMs, ms);
        used.runNs += after.runNs - before.runNs;
        used.waitNs += after.waitNs - before.waitNs;
    }
};

void step(const char* name, int rounds, int runsPerRound, int singleRunsPerRound, const std::function<void()>& body) {
    const int threads = tbb::info::default_concurrency();
    tbb::task_arena all(threads), one(1);
    all.execute([] {});  // the workers exist before the counts start
    Side many, single;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < runsPerRound; ++i) many.run(all, body);
        for (int i = 0; i < singleRunsPerRound; ++i) single.run(one, body);
    }
    const int runs = rounds * runsPerRound, singleRuns = rounds * singleRunsPerRound;
    const double ms = many.bestMs;
    const double scaling = single.bestMs / ms;
    const double target = 0.7 * threads;
    log_stream::Line("SKY BENCH")
        .field("step", name)
        .field("ms", ms)
        .field("one_thread_ms", single.bestMs)
        .field("threads", threads)
        .field("scaling", scaling)
        .field("target", target)
        .field("ok", scaling >= target ? 1 : 0)
        .field("runs", runs)
        .field("one_thread_runs", singleRuns)
        .field("cpu_ms", many.used.runNs / runs / 1e6)
        .field("queued_ms", many.used.waitNs / runs / 1e6)
        .field("one_thread_queued_ms", single.used.waitNs / singleRuns / 1e6)
        .write();
}

double bestMs(int runs, const std::function<void()>& body) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    return best;
}

// The device bake beside the CPU bake of the same clouds.
void cloudBake(const sky::SkyBakeParams& cloudy, const sky::PreethamSky& cloudySky, std::uint32_t backdropWidth) {
    sgpu::DeviceSettings settings;
    settings.kernelFolder = HALCYTE_KERNEL_BUILD_DIR;
    sgpu::setDefaultDeviceSettings(settings);
    bench_device::Device gpu;
    cloud_gpu::Baker baker;
    std::string error;
    if (!gpu.usable() || !baker.init(gpu.device.get(), HALCYTE_KERNEL_BUILD_DIR, error)) {
        log_stream::writeLine("CLOUD BAKE unavailable (" + error + ")");
        return;
    }
    gpu.queue->getTimestampFrequency(&baker.timestampFrequency);
    cloud_gpu::CloudBakeParams params;
    params.sky = cloudy;
    params.sceneRadius = 30;
    params.shadow = cloudy.shadowsSun;
    std::vector<cloud_gpu::ResourceRef> kept;
    auto deviceBake = [&](bool finalRender) {
        params.backdrop = finalRender;
        params.quality = finalRender ? 1 : 0;
        baker.bake(gpu.list.get(), params, kept);
        gpu.submit();
        kept.clear();
        std::vector<float> table;
        baker.readEnvironment(table);
        const cloud_gpu::Timings t = baker.readTimings();
        log_stream::Line line("CLOUD BAKE PASSES");
        cloud_gpu::timingFields(line.field("final", finalRender ? 1 : 0), t).write();
    };
    deviceBake(false);  // the noise textures, made once per baker
    const double device = bestMs(2, [&] { deviceBake(false); });
    const double cpu = bestMs(2, [&] { sky::bakeSkyTableWithClouds(cloudy, cloudySky); });
    const double finalDevice = bestMs(2, [&] { deviceBake(true); });
    const double finalCpu = bestMs(2, [&] {
        sky::Rgb ground{};
        sky::bakeSkyTableWithClouds(cloudy, cloudySky, &ground);
        sky::packRgb9e5(sky::bakeCloudBackdrop(cloudy, backdropWidth, ground));
    });
    log_stream::Line("CLOUD BAKE")
        .field("device_ms", device)
        .field("cpu_ms", cpu)
        .field("device_ratio", device / cpu)
        .field("target", 0.5)
        .field("ok", device / cpu <= 0.5 ? 1 : 0)
        .field("final_device_ms", finalDevice)
        .field("final_cpu_ms", finalCpu)
        .field("final_ratio", finalDevice / finalCpu)
        .write();
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t width = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 4096;
    LightingSettings s;
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[sunElevation] = 35;
    const sky::SkyBakeParams clear = sky::makeSkyBakeParams(s, 1);
    s[cloudsEnabled] = 1;
    s[cloudCoverage] = 0.45f;
    s[cloudCirrus] = 0.3f;
    const sky::SkyBakeParams cloudy = sky::makeSkyBakeParams(s, 1);
    const sky::PreethamSky cloudySky(cloudy);

    if (argc > 2 && std::string(argv[2]) == "clouds") {  // the cloud bake comparison alone
        cloudBake(cloudy, cloudySky, width);
        return 0;
    }
    std::vector<float> table;
    step("clear_bake", 3, 3, 1, [&] { table = sky::bakeSkyTable(clear); });
    step("cloudy_table", 1, 1, 1, [&] { sky::bakeSkyTableWithClouds(cloudy, cloudySky); });
    step(("backdrop_" + std::to_string(width)).c_str(), 1, 1, 1,
         [&] { sky::packRgb9e5(sky::bakeCloudBackdrop(cloudy, width, {0.1f, 0.1f, 0.1f})); });
    step("alias_table", 5, 3, 3, [&] { sky::buildEnvironmentAliasTable(table); });
    cloudBake(cloudy, cloudySky, width);
    return 0;
}
