// The studio's viewport on the software GPU, headless, on the sample room at 960 x 540, sample
// parity off:
//
//   VIEWPORT first_pixel_ms=… batch_ms=… ratio=…
//       from the start of the session to its first presented frame, against a `--render` of
//       one sample at the same size from start to exit; ratio = first_pixel_ms / batch_ms
//   VIEWPORT denoiser=off mpix_samples_per_s=… batch_mpix_samples_per_s=… ratio=…
//       accumulating and presenting with the project's viewport denoiser off, against two
//       `--render` runs of N and 4N samples (their time difference); ratio = viewport / batch
//   VIEWPORT denoiser=on mpix_samples_per_s=… batch_mpix_samples_per_s=… ratio=…
//       the same with the viewport denoiser on (its start-up, the real-time denoiser, then
//       the idle denoise once the view rests)
//   HQ samples=64 studio_ms=… batch_ms=… ratio=…
//       the studio's high-quality render of the sample room at the bench's size, from the
//       start request to the saved file, against a `--render` of the same samples and size
//       from start to exit; ratio = studio_ms / batch_ms
//   VIEWPORT settle_ms=… batch_ms=… ratio=… rmse_target=… size=1920x1080
//       in a full-HD window, from an orbit drag to the first presented frame whose RMSE
//       against a 256-sample `--render` of the moved camera is at most that of a 64-sample
//       one, against that 64-sample `--render` from start to exit; ratio = settle_ms /
//       batch_ms (studio_bench_settle.cpp; settle_ms=none and best_rmse=… when the viewport
//       does not get there)
//
// Usage: studio_bench [N]      every line
//        studio_bench settle   the settle line alone

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/process/executable_path.h"
#include "platform/wl/backend.h"
#include "renderer/renderer.h"
#include "storage/project_file.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "platform/wl/message_queue.h"
#include "ui/queue/render_workspace.h"
#include "quiet_stdout.h"
#include "bench_timing.h"
#include "studio_bench_batch.h"
#include "studio_bench_settle.h"

namespace fs = std::filesystem;

namespace {

using bench_timing::Clock;
using bench_timing::three;
using bench_timing::ms;
constexpr int kWidth = 960, kHeight = 540;

// One `--render` of the project at the given size, start to exit, in milliseconds.
double batchMs(const fs::path& program, const fs::path& project, int samples, const fs::path& out, int width = kWidth,
               int height = kHeight) {
    return studioBatchMs(program, project, samples, out, width, height);
}

}  // namespace

// The settle line, measured in a full-HD window of its own after a warm-up session there.
void printSettleLine(SessionInputs& inputs, const fs::path& program, const fs::path& project) {
    constexpr int kFullWidth = 1920, kFullHeight = 1080;
    installStudioShell(makePlainStudioShell(kFullWidth, kFullHeight));
    {
        QuietStdout quiet;
        sessionHooks().stopAfterFrames = 1;
        studioSession(inputs, storage::loadStudioProject(project));
    }
    const SettleFigures f = measureSettle(inputs, program, project, kFullWidth, kFullHeight);
    studioShell().destroy();
    const bool reached = f.settleMs >= 0;
    std::printf("VIEWPORT settle_ms=%s batch_ms=%s ratio=%s rmse_target=%s size=%dx%d%s\n",
                reached ? three(f.settleMs).c_str() : "none", three(f.batchMs).c_str(),
                reached ? three(f.settleMs / f.batchMs).c_str() : "none", three(f.rmseTarget).c_str(), kFullWidth,
                kFullHeight, reached ? "" : (" best_rmse=" + three(f.bestRmse)).c_str());
}

