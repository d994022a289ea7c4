#pragma once
// The studio bench's batch side: one `--render` of a project at a size, from start to exit.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_timing.h"
#include "support/process_driver.h"

// One `--render` of the project with sample parity off, start to exit, in milliseconds; ends
// the bench when the render fails.
inline double studioBatchMs(const std::filesystem::path& program, const std::filesystem::path& project, int samples,
                            const std::filesystem::path& out, int width, int height) {
    test_support::ProcessOptions options;
    options.setEnv["HALCYTE_SAMPLE_PARITY"] = "0";
    options.timeout = std::chrono::minutes(30);
    const bench_timing::Clock::time_point t0 = bench_timing::Clock::now();
    const auto result = test_support::runProcess(
        program.string(),
        {"--render", project.string(), out.string(), std::to_string(samples), "--resolution",
         std::to_string(width) + "x" + std::to_string(height)},
        options);
    const double elapsed = bench_timing::ms(t0, bench_timing::Clock::now());
    if (result.exitCode != 0) {
        std::fprintf(stderr, "studio_bench: --render failed: %s\n", result.err.c_str());
        std::exit(1);
    }
    return elapsed;
}
