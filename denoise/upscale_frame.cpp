/*
 * Drives a final frame that is traced small and saved large. renderUpscaledSamples traces the
 * samples and reconstructUpscaledFrame then turns them into the output-size linear image; the two
 * must run in that order with the same run and gpuUpscaler, since traced pixels stay in the
 * renderer and GPU phases stay in the upscaler. applyGuidedUpscale repeats the last step later
 * with guides kept from the second call. The run arrives as const, yet its method, rrReady and
 * rrHistoryLive are written here and steer the calls that follow.
 */
#include "denoise/upscale_frame.h"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "denoise/dlss_rr_viewport.h"
#include "denoise/oidn_final_frame.h"
#include "denoise/viewport_denoiser_choice.h"
#include "renderer/renderer.h"

namespace {

namespace lw = lighting::word;
using Clock = std::chrono::steady_clock;

// Compared with run.method; a value with no name here is traced by the plain loop and, with no GPU
// upscaler held, enlarged by Lanczos.
constexpr std::int32_t kGuided = 1, kFsr = 3, kDlssSr = 4, kDlssRr = 5;

std::string number(double v) { return log_stream::formatDefault(v); }
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void drawOnce(Renderer& renderer, const CameraState& camera, const LightingSettings& lighting,
              const std::function<void()>& pump) {
    if (pump) pump();
    renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
}

// The render-size part of an output-size readback (the trace fills the first w × h pixels).
std::vector<float> renderPart(const float* image, std::uint32_t w, std::uint32_t h) {
    // The part is packed, not a rectangle cut from wider rows: 960 × 540 takes the first 2,073,600
    // floats.
    return std::vector<float>(image, image + static_cast<std::size_t>(w) * h * 4);
}

// The renderer's linear image and guides at the render size: colour, albedo, normal.
struct RenderSizeImages {
    std::vector<float> colour, albedo, normal;
};

RenderSizeImages readRenderSize(Renderer& renderer, std::uint32_t w, std::uint32_t h) {
    const std::size_t outputPixels = static_cast<std::size_t>(renderer.width()) * renderer.height();
    RenderSizeImages r;
    const std::vector<float> linear = renderer.readLinearPixels();
    r.colour = renderPart(linear.data(), w, h);
    const std::vector<float> aux = renderer.readOidnAux();
    r.albedo = renderPart(aux.data(), w, h);
    // The albedo plane spans the whole output size, so the normals start after outputPixels × 4
    // floats, however small the traced part is.
    r.normal = renderPart(aux.data() + outputPixels * 4, w, h);
    return r;
}

// OIDN on a render-size image in place; the milliseconds it took, the warning on failure.
double denoiseRenderSize(RenderSizeImages& images, std::uint32_t w, std::uint32_t h, const char* context) {
    const Clock::time_point start = Clock::now();
    std::string message;
    if (!denoiseBuffers(static_cast<int>(w), static_cast<int>(h), images.colour, images.albedo.data(),
                        images.normal.data(), message))
        log_stream::writeLine("OIDN WARNING denoising failed (" + log_stream::escapeValue(message) + "); " + context);
    return msSince(start);
}

// The DLSS Ray Reconstruction frames; false when the first frame did not run it (the
// renderer is then back on its ordinary path and the caller continues with "guided").
bool renderRayReconstructionFrames(Renderer& renderer, const UpscaleRun& run, const CameraState& camera,
                                   const LightingSettings& lighting, std::uint32_t samples,
                                   const UpscaleLoopCalls& calls, std::uint32_t& reported) {
    // Setup done once per run, as rrReady stays set for later frames.
    if (!run.rrReady) {
        renderer.enableNrd(true);
        renderer.setViewportSession(false);  // these frames are final-render frames
        run.rrReady = true;
    }
    setViewportDenoiserChoice(1, dlssQualityForFactor(run.factor));
    // A temporal run restarts only for its first frame, so later frames build on the history; a
    // run that is not temporal restarts and drops the history on every call.
    if (!run.temporal || !run.rrHistoryLive) {
        renderer.setFinalTraceSize(0, 0);  // DLSS-RR picks its own input size
        renderer.enableNrd(true);
        renderer.restartAtReducedSize();
        if (!run.temporal) renderer.requestDlssHistoryReset();
        run.rrHistoryLive = run.temporal;
    }
    const std::uint32_t cap = upscaleRrFrameCap();
    std::uint32_t frames = samples;
    // A cap of 0 means no cap.
    if (cap != 0 && cap < samples) {
        frames = cap;
        log_stream::writeLine("UPSCALE dlss-rr frames=" + std::to_string(cap) + " of samples=" +
                              std::to_string(samples) + " (cap)");
    }
    auto reportedAt = [&](std::uint32_t n) {
        // Scales drawn frames to the sample count the caller asked for: with 256 samples capped at
        // 64 frames, frame 1 reports 4 and frame 64 reports 256. The product is formed in 64 bits
        // so that it cannot overflow.
        return frames == samples ? n
                                 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(samples) * n / frames);
    };
    for (std::uint32_t i = 0; i < frames; ++i) {
        drawOnce(renderer, camera, lighting, calls.pump);
        // Only the first frame shows whether DLSS-RR ran. Changing run.method here makes the rest
        // of this call, the reconstruction and later frames take the guided route.
        if (i == 0 && !renderer.frameState().previousFrameDlss) {
            log_stream::writeLine("UPSCALE dlss-rr unavailable (" + dlssRayReconstructionStatusText() + "): guided");
            renderer.enableNrd(false);
            renderer.resetAccumulation(true);
            run.method = kGuided;
            return false;
        }
        reported = reportedAt(i + 1);
        // A stop still answers true: the frames drawn so far are the result, and `reported` tells
        // how many samples they stand for.
        if (calls.onSamples && !calls.onSamples(reported)) return true;
    }
    reported = frames == samples ? frames : samples;
    return true;
}

