#pragma once
// The sample loop and the reconstruction of an upscaled final frame: the renderer traces the
// plan's render size (all samples for the processor upscalers, jittered phases for the GPU
// upscalers, DLSS Ray Reconstruction frames at the output size), then the output-size image
// is rebuilt and put back into the renderer as the frame's linear image.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "denoise/gpu_frame_upscaler.h"
#include "denoise/upscale_cpu.h"
#include "denoise/upscale_plan.h"

class Renderer;

// What the loops call around the renderer: `pump` before every draw (it throws to end the
// render), `onSamples` with the samples done so far (false: stop).
struct UpscaleLoopCalls {
    std::function<void()> pump;
    std::function<bool(std::uint32_t samples)> onSamples;
};

// Traces the frame for the plan; answers the sample count the frame reports. "dlss-rr" that
// does not run on its first frame falls to "guided" for the rest of the job. With "fsr" and
// "dlss-sr" a stop ends the loop after the current phase, and the phases fed are resolved.
std::uint32_t renderUpscaledSamples(Renderer& renderer, const UpscaleRun& run, const CameraState& camera,
                                    const LightingSettings& lighting, std::uint32_t samples, bool oidn,
                                    const UpscaleLoopCalls& calls, std::unique_ptr<GpuFrameUpscaler>& gpuUpscaler);

// Builds the output-size image and puts it into the renderer; the GPU upscaler in the slot is
// resolved and destroyed. guides (when given) receives the guide images it made.
void reconstructUpscaledFrame(Renderer& renderer, const UpscaleRun& run, const CameraState& camera,
                              const LightingSettings& lighting, bool oidn,
                              std::unique_ptr<GpuFrameUpscaler>& gpuUpscaler, UpscaleGuides* guides,
                              const std::function<void()>& pump = {});

// Upscales the renderer's current render-size linear image (an element traced after the
// beauty) with the guides kept from the beauty: guided when the plan is "guided" and the
// output-size albedo exists, else Lanczos. The renderer returns to the output size.
void applyGuidedUpscale(Renderer& renderer, const UpscaleRun& run, const UpscaleGuides& guides,
                        const CameraState& camera, const LightingSettings& lighting);
