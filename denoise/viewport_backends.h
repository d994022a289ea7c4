#pragma once
// The viewport denoisers and upscalers a renderer's frame driver calls through its
// FrameBackends: DLSS Ray Reconstruction (its probe, the feature at the optimal render size
// and the fallback rule) and the FSR3 upscaler of reduced-size frames, whose failure leaves
// the renderer on the bilinear stretch for the rest of its life. One per renderer, owned by
// whoever installed it, and uninstalled before it goes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "denoise/dlss_rr_viewport.h"
#include "denoise/fsr_upscaler.h"
#include "renderer/frame_services.h"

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
    bool ensureFsr() override;
    void releaseAfterDeviceLoss() override;

    const DlssRrViewport& dlss() const { return dlss_; }
    bool fsrFailed() const { return fsrFailed_; }

private:
    Renderer& renderer_;
    DlssRrViewport dlss_;
    std::unique_ptr<FsrUpscaler> fsr_;
    bool fsrFailed_ = false;
};