// The "fsr" and "dlss-sr" loop: jittered phases of the render size, each fed to the upscaler.
std::uint32_t renderPhases(Renderer& renderer, const UpscaleRun& run, const CameraState& camera,
                           const LightingSettings& lighting, std::uint32_t samples, bool oidn,
                           const UpscaleLoopCalls& calls, std::unique_ptr<GpuFrameUpscaler>& gpuUpscaler) {
    // With fewer samples than phases, the phase count shrinks so that each phase gets at least one
    // sample.
    const std::uint32_t phaseCount = std::min(samples, run.phases);
    const double fov = lighting[lw::fieldOfView] * 3.14159265358979323846 / 180.0;
    const double aspect = static_cast<double>(run.outputWidth) / static_cast<double>(run.outputHeight);
    // Turns the horizontal field of view into the vertical one: 90° at 16:9 gives atan(1 / 1.778)
    // × 2, about 58.7°.
    const float vfov = static_cast<float>(2.0 * std::atan(std::tan(fov / 2.0) / aspect));
    destroyGpuFrameUpscaler(gpuUpscaler);
    gpuUpscaler = GpuFrameUpscaler::create(renderer.device(), run.method, static_cast<int>(run.renderWidth),
                                           static_cast<int>(run.renderHeight), renderer.width(), renderer.height(),
                                           vfov);
    if (phaseCount == 0) {
        log_stream::writeLine("UPSCALE phases=0 oidn_ms=0");
        return 0;
    }
    // The remainder goes to the first phases: 10 samples over 4 phases are drawn as 3, 3, 2 and 2.
    const std::uint32_t base = samples / phaseCount, extra = samples % phaseCount;
    std::uint32_t drawn = 0;
    double oidnMs = 0;
    bool stopped = false;
    for (std::uint32_t p = 0; p < phaseCount && !stopped; ++p) {
        float jx = 0, jy = 0;
        phaseJitter(static_cast<std::int32_t>(p), static_cast<std::int32_t>(phaseCount), jx, jy);
        // Jitter is in render pixels, the lens shift in image widths: 0.25 pixel of 960 is about
        // 0.00026. The vertical divisor is a width as well, 540 rows × 16/9 = 960. Starting from a
        // copy of `lighting` keeps the shifts from adding up.
        LightingSettings shifted = lighting;
        shifted[lw::lensShiftX] += jx / static_cast<float>(run.renderWidth);
        shifted[lw::lensShiftY] -= jy / static_cast<float>(aspect * run.renderHeight);
        renderer.startFreshFrame();
        const std::uint32_t count = base + (p < extra ? 1 : 0);
        for (std::uint32_t k = 0; k < count; ++k) {
            drawOnce(renderer, camera, shifted, calls.pump);
            ++drawn;
            // A stop ends the loop after this phase: what was traced of it is still fed.
            if (calls.onSamples && !calls.onSamples(drawn)) {
                stopped = true;
                break;
            }
        }
        // Read before the next phase starts afresh; each phase reaches the upscaler as an image of
        // its own, with the jitter it was traced at.
        RenderSizeImages images = readRenderSize(renderer, run.renderWidth, run.renderHeight);
        if (oidn)
            oidnMs += denoiseRenderSize(images, run.renderWidth, run.renderHeight, "the phase is used without denoising");
        gpuUpscaler->addPhase(makeUpscaleImage(static_cast<int>(run.renderWidth), static_cast<int>(run.renderHeight),
                                               images.colour.data()),
                              jx, jy);
    }
    log_stream::writeLine("UPSCALE phases=" + std::to_string(gpuUpscaler->phaseCount()) + " oidn_ms=" + number(oidnMs));
    return drawn;
}

