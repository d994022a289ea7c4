#include "denoise/viewport_backends.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "denoise/viewport_denoiser_choice.h"
#include "renderer/core/renderer_settings.h"
#include "renderer/renderer.h"

ViewportBackends::ViewportBackends(Renderer& renderer, std::shared_ptr<DenoiserStartup> startup, Clock clock)
    : renderer_(renderer),
      dlss_(renderer.device(), renderer.kernelFolder(), static_cast<std::uint32_t>(renderer.width()),
            static_cast<std::uint32_t>(renderer.height()), std::move(startup), std::move(clock)) {
    renderer_.setFrameBackends(this);
}

ViewportBackends::~ViewportBackends() {
    renderer_.setFrameBackends(nullptr);
    if (presenter_) presenter_->shutdown();
    if (fsr_) destroyFsrUpscaler(fsr_);
}

bool ViewportBackends::dlssAvailable() { return currentViewportDenoiserChoice().mode != 2 && !gpuSafeModeOn(); }

bool ViewportBackends::ensureDlss(std::uint32_t, std::uint32_t, DlssRenderSize& size) {
    std::uint32_t w = 0, h = 0;
    if (!dlss_.ensure(renderer_.commandList(), w, h)) return false;
    size.width = w;
    size.height = h;
    size.minWidth = dlss_.state().minRenderWidth;
    size.minHeight = dlss_.state().minRenderHeight;
    return true;
}

void ViewportBackends::evaluateDlss(const DlssEvaluation&) {
    // The feature reads seven guide textures that the renderer's inputs pass would fill; the
    // renderer has no such pass, so an evaluation fails and the frame driver's fallback rule
    // takes the frame back to its own denoiser.
    throw std::runtime_error("DLSS-RR evaluation needs the renderer's guide inputs, which this renderer does not write");
}

void ViewportBackends::dispatchNrd(const NrdDispatch& d) {
    if (!renderer_.nrdInstance()) return;
    nrdUsedMs_ = renderer_.elapsedMs();
    renderer_.recordNrdPasses(d);
}

bool ViewportBackends::ensureFsr() {
    fsrUsedMs_ = renderer_.elapsedMs();
    if (fsr_) return true;
    if (fsrFailed_) return false;
    const auto displayWidth = static_cast<std::uint32_t>(renderer_.width());
    const auto displayHeight = static_cast<std::uint32_t>(renderer_.height());
    const std::uint32_t renderWidth = fsrMaxRenderExtent(displayWidth), renderHeight = fsrMaxRenderExtent(displayHeight);
    try {
        auto fsr = std::make_unique<FsrUpscaler>();
        FsrCreateParams p;
        p.maxRenderWidth = renderWidth;
        p.maxRenderHeight = renderHeight;
        p.displayWidth = displayWidth;
        p.displayHeight = displayHeight;
        p.hdr = p.depthInverted = p.depthInfinite = p.autoExposure = p.dynamicResolution = true;
        p.debugChecking = false;
        fsr->create(renderer_.device(), p);
        log_stream::writeLine("FSR3 upscaler ready max_render=" + std::to_string(renderWidth) + "x" +
                              std::to_string(renderHeight) + " display=" + std::to_string(displayWidth) + "x" +
                              std::to_string(displayHeight) + " context_mb=" + std::to_string(fsr->gpuMemoryBytes() >> 20));
        fsr_ = std::move(fsr);
        fsrRebuildRequested_ = false;
        return true;
    } catch (const std::exception& e) {
        // Terminal for this renderer: later frames use the bilinear stretch without a word.
        fsrFailed_ = true;
        std::cerr << "FSR3 unavailable, using the bilinear upscale: " << e.what() << std::endl;
        return false;
    }
}

void ViewportBackends::releaseAfterDeviceLoss() {
    if (presenter_) {
        presenter_->shutdown();
        presenter_.reset();
    }
    presenterInUse_ = jobReady_ = false;
    dlss_.releaseFeature();
    if (fsr_) destroyFsrUpscaler(fsr_);
}

