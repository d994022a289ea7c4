// The denoiser's guide images: two four-float records per pixel (albedo, then normal) that
// the trace kernel writes while the switch is on, read back (as the albedo image followed by
// the normal image) before a final frame's element passes overwrite them.

#include <cstring>
#include <stdexcept>

#include "gpu/gpu_result.h"
#include "kernels/post/post_contract.h"
#include "renderer/renderer.h"

using sgpu::ResourceStates;

void Renderer::enableOidnAux(bool on) {
    if (on && !post_.oidnGuides) {
        const std::uint64_t pixels = static_cast<std::uint64_t>(core_.width) * core_.height;
        post_.oidnGuides = createBuffer(pixels * 32, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                   "OIDN guide images");
        // The trace kernels write them through heap slot base + 4.
        createStructuredView(post_.oidnGuides.get(), pixels * 2, post_contract::kOidnGuideSlot);
    }
    if (on == post_.oidnAuxOn) return;
    post_.oidnAuxOn = on;
    frame_.accumulation.historyValid = false;
}

bool Renderer::hasOidnAux() const { return post_.oidnAuxOn && post_.oidnGuides && !frame_.wavefront && !passes_.nrdOn; }

std::vector<float> Renderer::readOidnAux() {
    if (!post_.oidnGuides || !renderedImageAvailable()) throw std::runtime_error("No OIDN auxiliary images available");
    const std::uint64_t bytes = static_cast<std::uint64_t>(core_.width) * core_.height * 32;
    ResourceRef readback = readbackBuffer(bytes);
    resetCommandList();
    transitionBarrier(post_.oidnGuides.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, post_.oidnGuides.get(), 0, bytes);
    transitionBarrier(post_.oidnGuides.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    submitAndWait();
    // The kernels keep the two records of a pixel side by side; readers take the albedo
    // image whole and the normal image right behind it.
    const std::uint64_t pixels = static_cast<std::uint64_t>(core_.width) * core_.height;
    std::vector<float> out(bytes / 4);
    void* data = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &data), "OIDN aux map");
    const float* records = static_cast<const float*>(data);
    for (std::uint64_t p = 0; p < pixels; ++p) {
        std::memcpy(out.data() + p * 4, records + p * 8, 16);
        std::memcpy(out.data() + (pixels + p) * 4, records + p * 8 + 4, 16);
    }
    readback->unmap(0, nullptr);
    return out;
}
