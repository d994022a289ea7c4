// Opening a cached V-Ray export in the studio against the batch renderer, and the shipped
// converter against NumPy:
//
//   OPEN EXPORT reused=1 first_frame_ms=… batch_ms=… ratio=… converter_ms=…
//       `halcyte big.vrscene` (a one-million-triangle export, hex lists, prepared once
//       before) in a private install on a private Xvfb, from its process start to its "FIRST
//       FRAME" line, the converter finding its folder in the scene cache; against `halcyte
//       --render` of the prepared project at 1 sample from its start to its exit. The best of
//       three each; ratio = first_frame_ms / batch_ms (target: at most 1.3). converter_ms: the
//       converter's run inside the best studio round, as its "OPEN VRSCENE OK" line says.
//   PREPARE EXPORT triangles=… prepare_ms=… decode_ms=… ratio=…
//       bench/prepare_export_bench.py run on the install's converter, its line passed on.
//
// The install is the program and what it loads hard-linked from beside it, the build tree's
// app/kel4096 scripts and the machine's python3 as its runtime, as the studio finds them.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "ui/x11/studio_display.h"
#include "ui/x11/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

using bench_timing::Clock;

constexpr int kRounds = 3;

void linkAll(const fs::path& from, const fs::path& to, bool (*wanted)(const fs::path&)) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file() && wanted(e.path())) fs::create_hard_link(e.path(), to / e.path().filename());
}

// The private install under `root`; its program.
fs::path makeInstall(const fs::path& root) {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path build = bin.parent_path();
    fs::create_directories(root / "bin");
    fs::create_hard_link(fs::canonical(bin / "halcyte"), root / "bin" / "halcyte");
    linkAll(bin, root / "bin", [](const fs::path& p) { return p.filename().string().starts_with("lib"); });
    linkAll(bin / "kernels", root / "bin" / "kernels", [](const fs::path&) { return true; });
    fs::create_directories(root / "app" / "kel4096");
    for (const auto& e : fs::directory_iterator(build / "app" / "kel4096"))
        if (e.path().extension() == ".py") fs::copy_file(e.path(), root / "app" / "kel4096" / e.path().filename());
    fs::create_directories(root / "runtime" / "python");
    fs::create_symlink(peers::resolve("python3"), root / "runtime" / "python" / "python3");
    return root / "bin" / "halcyte";
}

int fail(const std::string& reason) {
    std::printf("OPEN EXPORT failed reason=%s\n", reason.c_str());
    return 1;
}

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("halcyte-documents-bench-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{folder};
    const fs::path program = makeInstall(folder / "install");
    const fs::path scripts = folder / "install" / "app" / "kel4096";
    const fs::path python = folder / "install" / "runtime" / "python" / "python3";
    const fs::path exportFile = folder / "big.vrscene", cache = folder / "cache";

    const std::string source = HALCYTE_SOURCE_DIR;
    if (test_support::runProcess(python, {"-B", source + "/tests/support/vrscene_writer.py", "grid", exportFile.string(),
                                          "--triangles", "1000000"})
            .exitCode != 0)
        return fail("writer");
    // Prepared once: every open below finds it in the scene cache.
    const test_support::ProcessResult prepared =
        test_support::runProcess(python, {"-B", (scripts / "prepare_open.py").string(), exportFile.string(),
                                          "--cache-root", cache.string()});
    const std::string project = test_support::firstLineStarting(prepared.out, "HALCYTE_PREPARED ").substr(17);
    if (prepared.exitCode != 0 || project.empty()) return fail("prepare");

    XvfbServer x;
    if (!x.running()) return fail("no-xvfb");
    const fs::path home = folder / "home";
    test_support::ProcessOptions options = studioOnDisplay(x, home.string());
    options.setEnv["HALCYTE_SCENE_CACHE"] = cache.string();
    options.setEnv["XDG_RUNTIME_DIR"] = (folder / "run").string();
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);
    options.timeout = std::chrono::minutes(10);

    double studioMs = 1e30, batchMs = 1e30, converterMs = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        test_support::LiveProcess studio(program.string(), {exportFile.string(), "--offline"}, options);
        const auto reused = studio.waitForLine("OPEN VRSCENE OK code=0 reused=1 ", std::chrono::minutes(2));
        const bool drawn = reused && studio.waitForLine("FIRST FRAME scene=", std::chrono::minutes(5)).has_value();
        const double ms = bench_timing::ms(start, Clock::now());
        studio.finish(SIGKILL);
        if (!drawn) return fail(reused ? "first-frame" : "not-reused");
        if (ms < studioMs) {
            studioMs = ms;
            const std::size_t at = reused->find(" ms=");
            converterMs = at == std::string::npos ? 0 : std::atof(reused->c_str() + at + 4);
        }

        start = Clock::now();
        const test_support::ProcessResult batch = test_support::runProcess(
            program, {"--render", project, (folder / "batch.png").string(), "1"}, options);
        if (batch.exitCode != 0) return fail("batch");
        batchMs = std::min(batchMs, bench_timing::ms(start, Clock::now()));
    }
    std::printf("OPEN EXPORT reused=1 first_frame_ms=%.0f batch_ms=%.0f ratio=%.2f converter_ms=%.0f\n", studioMs,
                batchMs, studioMs / batchMs, converterMs);
    std::fflush(stdout);

    const test_support::ProcessResult converter = test_support::runProcess(
        python, {"-B", source + "/bench/prepare_export_bench.py", "--helpers", scripts.string()}, options);
    const std::string line = test_support::firstLineStarting(converter.out, "PREPARE EXPORT ");
    if (converter.exitCode != 0 || line.empty()) {
        std::printf("PREPARE EXPORT failed reason=script\n");
        return 1;
    }
    std::printf("%s\n", line.c_str());
    return 0;
}
