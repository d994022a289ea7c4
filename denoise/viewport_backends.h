#pragma once
// The viewport denoisers and upscalers a renderer's frame driver calls through its
// FrameBackends: DLSS Ray Reconstruction (its probe, the feature at the optimal render size
// and the fallback rule), the renderer's own real-time denoiser (its dispatch, and its pools
// released in standby and restored on the next use) and the FSR3 upscaler of reduced-size
// frames, whose failure leaves the renderer on the bilinear stretch for the rest of its life. One per renderer, owned by
// whoever installed it, and uninstalled before it goes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "denoise/dlss_rr_viewport.h"
#include "denoise/frame_generation.h"
#include "denoise/frame_generation_presenter.h"
#include "denoise/fsr_upscaler.h"
#include "renderer/frame/services.h"

class Renderer;

class ViewportBackends final : public FrameBackends {
public:
    using Clock = DlssRrViewport::Clock;
    // Installs itself on the renderer; the destructor uninstalls it.
    explicit ViewportBackends(Renderer& renderer, std::shared_ptr<DenoiserStartup> startup = nullptr,
                              Clock clock = nullptr);
    ~ViewportBackends() override;
    ViewportBackends(const ViewportBackends&) = delete;
    ViewportBackends& operator=(const ViewportBackends&) = delete;

    // DLSS Ray Reconstruction is chosen (not the own denoiser) and GPU safe mode is off.
    bool dlssAvailable() override;
    bool ensureDlss(std::uint32_t outputWidth, std::uint32_t outputHeight, DlssRenderSize& size) override;
    void evaluateDlss(const DlssEvaluation& evaluation) override;
    // Restores pools standby released ("STANDBY NRD pools restored ms="), then records the
    // renderer's denoiser over the frame's trace rectangle.
    void dispatchNrd(const NrdDispatch& dispatch) override;
    sgpu::Resource* dlssOutput() override { return dlss_.state().feature ? dlss_.state().output.get() : nullptr; }
    sgpu::DescriptorHeap* dlssInputsHeap() override { return dlss_.state().feature ? dlss_.state().inputsHeap.get() : nullptr; }
    bool ensureFsr() override;
    std::uint64_t fsrMemoryBytes() override { return fsr_ ? fsr_->gpuMemoryBytes() : 0; }
    // The per-frame decision; false: the frame is presented directly.
    bool runFrameGeneration(const FrameGenerationRequest& request) override;
    void enterStandby(bool dlssRrThisFrame) override;
    void releaseAfterDeviceLoss() override;
    // Hands the job of the frame just rendered to the presenter (made on the first job, on
    // the renderer's present queue and swap chain); when it cannot be made, frame generation
    // is off for this renderer and the rendered frame is presented directly.
    void queueFrameGenerationFrames() override;
    void waitFrameGenerationIdle() override;
    // The generated frames and the rendered one of this frame, as the generation feature made
    // them; queued after the frame's commands ran. The presenter's clock and timer.
    void setFrameGenerationJob(const FrameGenerationJob& job);
    void setPresenterPacing(PresenterPacing pacing) { pacing_ = std::move(pacing); }
    FrameGenerationPresenter* presenter() const { return presenter_.get(); }

    // Switches the viewport denoiser on (adopting the background start-up's instance; nothing
    // at all while that start-up has not built it) and sets DLSS Ray Reconstruction up (and,
    // where it is supported and asked for, frame generation), with one timing line. Called
    // once the renderer's pipelines are warm; throws what the set-up throws.
    void prepareViewportFeatures(const FrameGenerationMode& requested);

    // The studio's frame-generation setting (the environment may override it).
    void setFrameGenerationMode(const FrameGenerationMode& mode) { frameGenerationMode_ = mode; }
    // The last decision's word ("off", "unsupported", "active", …).
    const std::string& frameGenerationState() const { return frameGenerationState_; }
    const DlssRrViewport& dlss() const { return dlss_; }
    bool fsrFailed() const { return fsrFailed_; }

private:
    Renderer& renderer_;
    DlssRrViewport dlss_;
    std::unique_ptr<FsrUpscaler> fsr_;
    bool fsrFailed_ = false;
    bool fsrRebuildRequested_ = false;  // standby released the upscaler; the next use builds it
    double fsrUsedMs_ = -1;             // renderer milliseconds of the last frame that used it (-1 none)
    double nrdUsedMs_ = -1;             // the same for the real-time denoiser
    FrameGenerationMode frameGenerationMode_;
    FrameGenerationRecord frameGenerationRecord_;
    std::string frameGenerationState_ = "off";
    bool frameGenerationDisabled_ = false;  // a failure: no frame generation for this renderer
    std::unique_ptr<FrameGenerationPresenter> presenter_;
    PresenterPacing pacing_ = realPresenterPacing();
    bool presenterInUse_ = false, jobReady_ = false;
    std::uint64_t watchedPresenterCounter_ = 0;
    FrameGenerationJob job_;
    double previousJobMs_ = -1, jobIntervalMs_ = 0;
};
