// The renderer's side of the queue registry: the upscale queue and the teardown after a
// device loss.

#include "gpu/gpu_result.h"
#include "gpu/queue_registry.h"
#include "gpu/release_steps.h"
#include "renderer/renderer.h"

sgpu::Ref<sgpu::CommandQueue> Renderer::createUpscaleQueue(sgpu::Device* device) {
    return gpu::queueRegistry().upscaleQueue(device);
}

void Renderer::releaseAfterDeviceLoss() {
    gpu::logDeviceLost(core_.device.get(), "renderer teardown", core_.device->getDeviceRemovedReason());
    // Frame generation and the DLSS feature belong to the viewport backends; the upscaler
    // runtime of this device goes through the release steps its owner added.
    if (frame_.backends) frame_.backends->releaseAfterDeviceLoss();
    gpu::runDeviceLossReleaseSteps(core_.device.get());
}
