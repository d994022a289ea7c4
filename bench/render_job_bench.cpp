// The studio's render jobs against plain batch renders, and the cost of following one:
//
//   RENDER JOBS route=server|direct jobs=8 samples=4 size=320x180 studio_s=… hand_s=… ratio=…
//       8 jobs on the sample room through the job code (the queue server while a queue runs,
//       or direct children with HALCYTE_QUEUE_SERVER=0), started one after the other as each
//       ends and followed tick by tick, against the same 8 `halcyte --render` run back to
//       back by hand; ratio = studio_s / hand_s. Targets: server <= 0.9, direct <= 1.1.
//   RENDER JOB TICK lines_per_s=20000 tick_p99_us=… frame_ms=16.7 ratio=…
//       one 100 ms tick's drain and parse of a child that prints 20000 lines a second (mostly
//       progress lines), against a 60 Hz frame; ratio = p99 / frame. Target <= 0.1.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "platform/os/child_process.h"
#include "quiet_stdout.h"
#include "storage/project_file.h"
#include "support/process_driver.h"
#include "ui/queue/render_job_child.h"
#include "ui/queue/render_workspace.h"

namespace fs = std::filesystem;
using bench_timing::Clock;
using bench_timing::three;

namespace {

constexpr int kJobs = 8;

double jobsThroughTheStudio(const StudioProject& project, const fs::path& folder, bool server) {
    render_queue::renderRunState().queueRunning = true;
    if (server) ::unsetenv("HALCYTE_QUEUE_SERVER");
    else ::setenv("HALCYTE_QUEUE_SERVER", "0", 1);
    const auto start = Clock::now();
    {
        QuietStdout quiet;
        for (int i = 0; i < kJobs; ++i) {
            RenderQueueEntry entry;
            entry.job.output = folder / ((server ? "server-" : "direct-") + std::to_string(i) + ".png");
            entry.job.samples = 4;
            entry.job.width = 320, entry.job.height = 180;
            render_queue::startRenderJob(project, entry, static_cast<std::uint64_t>(i));
            while (render_queue::activeRenderChild()) {
                render_queue::pollRenderJob();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        render_queue::stopQueueServer(false);
    }
    render_queue::renderRunState().queueRunning = false;
    return bench_timing::seconds(start, Clock::now());
}

double jobsByHand(const std::string& program, const fs::path& project, const fs::path& folder) {
    const auto start = Clock::now();
    for (int i = 0; i < kJobs; ++i) {
        test_support::runProcess(program, {"--render", project.string(), (folder / ("hand-" + std::to_string(i) + ".png")).string(),
                                           "4", "--resolution", "320x180", "--progress"});
    }
    return bench_timing::seconds(start, Clock::now());
}

// One tick's drain and parse: the job's pipe holds what 100 ms of a chatty child wrote.
void tickBench() {
    constexpr int kLinesPerTick = 2000;  // 20000 a second, a tick every 100 ms
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    ::fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);
    ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    const os_process::ChildProcess sleeper = os_process::spawnWithPipe({"/bin/sleep", "600"});
    std::string burst;
    for (int i = 0; i < kLinesPerTick; ++i) {
        burst += i % 20 == 19 ? "ADAPTIVE threshold=0.01 samples_max=300 samples_mean=120.5\n"
                              : "PROGRESS 0." + std::to_string(i % 1000) + " samples=12 seconds=1.5\n";
    }
    render_queue::RenderJobChild job;
    job.pid = sleeper.pid;
    job.outputFd = pipeFds[0];
    job.output = "/nonexistent/tick.png";
    render_queue::activeRenderChild() = std::move(job);
    std::vector<double> us;
    {
        QuietStdout quiet;
        for (int round = 0; round < 300; ++round) {
            if (::write(pipeFds[1], burst.data(), burst.size()) != static_cast<ssize_t>(burst.size())) break;
            const auto t0 = Clock::now();
            render_queue::pollRenderJob();
            us.push_back(bench_timing::ms(t0, Clock::now()) * 1000);
        }
    }
    render_queue::activeRenderChild().reset();
    os_process::killGroup(sleeper.pid);
    os_process::waitExit(sleeper.pid, 5000);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::sort(us.begin(), us.end());
    const double p99 = us.empty() ? 0 : us[us.size() * 99 / 100];
    std::printf("RENDER JOB TICK lines_per_s=20000 tick_p99_us=%.0f frame_ms=16.7 ratio=%s\n", p99,
                three(p99 / 16700.0).c_str());
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string program = (self.parent_path() / "halcyte").string();
    const fs::path projectFile = self.parent_path().parent_path() / "fixtures" / "interior" / "interior.pstudio";
    const fs::path folder = fs::temp_directory_path() / ("halcyte-render-job-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    StudioProject project = storage::loadStudioProject(projectFile);
    project.scenePath = fs::canonical(projectFile.parent_path() / "scene.pgr");
    project.finalDenoiserOidn = false;
    render_queue::setRenderChildProgram(program);

    jobsByHand(program, projectFile, folder);  // warm the caches the same way for both
    for (const bool server : {true, false}) {
        const double studio = jobsThroughTheStudio(project, folder, server);
        const double hand = jobsByHand(program, projectFile, folder);
        std::printf("RENDER JOBS route=%s jobs=%d samples=4 size=320x180 studio_s=%s hand_s=%s ratio=%s\n",
                    server ? "server" : "direct", kJobs, three(studio).c_str(), three(hand).c_str(),
                    three(studio / hand).c_str());
    }
    tickBench();
    fs::remove_all(folder);
    return 0;
}