void ViewportBackends::enterStandby(bool dlssRrThisFrame) {
    const double delay = standbyReleaseSeconds();
    if (delay <= 0 || renderer_.finalRender() || !renderer_.adaptiveSettings().enabled) return;
    const double now = renderer_.elapsedMs();
    if (fsrUsedMs_ < 0) fsrUsedMs_ = now;
    if (nrdUsedMs_ < 0) nrdUsedMs_ = now;
    // The denoiser's pools are not needed while DLSS-RR denoises the frames; the next frame
    // that dispatches it restores them.
    NrdInstance* nrd = renderer_.nrdInstance();
    if (nrd && !nrd->poolsReleased() && dlssRrThisFrame && now - nrdUsedMs_ >= delay) {
        const std::uint64_t before = nrd->gpuMemoryBytes();
        nrd->releasePools();
        const std::uint64_t after = nrd->gpuMemoryBytes();
        log_stream::writeLine("STANDBY NRD pools released mb=" + std::to_string((before - after) >> 20));
    }
    // The FSR upscaler is not needed while DLSS-RR denoises and upscales the frames.
    if (!fsrRebuildRequested_ && dlssRrThisFrame && fsr_ && now - fsrUsedMs_ >= delay) {
        const std::uint64_t bytes = fsr_->gpuMemoryBytes();
        destroyFsrUpscaler(fsr_);
        fsrRebuildRequested_ = true;
        log_stream::writeLine("STANDBY FSR released mb=" + std::to_string(bytes >> 20));
    }
}

