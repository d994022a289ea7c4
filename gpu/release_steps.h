#pragma once
// Release steps that layers above the GPU core add to its two releases: the process-wide GPU
// state (before a retry, at batch exit) and a renderer's release after a lost device. The
// denoisers keep runtimes and devices of their own (the upscaler runtime, the idle denoise
// device) that must go with them, and this layer cannot name them.

#include <functional>

#include "platform/sgpu/sgpu.h"

namespace gpu {

// Run first by releaseSharedState, in the order they were added.
void addSharedStateReleaseStep(std::function<void()> step);
// Run by a renderer's release after its device was lost, with that device.
void addDeviceLossReleaseStep(std::function<void(sgpu::Device*)> step);
void runSharedStateReleaseSteps();
void runDeviceLossReleaseSteps(sgpu::Device* device);

}  // namespace gpu