UpscaleImage image(std::uint32_t w, std::uint32_t h, const std::vector<float>& pixels) {
    return makeUpscaleImage(static_cast<int>(w), static_cast<int>(h), pixels.data());
}

// Shared by the first reconstruction and applyGuidedUpscale, so both blend with the same settings.
GuidedUpscaleParams reconstructionParams() { return GuidedUpscaleParams{0.6f, 8.0f, 0.01f, true, true}; }

}  // namespace

// Answers the samples reported as drawn, fewer than asked when onSamples returns false. That
// callback runs after a draw, so a stop still leaves at least one sample.
std::uint32_t renderUpscaledSamples(Renderer& renderer, const UpscaleRun& run, const CameraState& camera,
                                    const LightingSettings& lighting, std::uint32_t samples, bool oidn,
                                    const UpscaleLoopCalls& calls, std::unique_ptr<GpuFrameUpscaler>& gpuUpscaler) {
    if (run.method == kDlssRr) {
        std::uint32_t reported = 0;
        // On false the method is already kGuided, so the code below traces all samples from the
        // start.
        if (renderRayReconstructionFrames(renderer, run, camera, lighting, samples, calls, reported)) return reported;
    }
    renderer.setFinalTraceSize(run.renderWidth, run.renderHeight);
    renderer.startFreshFrame();
    if (run.method == kFsr || run.method == kDlssSr)
        return renderPhases(renderer, run, camera, lighting, samples, oidn, calls, gpuUpscaler);
    std::uint32_t drawn = 0;
    while (drawn < samples) {
        drawOnce(renderer, camera, lighting, calls.pump);
        ++drawn;
        if (calls.onSamples && !calls.onSamples(drawn)) break;
    }
    return drawn;
}

