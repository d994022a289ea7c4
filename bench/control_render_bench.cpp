// A control render in a running studio against the batch renderer, on the sample project at
// 1920 x 1080:
//
//   CONTROL RENDER samples=… format=… batch_oidn=… studio_s=… batch_s=… ratio=…
//       `halcyte cli studio render start --wait` in a studio that has the project open (on a
//       private Xvfb), against `halcyte --render` of the same project, samples and size from
//       its process start to its exit; ratio = studio_s / batch_s; the best of three each.
//       A PNG at the studio's size renders in the studio, which denoises it when the project's
//       final denoiser is OIDN: the batch side then runs with --oidn too (batch_oidn=1), so
//       both make the same picture. Other formats render in a child that does not denoise.
//
// Usage: control_render_bench [samples] [png|exr]

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "storage/project_file.h"
#include "support/process_driver.h"
#include "ui/x11/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

using bench_timing::Clock;
using bench_timing::three;
using bench_timing::seconds;

}  // namespace

int main(int argc, char** argv) {
    const std::string samples = argc > 1 ? argv[1] : "16";
    const std::string format = argc > 2 ? argv[2] : "png";
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string program = (self.parent_path() / "halcyte").string();
    const fs::path project = self.parent_path().parent_path() / "fixtures" / "interior" / "interior.pstudio";
    const fs::path folder = fs::temp_directory_path() / ("halcyte-control-render-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);

    const bool oidn = format == "png" && storage::loadStudioProject(project).finalDenoiserOidn;
    XvfbServer x;
    if (!x.running()) {
        std::printf("CONTROL RENDER skipped reason=no-xvfb\n");
        return 1;
    }
    test_support::ProcessOptions options;
    options.setEnv = {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", (folder / "run").string()}};
    options.unsetEnv = {"HALCYTE_CLI_STDOUT_RESULT_ONLY"};
    options.timeout = std::chrono::minutes(30);
    const auto cli = [&](std::vector<std::string> words) {
        words.insert(words.begin(), "cli");
        words.push_back("--json");
        return test_support::runProcess(program, words, options);
    };
    const test_support::ProcessResult launched =
        cli({"studio", "launch", project.string(), "--log", (folder / "studio.log").string()});
    const std::size_t at = launched.out.find("\"pid\":");
    const int pid = at == std::string::npos ? 0 : std::atoi(launched.out.c_str() + at + 6);
    if (launched.exitCode != 0 || pid <= 0 || cli({"studio", "wait", "--frame", "--timeout", "300"}).exitCode != 0) {
        std::printf("CONTROL RENDER failed reason=studio-start\n");
        if (pid > 0) ::kill(pid, SIGKILL);
        return 1;
    }

    double studio = 1e30, batch = 1e30;
    bool ok = true;
    for (int round = 0; round < 3 && ok; ++round) {
        const fs::path a = folder / ("studio-" + std::to_string(round) + "." + format);
        auto t0 = Clock::now();
        ok = cli({"studio", "render", "start", "--output", a.string(), "--samples", samples, "--width", "1920", "--height",
                  "1080", "--overwrite", "--wait", "--timeout", "1200"})
                 .exitCode == 0;
        studio = std::min(studio, seconds(t0, Clock::now()));
        const fs::path b = folder / ("batch-" + std::to_string(round) + "." + format);
        t0 = Clock::now();
        std::vector<std::string> render{"--render", project.string(), b.string(), samples, "--resolution", "1920x1080"};
        if (oidn) render.push_back("--oidn");
        ok = ok && test_support::runProcess(program, render, options).exitCode == 0;
        batch = std::min(batch, seconds(t0, Clock::now()));
    }
    cli({"studio", "quit", "--discard", "--wait"});
    ::kill(pid, SIGKILL);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (!ok) {
        std::printf("CONTROL RENDER failed reason=render\n");
        return 1;
    }
    std::printf("CONTROL RENDER samples=%s format=%s batch_oidn=%d studio_s=%s batch_s=%s ratio=%s\n", samples.c_str(),
                format.c_str(), oidn ? 1 : 0, three(studio).c_str(), three(batch).c_str(), three(studio / batch).c_str());
    return 0;
}
