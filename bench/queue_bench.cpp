// A run of the render queue against plain batch renders:
//
//   QUEUE RUN jobs=8 samples=4 size=320x180 studio_s=… hand_s=… ratio=…
//       Start queue on 8 queued child jobs of the sample room, run headless the way the
//       studio runs them (the queue server, each next job started as the last one ends,
//       followed tick by tick), against the same 8 `halcyte --render` back to back by hand;
//       ratio = studio_s / hand_s. Target <= 0.9.
//
// and the QUEUE LIST and OUTPUT DESCRIPTION lines of queue_list_bench.cpp.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_timing.h"
#include "queue_list_bench.h"
#include "quiet_stdout.h"
#include "storage/project_file.h"
#include "support/process_driver.h"
#include "ui/queue/queue_run.h"
#include "ui/queue/render_job_child.h"
#include "ui/queue/render_workspace.h"

namespace fs = std::filesystem;
using bench_timing::Clock;
using bench_timing::three;

namespace {

constexpr int kJobs = 8;

double queueRun(const StudioProject& project, const fs::path& folder, int round) {
    render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    run = render_queue::RenderQueueRunState{};
    for (int i = 0; i < kJobs; ++i) {
        RenderQueueEntry entry;
        entry.name = "Job " + std::to_string(i + 1);
        entry.status = "Ready";
        entry.job.output = folder / ("queue-" + std::to_string(round) + "-" + std::to_string(i) + ".png");
        entry.job.samples = 4;
        entry.job.width = 320, entry.job.height = 180;
        run.queue.push_back(entry);
    }
    render_queue::QueueRunHooks hooks;
    hooks.needsBatchRenderer = [](const RenderQueueEntry&) { return true; };
    hooks.startChild = [&project](const RenderQueueEntry& e, std::uint64_t index) {
        render_queue::startRenderJob(project, e, index);
    };
    hooks.stopQueueServer = [] { render_queue::stopQueueServer(false); };
    render_queue::setQueueRunHooks(hooks);
    render_queue::setSceneComplete(true);
    const auto start = Clock::now();
    {
        QuietStdout quiet;
        render_queue::startQueueRun({});
        while (run.queueRunning) {
            render_queue::pollRenderJob();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const double seconds = bench_timing::seconds(start, Clock::now());
    render_queue::setQueueRunHooks({});
    return seconds;
}

double jobsByHand(const std::string& program, const fs::path& project, const fs::path& folder) {
    const auto start = Clock::now();
    for (int i = 0; i < kJobs; ++i) {
        test_support::runProcess(program, {"--render", project.string(), (folder / ("hand-" + std::to_string(i) + ".png")).string(),
                                           "4", "--resolution", "320x180", "--progress"});
    }
    return bench_timing::seconds(start, Clock::now());
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    runQueueListBench();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string program = (self.parent_path() / "halcyte").string();
    const fs::path projectFile = self.parent_path().parent_path() / "fixtures" / "interior" / "interior.pstudio";
    const fs::path folder = fs::temp_directory_path() / ("halcyte-queue-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    StudioProject project = storage::loadStudioProject(projectFile);
    project.scenePath = fs::canonical(projectFile.parent_path() / "scene.pgr");
    project.finalDenoiserOidn = false;
    render_queue::setRenderChildProgram(program);

    jobsByHand(program, projectFile, folder);  // warm the caches the same way for both
    const double studio = queueRun(project, folder, 0);
    const double hand = jobsByHand(program, projectFile, folder);
    int saved = 0;
    for (int i = 0; i < kJobs; ++i) saved += fs::exists(folder / ("queue-0-" + std::to_string(i) + ".png")) ? 1 : 0;
    std::printf("QUEUE RUN jobs=%d samples=4 size=320x180 studio_s=%s hand_s=%s ratio=%s saved=%d\n", kJobs,
                three(studio).c_str(), three(hand).c_str(), three(studio / hand).c_str(), saved);
    fs::remove_all(folder);
    return 0;
}
