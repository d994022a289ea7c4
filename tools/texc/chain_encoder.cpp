/*
 * Encodes whole chains on the GPU or the CPU and counts which of them did the work. The first
 * encodeChain picks the encoder and later calls reuse that choice, so setGpuMode has to come
 * before it. A GPU call that returns false sends only that chain to the CPU and leaves the choice
 * as it is.
 */
#include "tools/texc/chain_encoder.h"

#include "tools/texc/gpu_encoder.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

namespace texc {
namespace {

// 2 forces the CPU, 1 makes a missing GPU an error, and other values take the GPU if there is one.
std::atomic<int> g_gpuMode{0};
std::atomic<std::uint64_t> g_gpuChains{0}, g_cpuChains{0};

std::mutex g_choiceMutex;
bool g_chosen = false;
bool g_useGpu = false;

bool chosenEncoder() {
    // Held during the selection too, so threads that arrive together wait for one shared result.
    std::lock_guard<std::mutex> lock(g_choiceMutex);
    if (!g_chosen) {
        g_useGpu = selectChainEncoder();  // a throw leaves the choice open
        g_chosen = true;
    }
    return g_useGpu;
}

// The banner is written once per process, also when a failed choice is tried again.
void banner(const std::string& text) {
    static std::atomic<bool> written{false};
    if (written.exchange(true)) return;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

void setGpuMode(int mode) { g_gpuMode = mode; }
int gpuMode() { return g_gpuMode; }

bool selectChainEncoder() {
    if (g_gpuMode == 2) {
        banner("k4texc: CPU encoder (--gpu off)\n");
        return false;
    }
    if (gpuEncoderAvailable()) {
        banner("k4texc: GPU encoder on " + gpuAdapterName() + "\n");
        return true;
    }
    const std::string reason = gpuEncoderError();
    banner("k4texc: CPU encoder (GPU unavailable: " + reason + ")\n");
    if (g_gpuMode == 1) throw std::runtime_error("--gpu on: " + reason);
    return false;
}

void encodeChain(int modeRest, std::uint32_t format, const std::vector<MipLevel>& levels, EncodedChain& out, int mode0) {
    out.format = format;
    const std::uint32_t size0 = levels.empty() ? 0 : levels[0].side;
    // Sized from level 0 alone, so each further side must be half the one before, rounded down and
    // at least 1, or the CPU offsets would not match the buffer.
    out.blocks.assign(static_cast<std::size_t>(chainBytes(format, size0, static_cast<std::uint32_t>(levels.size()))), 0);
    if (chosenEncoder()) {
        std::vector<GpuLevel> gpu;
        gpu.reserve(levels.size());
        for (const MipLevel& level : levels) gpu.push_back(GpuLevel{level.texels.data(), level.side});
        if (encodeChainGpu(mode0, modeRest, gpu, out.blocks.data(), out.blocks.size())) {
            ++g_gpuChains;
            return;
        }
    }
    ++g_cpuChains;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Level 0 may use its own mode, but both modes need the block size of format, which sets
        // the offsets.
        encodeLevelCpu(i == 0 ? mode0 : modeRest, levels[i].texels.data(), levels[i].side, out.blocks.data() + offset);
        const std::uint64_t b = (levels[i].side + 3) / 4;
        offset += b * b * chainBlockBytes(format);
    }
}

std::uint64_t gpuChainCount() { return g_gpuChains; }
std::uint64_t cpuChainCount() { return g_cpuChains; }

}  // namespace texc
