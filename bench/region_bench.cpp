// The render region's speed on the sample room:
//
//   REGION viewport area=0.25 frame_ms=… full_frame_ms=… ratio=…
//       viewport frames of 960 x 540 with a centred 50 % x 50 % region (the pixels the studio's
//       region hands the renderer each frame), against full frames; medians after a warm-up,
//       one run; ratio = frame_ms / full_frame_ms. Target <= 0.35.
//   REGION final area=0.25 crop=0|1 seconds=… full_seconds=… ratio=…
//       a render job of the studio (a child of the program) with that region, full size
//       (black outside) or cropped, against the same job of the full frame at the same
//       samples; ratio = seconds / full_seconds. Target <= 0.35.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_timing.h"
#include "quiet_stdout.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "storage/project_file.h"
#include "ui/queue/render_job_child.h"
#include "ui/queue/render_workspace.h"
#include "ui/render/render_region.h"

namespace fs = std::filesystem;
using bench_timing::Clock;
using bench_timing::three;

namespace {

constexpr std::uint32_t kWidth = 960, kHeight = 540;

RenderRegion centred() {
    RenderRegion r;
    r.x0 = r.y0 = 0.25f;
    r.x1 = r.y1 = 0.75f;
    return r;
}

double medianFrameMs(Renderer& renderer, const CameraState& camera, const LightingSettings& lighting) {
    std::vector<double> times;
    for (int k = 0; k < 10; ++k) {
        const auto start = Clock::now();
        renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
        renderer.waitIdle();
        if (k >= 2) times.push_back(bench_timing::ms(start, Clock::now()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void viewportBench(const fs::path& samples, const fs::path& kernels) {
    double full = 0, region = 0;
    {
        QuietStdout quiet;
        const Asset room(samples / "interior" / "scene.pgr");
        Renderer renderer(0, room, kernels / "ray.dxil", kWidth, kHeight);
        CameraState camera;
        camera.azimuth = 0.35f;
        camera.elevation = 0.12f;
        camera.distance = 3.0f;
        camera.focus = {3.0f, -1.8f, 1.1f};
        LightingSettings lighting;
        full = medianFrameMs(renderer, camera, lighting);
        const wl::Rect frame{0, 0, static_cast<int>(kWidth), static_cast<int>(kHeight)};
        const render_region::RegionPixels p = render_region::regionPixelsFor(centred(), frame, frame.width(), frame.height(), kWidth, kHeight);
        renderer.setRenderRegion(PixelRegion{p.left, p.top, p.right, p.bottom, p.present}, false);
        region = medianFrameMs(renderer, camera, lighting);
    }
    std::printf("REGION viewport area=0.25 frame_ms=%s full_frame_ms=%s ratio=%s\n", three(region).c_str(), three(full).c_str(),
                three(region / full).c_str());
}

double jobSeconds(const StudioProject& project, const fs::path& output, const std::optional<RenderRegion>& region) {
    RenderQueueEntry entry;
    entry.job.output = output;
    entry.job.samples = 64;
    entry.job.width = kWidth, entry.job.height = kHeight;
    entry.job.region = region;
    const auto start = Clock::now();
    {
        QuietStdout quiet;
        render_queue::startRenderJob(project, entry, 0);
        while (render_queue::activeRenderChild()) {
            render_queue::pollRenderJob();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return bench_timing::seconds(start, Clock::now());
}

}  // namespace

int main() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path build = self.parent_path().parent_path();
    viewportBench(build / "fixtures", HALCYTE_KERNEL_BUILD_DIR);

    const fs::path projectFile = build / "fixtures" / "interior" / "interior.pstudio";
    const fs::path folder = fs::temp_directory_path() / ("halcyte-region-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    StudioProject project = storage::loadStudioProject(projectFile);
    project.scenePath = fs::canonical(projectFile.parent_path() / "scene.pgr");
    project.finalDenoiserOidn = false;
    render_queue::setRenderChildProgram((self.parent_path() / "halcyte").string());
    ::setenv("HALCYTE_QUEUE_SERVER", "0", 1);
    jobSeconds(project, folder / "warm.png", std::nullopt);
    const double full = jobSeconds(project, folder / "full.png", std::nullopt);
    for (const bool crop : {false, true}) {
        RenderRegion r = centred();
        r.crop = crop;
        const double seconds = jobSeconds(project, folder / (crop ? "crop.png" : "region.png"), r);
        std::printf("REGION final area=0.25 crop=%d seconds=%s full_seconds=%s ratio=%s\n", crop ? 1 : 0, three(seconds).c_str(),
                    three(full).c_str(), three(seconds / full).c_str());
    }
    fs::remove_all(folder);
    return 0;
}
