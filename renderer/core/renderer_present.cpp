// Presentation: a flip-model swap chain for the renderer's window on the present queue. In
// composition mode the window layer composites the presented frames as a layer of the
// window, at the composition opacity.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"

namespace {

// Chooses how frames reach the window and manages the life of the swap chain. presentMode picks
// composition (1) or window (0), asking the environment before the stored default, and
// createPresentation turns the choice into a swap chain, its latency handle and two back buffers.
// attachPresentation repeats that step on failure after undoing a half-made attempt, and
// releasePresentation takes the same state down once the GPU is idle.
std::atomic<int> defaultPresentMode{0};

std::string lowerEnv(const char* name, std::size_t maxLength) {
    const char* value = std::getenv(name);
    if (!value) return {};
    std::string text(value);
    // Text over the limit counts as unset and is not cut, so a long value cannot match by its
    // first characters.
    if (text.size() > maxLength) return {};
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

}  // namespace

int presentMode() {
    const std::string mode = lowerEnv("HALCYTE_PRESENT_MODE", 31);
    if (mode == "composition") return 1;
    if (mode == "window") return 0;
    return defaultPresentMode.load();
}

void setDefaultPresentMode(int mode) { defaultPresentMode.store(mode); }

void Renderer::createPresentation(std::uint64_t window) {
    sgpu::Ref<sgpu::Factory> factory;
    gpu::throwIfFailed(sgpu::createFactory(nullptr, factory.put()), "DXGI");
    sgpu::SwapChainDesc desc;
    desc.width = static_cast<std::uint32_t>(core_.width);
    desc.height = static_cast<std::uint32_t>(core_.height);
    desc.flags = sgpu::SwapChainFlags::FrameLatencyWaitableObject;
    core_.window = window;
    // The present diagnostics this presentation runs with.
    const char* stats = std::getenv("HALCYTE_PRESENT_STATS");
    core_.presentStatsOn = stats && std::string(stats) == "1";
    const char* alpha = std::getenv("HALCYTE_PRESENT_ALPHA_CHECK");
    // strtol gives 0 for text that does not start with a number, so such a value turns the check
    // off, as a negative one does.
    const long period = alpha ? std::strtol(alpha, nullptr, 10) : 0;
    core_.alphaCheckPeriod = period > 0 ? static_cast<std::uint32_t>(period) : 0;
    const int mode = presentMode();
    if (mode == 1) {
        const char* variant = std::getenv("HALCYTE_PRESENT_VARIANT");
        if (variant) {
            const std::string v = lowerEnv("HALCYTE_PRESENT_VARIANT", 15);
            // Any other text selects 3, premul. The numbers index kVariants below and must stay in
            // step with it; without the variable the field keeps its earlier value.
            core_.compositionVariant = v == "opacity" ? 1 : v == "clip" ? 2 : v == "ignore" ? 0 : 3;
        }
        // No system compositor here: the viewport composites the swap chain's frames itself,
        // premultiplied, at the composition opacity.
        core_.composition = true;
        core_.compositionOpacity = 1.0f;
        static constexpr const char* kVariants[] = {"ignore", "opacity", "clip", "premul"};
        log_stream::writeLine(std::string("PRESENT MODE composition variant=") + kVariants[core_.compositionVariant]);
    }
    gpu::throwIfFailed(sgpu::createSwapChainForWindow(factory.get(), core_.presentQueue.get(), window, desc, core_.swapChain.put()),
                       "Swapchain");
    if (mode == 0) log_stream::writeLine("PRESENT MODE window");
    if (core_.swapChain->setMaximumFrameLatency(1) >= 0) core_.frameLatency = core_.swapChain->getFrameLatencyWaitableObject();
    core_.swapChain->makeWindowAssociation(window, sgpu::kWindowAssociationNoAltEnter);
    for (std::uint32_t i = 0; i < 2; ++i) gpu::throwIfFailed(core_.swapChain->getBuffer(i, core_.backBuffers[i].put()), "Backbuffer");
}

// Does nothing when a swap chain exists. Six attempts with 50 ms between them sleep for 250 ms at
// most, then the last exception reaches the caller.
void Renderer::attachPresentation(std::uint64_t window) {
    if (core_.swapChain) return;
    for (int attempt = 1;; ++attempt) {
        try {
            createPresentation(window);
            break;
        } catch (const std::exception&) {
            // createPresentation can throw after the swap chain was made, and a leftover one would
            // make the next attach return early as if it had succeeded.
            core_.swapChain.reset();
            core_.backBuffers[0].reset();
            core_.backBuffers[1].reset();
            core_.composition = false;
            core_.window = 0;
            core_.frameLatency = nullptr;
            if (attempt >= 6) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    log_stream::writeLine("FL2 PRESENTATION attached");
}

void Renderer::releasePresentation() {
    if (!core_.swapChain) return;
    // The GPU must be done with the staging textures and back buffers before the references below
    // are dropped.
    waitIdle();
    releasePresentTarget();
    core_.backBuffers[0].reset();
    core_.backBuffers[1].reset();
    core_.swapChain.reset();
    core_.composition = false;
    core_.window = 0;
    core_.frameLatency = nullptr;
}


bool Renderer::setCompositionOpacity(float opacity) {
    if (!core_.composition) return false;
    core_.compositionOpacity = std::clamp(opacity, 0.0f, 1.0f);
    return true;
}