void reconstructUpscaledFrame(Renderer& renderer, const UpscaleRun& run, const CameraState& camera,
                              const LightingSettings& lighting, bool oidn,
                              std::unique_ptr<GpuFrameUpscaler>& gpuUpscaler, UpscaleGuides* guides,
                              const std::function<void()>& pump) {
    const Clock::time_point start = Clock::now();
    const std::uint32_t W = static_cast<std::uint32_t>(renderer.width()), H = static_cast<std::uint32_t>(renderer.height());
    const std::uint32_t w = run.renderWidth, h = run.renderHeight;
    const std::string sizes = "UPSCALE reconstructed " + std::to_string(W) + "x" + std::to_string(H) + " from " +
                              std::to_string(w) + "x" + std::to_string(h) + " method=";
    if (run.method == kDlssRr) {
        // Nothing is read back or replaced for a temporal run: the renderer's own image stands,
        // and `guides` is left untouched.
        if (run.temporal) {
            log_stream::writeLine(sizes + "dlss-rr temporal");
            return;
        }
        // The upscaled output is fetched before the denoiser is switched off and a fresh frame
        // drawn; replaceLinearHistory then puts it over that frame.
        const std::vector<float> output = renderer.readUpscaledOutput();
        renderer.enableNrd(false);
        renderer.resetAccumulation(true);
        renderer.startFreshFrame();
        drawOnce(renderer, camera, lighting, pump);
        std::vector<float> rgb(static_cast<std::size_t>(W) * H * 3);
        for (std::size_t i = 0; i < static_cast<std::size_t>(W) * H; ++i)
            for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = output[i * 4 + c];
        renderer.replaceLinearHistory(rgb, lighting);
        log_stream::writeLine(sizes + "dlss-rr total_seconds=" + number(secondsSince(start)));
        return;
    }
    // The held upscaler decides, not the method, so it must be null for the processor routes.
    const bool gpu = static_cast<bool>(gpuUpscaler);
    // 1. The traced image and its guides, denoised at the render size when asked.
    RenderSizeImages traced;
    double oidnMs = 0;
    // Taken before the guide pass, which starts a fresh frame and loses the small trace.
    if (!gpu) {
        traced = readRenderSize(renderer, w, h);
        if (oidn) oidnMs = denoiseRenderSize(traced, w, h, "the image is saved without denoising");
    }
    // 2. The guide pass at the output size.
    const bool guided = run.method == kGuided && !gpu;
    // The other methods need no output-size guides and draw a single frame at the output size.
    const std::uint32_t guideCount = guided ? run.guideSamples : 1;
    const Clock::time_point guideStart = Clock::now();
    renderer.setFinalTraceSize(0, 0);
    renderer.startFreshFrame();
    for (std::uint32_t i = 0; i < guideCount; ++i) drawOnce(renderer, camera, lighting, pump);
    const double guideSeconds = secondsSince(guideStart);
    // 3. The output-size guides.
    UpscaleGuides made;
    if (!gpu) {
        made.renderAlbedo = image(w, h, traced.albedo);
        made.renderNormal = image(w, h, traced.normal);
    }
    if (guided) {
        const std::vector<float> aux = renderer.readOidnAux();
        const std::size_t pixels = static_cast<std::size_t>(W) * H;
        made.outputAlbedo = makeUpscaleImage(static_cast<int>(W), static_cast<int>(H), aux.data());
        made.outputNormal = makeUpscaleImage(static_cast<int>(W), static_cast<int>(H), aux.data() + pixels * 4);
    }
    // 4. The reconstruction.
    const Clock::time_point reconstructStart = Clock::now();
    UpscaleImage result;
    if (gpu) {
        result = gpuUpscaler->resolve();
        // Released once resolved, so the next frame cannot mistake it for its own.
        destroyGpuFrameUpscaler(gpuUpscaler);
    } else if (guided) {
        result = guidedUpscale(image(w, h, traced.colour), made.renderAlbedo, made.renderNormal, made.outputAlbedo,
                               made.outputNormal, reconstructionParams());
    } else {
        result = lanczosUpscale(image(w, h, traced.colour), static_cast<int>(W), static_cast<int>(H));
    }
    const double reconstructMs = msSince(reconstructStart);
    // 5. The result becomes the frame's linear image.
    renderer.replaceLinearHistory(upscaleImageRgb(result), lighting);
    log_stream::writeLine(sizes + upscaleMethodWord(run.method) + " oidn_ms=" + number(oidnMs) + " guide_samples=" +
                          std::to_string(guideCount) + " guide_seconds=" + number(guideSeconds) +
                          " reconstruct_ms=" + number(reconstructMs) + " total_seconds=" + number(secondsSince(start)));
    // Moved out last, after the guides have been used. outputAlbedo is filled only on the guided
    // route, and applyGuidedUpscale tests that.
    if (guides) *guides = std::move(made);
}

// Rebuilds the frame from a render-size trace and earlier guides, which saves the guide pass; one
// draw at the output size is still made before the linear image is replaced.
void applyGuidedUpscale(Renderer& renderer, const UpscaleRun& run, const UpscaleGuides& guides,
                        const CameraState& camera, const LightingSettings& lighting) {
    // Must come before startFreshFrame, as the small trace is the input.
    const std::vector<float> linear = renderer.readLinearPixels();
    const UpscaleImage colour = image(run.renderWidth, run.renderHeight,
                                      renderPart(linear.data(), run.renderWidth, run.renderHeight));
    renderer.setFinalTraceSize(0, 0);
    renderer.startFreshFrame();
    renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
    // Without output-size guides, or with another method, Lanczos is used, since guidedUpscale
    // throws on an invalid image.
    const UpscaleImage result =
        run.method == kGuided && guides.outputAlbedo.valid()
            ? guidedUpscale(colour, guides.renderAlbedo, guides.renderNormal, guides.outputAlbedo, guides.outputNormal,
                            reconstructionParams())
            : lanczosUpscale(colour, renderer.width(), renderer.height());
    renderer.replaceLinearHistory(upscaleImageRgb(result), lighting);
}
