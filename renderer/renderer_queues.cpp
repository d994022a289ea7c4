// The renderer's side of the queue registry: the upscale queue and the teardown after a
// device loss.

#include "gpu/gpu_result.h"
#include "gpu/queue_registry.h"
#include "renderer/renderer.h"

sgpu::Ref<sgpu::CommandQueue> Renderer::createUpscaleQueue(sgpu::Device* device) {
    return gpu::queueRegistry().upscaleQueue(device);
}

void Renderer::releaseAfterDeviceLoss() {
    // No frame generation, DLSS feature or NGX runtime exists on this platform, so the
    // loss report is all there is to release here.
    gpu::logDeviceLost(device_.get(), "renderer teardown", device_->getDeviceRemovedReason());
}