int main(int argc, char** argv) {
    const bool settleOnly = argc > 1 && std::string(argv[1]) == "settle";
    const int n = argc > 1 && !settleOnly ? std::max(1, std::atoi(argv[1])) : 8;
    ::setenv("HALCYTE_SAMPLE_PARITY", "0", 1);
    const fs::path folder = executablePath(argv[0]).parent_path();
    const fs::path program = folder / "halcyte";
    const fs::path project = fs::canonical(folder / ".." / "fixtures" / "interior" / "interior.pstudio");
    const fs::path out = fs::temp_directory_path() / ("studio_bench_" + std::to_string(::getpid()) + ".png");

    wl::useHeadlessBackend();
    installStudioShell(makePlainStudioShell(kWidth, kHeight));
    std::string programText = program.string();
    char* sessionArgv[] = {programText.data(), nullptr};
    SessionInputs inputs;
    inputs.argc = 1;
    inputs.argv = sessionArgv;
    inputs.offline = true;
    inputs.suppressExitWatchdog = true;
    if (settleOnly) {
        printSettleLine(inputs, program, project);
        return 0;
    }

    // A warm-up session: kernels load and the pipeline cache fills as in a second launch.
    {
        QuietStdout quiet;
        sessionHooks().stopAfterFrames = 1;
        studioSession(inputs, storage::loadStudioProject(project));
    }
    // One session: the milliseconds to its first frame, and the megapixel samples per second
    // it accumulated and presented after it.
    auto viewport = [&](bool denoiser, double& firstPixelMs, int width = kWidth, int height = kHeight) {
        QuietStdout quiet;
        Clock::time_point start = Clock::now(), afterFirst{};
        std::uint64_t frames = 0, traced = 0;
        std::uint32_t last = 0;
        sessionHooks().stopAfterFrames = static_cast<std::uint64_t>(n) * 4 + 1;
        sessionHooks().afterFrame = [&](Renderer& r) {
            // Samples added since the first frame (a view at rest traces a sample over several
            // frames; a restart begins the count again).
            const std::uint32_t samples = r.accumulatedSamples();
            if (++frames == 1) {
                afterFirst = Clock::now();
                firstPixelMs = ms(start, afterFirst);
            } else {
                traced += samples >= last ? samples - last : samples;
            }
            last = samples;
        };
        StudioProject opened = storage::loadStudioProject(project);
        opened.viewportDenoiser = denoiser;
        start = Clock::now();
        studioSession(inputs, std::move(opened));
        const double accumulateMs = ms(afterFirst, Clock::now());
        sessionHooks().afterFrame = nullptr;
        return width * height / 1e6 * static_cast<double>(traced) / (accumulateMs / 1000.0);
    };
    double firstPixelMs = 0, firstPixelDenoisedMs = 0;
    const double viewportRate = viewport(false, firstPixelMs);
    const double denoisedRate = viewport(true, firstPixelDenoisedMs);
    // The high-quality render: requested after the first frame, timed to its saved file.
    constexpr int kHqSamples = 64;
    const fs::path hqOut = fs::temp_directory_path() / ("studio_bench_hq_" + std::to_string(::getpid()) + ".png");
    double hqMs = 0;
    {
        QuietStdout quiet;
        Clock::time_point requested{};
        bool seen = false;
        std::uint64_t frames = 0;
        sessionHooks().stopAfterFrames = 100000;
        sessionHooks().afterFrame = [&](Renderer&) {
            render_queue::RenderQueueRunState& run = render_queue::renderRunState();
            if (++frames == 1) {
                RenderJobSpec job;
                job.output = hqOut;
                job.samples = kHqSamples;
                job.width = kWidth;
                job.height = kHeight;
                run.highQualityStartRequest = job;
                requested = Clock::now();
            }
            seen = seen || run.highQualityActive;
            if (seen && !run.highQualityActive && hqMs == 0) {
                hqMs = ms(requested, Clock::now());
                wl::postQuitMessage(0);
            }
        };
        studioSession(inputs, storage::loadStudioProject(project));
        sessionHooks().afterFrame = nullptr;
    }
    studioShell().destroy();
    // The viewport again in a full-HD window.
    constexpr int kFullWidth = 1920, kFullHeight = 1080;
    installStudioShell(makePlainStudioShell(kFullWidth, kFullHeight));
    {
        QuietStdout quiet;
        sessionHooks().stopAfterFrames = 1;
        studioSession(inputs, storage::loadStudioProject(project));
    }
    double fullFirstPixelMs = 0;
    const double fullRate = viewport(false, fullFirstPixelMs, kFullWidth, kFullHeight);
    studioShell().destroy();
    if (!fs::exists(hqOut)) {
        std::fprintf(stderr, "studio_bench: the high-quality render saved nothing\n");
        return 1;
    }

    batchMs(program, project, 1, out);  // warms the same caches for the batch runs
    const double batchFirst = batchMs(program, project, 1, out);
    const double batchN = batchMs(program, project, n, out);
    const double batch4N = batchMs(program, project, 4 * n, out);
    const double batchHq = batchMs(program, project, kHqSamples, out);
    batchMs(program, project, 1, out, kFullWidth, kFullHeight);
    const double fullBatchFirst = batchMs(program, project, 1, out, kFullWidth, kFullHeight);
    const double fullBatchN = batchMs(program, project, n, out, kFullWidth, kFullHeight);
    const double fullBatch4N = batchMs(program, project, 4 * n, out, kFullWidth, kFullHeight);
    std::error_code error;
    fs::remove(out, error);
    fs::remove(hqOut, error);

    const double mpix = kWidth * kHeight / 1e6;
    const double batchRate = mpix * 3.0 * n / ((batch4N - batchN) / 1000.0);
    std::printf("VIEWPORT first_pixel_ms=%s batch_ms=%s ratio=%s\n", three(firstPixelMs).c_str(),
                three(batchFirst).c_str(), three(firstPixelMs / batchFirst).c_str());
    std::printf("VIEWPORT denoiser=off mpix_samples_per_s=%s batch_mpix_samples_per_s=%s ratio=%s\n",
                three(viewportRate).c_str(), three(batchRate).c_str(), three(viewportRate / batchRate).c_str());
    std::printf("VIEWPORT denoiser=on mpix_samples_per_s=%s batch_mpix_samples_per_s=%s ratio=%s\n",
                three(denoisedRate).c_str(), three(batchRate).c_str(), three(denoisedRate / batchRate).c_str());
    std::printf("HQ samples=%d studio_ms=%s batch_ms=%s ratio=%s\n", kHqSamples, three(hqMs).c_str(),
                three(batchHq).c_str(), three(hqMs / batchHq).c_str());
    const double fullMpix = kFullWidth * kFullHeight / 1e6;
    const double fullBatchRate = fullMpix * 3.0 * n / ((fullBatch4N - fullBatchN) / 1000.0);
    std::printf("VIEWPORT size=%dx%d first_pixel_ms=%s batch_ms=%s ratio=%s\n", kFullWidth, kFullHeight,
                three(fullFirstPixelMs).c_str(), three(fullBatchFirst).c_str(), three(fullFirstPixelMs / fullBatchFirst).c_str());
    std::printf("VIEWPORT size=%dx%d denoiser=off mpix_samples_per_s=%s batch_mpix_samples_per_s=%s ratio=%s\n", kFullWidth,
                kFullHeight, three(fullRate).c_str(), three(fullBatchRate).c_str(), three(fullRate / fullBatchRate).c_str());
    std::fflush(stdout);
    printSettleLine(inputs, program, project);
    return 0;
}