void ViewportBackends::prepareViewportFeatures(const FrameGenerationMode&) {
    // 1. The own denoiser first: the start-up's instance once its step is done (until then
    // nothing happens), else one built here; an instance switched off is switched on.
    if (!renderer_.isNrdActive()) {
        if (renderer_.nrdStartupPending()) return;
        renderer_.setNrdActive(true);
    }
    // 2, 3. Nothing more where DLSS-RR cannot or may not run.
    if (viewportDenoiserMode() == 2 || !renderer_.nrdOn() || renderer_.finalRender() || renderer_.wavefrontKernels() ||
        dlssRayReconstructionState() == 0)
        return;
    if (dlss_.state().fallbackActive && !dlss_.retryDue()) return;
    // 4 to 8.
    const auto start = std::chrono::steady_clock::now();
    renderer_.resetCommandList();
    DlssRenderSize size;
    const bool dlssRr = ensureDlss(static_cast<std::uint32_t>(renderer_.width()),
                                   static_cast<std::uint32_t>(renderer_.height()), size);
    // Frame generation is prepared only where the runtime supports more than one generated
    // frame; this platform's runtime supports none, so there is nothing to prepare.
    const bool frameGeneration = false;
    renderer_.submitAndWait();
    const auto ms = static_cast<long long>(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    log_stream::writeLine(std::string("HW2 VIEWPORT FEATURES dlss_rr=") + (dlssRr ? "1" : "0") +
                          " frame_generation=" + (frameGeneration ? "1" : "0") + " ms=" + std::to_string(ms));
}

bool ViewportBackends::runFrameGeneration(const FrameGenerationRequest& request) {
    // A presenter that recorded a failure ends frame generation for this renderer.
    if (presenter_ && !presenter_->failure().empty()) {
        setFrameGenerationFailure(presenter_->failure());
        presenter_->shutdown();
        presenter_.reset();
        presenterInUse_ = false;
        frameGenerationDisabled_ = true;
    }
    FrameSituation s;
    s.viewportSession = renderer_.viewportSession();
    const std::int32_t supported = frameGenerationDisabled_ ? 0 : supportedFrameGenerationMultiplier();
    s.supportedMultiplier = supported > 0 ? supported : 0;
    s.rrActive = request.dlss;
    s.finalRender = request.hq;
    s.idle = request.idle;
    s.moving = request.moving;
    s.resetRequested = request.reset;
    s.movingIntervalMs = -1;  // no frame pacing is measured here
    s.minFps = frameGenerationMinFps();
    const FrameGenerationDecision d =
        decideFrameGeneration(frameGenerationMode(frameGenerationMode_), s, frameGenerationRecord_);
    frameGenerationState_ = d.stateWord;
    if (!d.active) return false;
    // Generated frames need the runtime's frame-generation feature and its presenter on the
    // renderer's swap chain, which this program does not build: the renderer presents its
    // frames directly from here on.
    const std::string text = "DLSS Frame Generation failed, frames are presented directly: the frame generation "
                             "feature is not available in this program";
    setFrameGenerationFailure(text);
    std::cerr << text << std::endl;
    frameGenerationDisabled_ = true;
    frameGenerationState_ = "failed";
    return false;
}

void ViewportBackends::setFrameGenerationJob(const FrameGenerationJob& job) {
    job_ = job;
    jobReady_ = job.frameCount > 0;
}

void ViewportBackends::queueFrameGenerationFrames() {
    if (!jobReady_) return;
    jobReady_ = false;
    // 1. The smoothed interval between jobs spreads a job's frames over it.
    const double readyMs = pacing_.nowMs();
    if (previousJobMs_ >= 0) {
        const double d = readyMs - previousJobMs_;
        jobIntervalMs_ = (d > 0 && d < 150) ? (jobIntervalMs_ <= 0 ? d : jobIntervalMs_ + (d - jobIntervalMs_) * 0.25) : 0;
    }
    previousJobMs_ = readyMs;
    job_.readyMs = readyMs;
    job_.intervalMs = job_.frameCount < 2 ? 0 : jobIntervalMs_;
    // 2. Vertical sync and tearing; a final frame neither.
    const bool final = renderer_.finalRender();
    job_.syncInterval = !final && renderer_.verticalSync() ? 1 : 0;
    job_.presentFlags = !final && !renderer_.verticalSync() && renderer_.tearingAllowed() ? sgpu::kPresentAllowTearing : 0;
    // 3. The presenter, made with the first job.
    if (!presenter_) {
        try {
            if (!renderer_.swapChain()) throw std::runtime_error("the renderer has no swap chain");
            presenter_ = std::make_unique<FrameGenerationPresenter>(renderer_.device(), renderer_.presentQueue(),
                                                                    renderer_.swapChain(), pacing_);
        } catch (const std::exception& e) {
            const std::string text = std::string("DLSS Frame Generation presenter unavailable: ") + e.what();
            setFrameGenerationFailure(text);
            std::cerr << text << std::endl;
            frameGenerationDisabled_ = true;
            frameGenerationState_ = "failed";
            renderer_.presentTexture(job_.textures[job_.frameCount - 1].get(), "Present");
            job_ = {};
            return;
        }
    }
    // 4-6. The capture, the alpha check of every frame and the pose check.
    sgpu::Resource* frames[4] = {};
    const std::uint32_t count = std::min<std::uint32_t>(job_.frameCount, 4);
    for (std::uint32_t i = 0; i < count; ++i) frames[i] = job_.textures[i].get();
    renderer_.checkFrameGenerationJob(std::span<sgpu::Resource* const>(frames, count));
    // 7. The ordinary path waits for the presenter before it presents again.
    presenterInUse_ = true;
    presenter_->submit(job_);
    job_ = {};
    // 8. The presenter's presents reach the present watch when it has presented since the last look.
    const LastPresentInfo info = presenter_->lastPresentInfo();
    if (info.counter != watchedPresenterCounter_) {
        watchedPresenterCounter_ = info.counter;
        renderer_.watchPresenterPresents(static_cast<std::uint32_t>(info.lastPresentCount),
                                         static_cast<std::uint32_t>(info.statisticsPresentCount), info.statisticsValid);
    }
}

void ViewportBackends::waitFrameGenerationIdle() {
    if (!presenterInUse_ || !presenter_) return;
    presenter_->waitIdle();
    presenterInUse_ = false;
}
