#pragma once
// What the frame driver asks of the subsystems beside it: the sky's frame environment, the
// post stage's effective settings and feature words, the camera clipping switch, and the
// viewport's denoisers and frame generation behind the interface the frame driver calls.

#include <array>
#include <cstdint>
#include <string>

#include "app/records/lighting_settings.h"
#include "kernels/frame/frame_contract.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/frame/camera_matrices.h"
#include "renderer/sky/frame_environment.h"

// The settings as the renderer applies them: the exposure word clamped to +-24 EV and, with
// camera clipping off, no near and far clip.
LightingSettings effectiveLighting(const LightingSettings& settings);

// The denoisers and frame generation of the viewport, as the frame driver calls them. The
// studio hands in its own (denoise/viewport_backends.h), tests recording ones; the defaults
// do nothing, as for a renderer without a viewport.
struct DlssRenderSize {
    std::uint32_t width = 0, height = 0;
    std::uint32_t minWidth = 0, minHeight = 0;
};

struct DlssEvaluation {
    std::uint32_t renderWidth = 0, renderHeight = 0;
    float jitterX = 0, jitterY = 0;  // negated frame jitter
    double frameIntervalMs = 0;
    CameraMatrices matrices;
    bool reset = false;
};

struct NrdDispatch {
    CameraMatrices matrices;
    float jitterX = 0, jitterY = 0;
    bool reset = false;
    std::uint32_t traceWidth = 0, traceHeight = 0;
};

struct FrameGenerationRequest {
    bool dlss = false, hq = false, idle = false, reset = false, moving = false;
    Matrix4 projection, viewProjection;
    frame_contract::CameraBlock camera{};
    float jitterX = 0, jitterY = 0;
    double frameStartMs = 0;
};

class FrameBackends {
public:
    virtual ~FrameBackends() = default;
    // DLSS Ray Reconstruction may be tried in this process.
    virtual bool dlssAvailable() { return false; }
    // Creates or keeps the feature for the output size; false when it cannot render.
    virtual bool ensureDlss(std::uint32_t outputWidth, std::uint32_t outputHeight, DlssRenderSize& size) { return false; }
    // Evaluates the feature; a failure is raised as an exception.
    virtual void evaluateDlss(const DlssEvaluation& evaluation) {}
    // The Ray Reconstruction output (R16G16B16A16_FLOAT, output size) and its inputs heap of
    // eight views (slot 0 the noisy colour); null until the feature exists.
    virtual sgpu::Resource* dlssOutput() { return nullptr; }
    virtual sgpu::DescriptorHeap* dlssInputsHeap() { return nullptr; }
    virtual void dispatchNrd(const NrdDispatch& dispatch) {}
    // Evaluates frame generation; true when it presents the frame itself.
    virtual bool runFrameGeneration(const FrameGenerationRequest& request) { return false; }
    // After the frame's commands ran: the generated frames' job goes to the presenter.
    virtual void queueFrameGenerationFrames() {}
    // Before an ordinary present: waits until the presenter has shown everything it was given.
    virtual void waitFrameGenerationIdle() {}
    // A ready FSR3 upscaler for reduced-size frames; false: this frame uses the bilinear stretch.
    virtual bool ensureFsr() { return false; }
    // The GPU bytes of that upscaler (0 without one).
    virtual std::uint64_t fsrMemoryBytes() { return 0; }
    // Every frame, with whether DLSS Ray Reconstruction denoises it: what was not needed for a
    // while is released.
    virtual void enterStandby(bool dlssRrThisFrame) {}
    // After the device was lost: frame generation and the DLSS feature are released.
    virtual void releaseAfterDeviceLoss() {}
};

// The process-wide DLSS Ray Reconstruction status text of the frame driver's lines.
std::string& dlssRrStatusText();
