#include "app/warm_shaders.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "denoise/nrd_warmup.h"
#include "gpu/kernel_files.h"
#include "gpu/pipeline_cache.h"
#include "gpu/shader_warmup.h"

namespace {

constexpr const char* kUsage = "halcyte --warm-shaders [--threads N]";
constexpr long long kMaxThreads = 64;

std::string oneDecimal(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    return buffer;
}

// Reads `--threads N` pairs; false for anything else.
bool parseArguments(int argc, char** argv, long long& threads) {
    for (int i = 2; i < argc; i += 2) {
        if (std::string_view(argv[i]) != "--threads" || i + 1 >= argc) return false;
        const std::string_view value(argv[i + 1]);
        long long n = 0;
        std::from_chars(value.data(), value.data() + value.size(), n);
        threads = n;
    }
    return true;
}

}  // namespace

int warmShadersCommand(int argc, char** argv) {
    long long requested = 0;
    if (!parseArguments(argc, argv, requested)) {
        std::cerr << kUsage << '\n';
        std::cerr.flush();
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        const std::filesystem::path folder = executablePath(argv[0]).parent_path() / "kernels";
        std::vector<std::filesystem::path> kernels = gpu::listOpenKernels(folder, true, true, true, true, 3);
        std::stable_sort(kernels.begin(), kernels.end(),
                         [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
        // 0 chooses from the machine; any other count is kept within 1 .. 64 workers.
        long long threads = requested;
        if (threads == 0)
            threads = std::clamp<long long>(std::thread::hardware_concurrency(), 4, 18) - 2;
        threads = std::clamp<long long>(threads, 1, kMaxThreads);

        log_stream::writeLine("SHADER WARMUP start pipelines=" + std::to_string(kernels.size()) +
                              " threads=" + std::to_string(threads));
        gpu::ShaderWarmup::instance().enqueue(kernels, static_cast<int>(threads), 0);
        bool nrdFailed = false;
        std::thread nrd([&nrdFailed] {
            try {
                const double seconds = gpu::warmNrdPipelines();
                if (seconds >= 0) log_stream::writeLine("SHADER WARMUP compiled NRD pipelines " + oneDecimal(seconds) + " s");
            } catch (const std::exception& e) {
                nrdFailed = true;
                log_stream::writeLine(std::string("SHADER WARMUP FAILED NRD: ") + e.what());
            }
        });
        gpu::ShaderWarmup::instance().waitAll();
        nrd.join();
        const gpu::ShaderWarmupStats stats = gpu::shaderWarmupStats();
        // A pipeline stored while other jobs were still queued only marks the cache dirty;
        // write whatever is left before the command reports that the cache is filled.
        gpu::PipelineCache::instance().close();
        log_stream::writeLine("SHADER WARMUP DONE pipelines=" + std::to_string(stats.finished) +
                              " failed=" + std::to_string(stats.failed) + " seconds=" +
                              oneDecimal(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) +
                              " cached=" + std::to_string(stats.cached) + " stored=" + std::to_string(stats.stored));
        return stats.failed != 0 || nrdFailed ? 1 : 0;
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("SHADER WARMUP FAILED: ") + e.what());
        return 1;
    }
}
