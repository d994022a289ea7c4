/*
 * Takes a prepared renderer and one frame's inputs through to written images. The limits are
 * checked first, the scene is brought to the frame's state, accumulation restarts, and samples are
 * traced either by the upscale plan's loop or by a loop of single draws. Both loops feed one
 * sample counter, which the progress reports and the save read. Saving goes through a frame plan
 * with hooks or through the renderer's own image save. The view kept after a planned save serves
 * the motion vectors of a later frame, so the order of frames matters.
 */
#include "batch/final_frame.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "app/records/output_formats.h"
#include "app/records/sample_parity.h"
#include "batch/batch_state.h"
#include "batch/beauty_elements.h"
#include "batch/element_scene.h"
#include "batch/frame_helpers.h"
#include "batch/host_frame_file.h"
#include "batch/proxy_animation_process.h"
#include "batch/shutter_run.h"
#include "denoise/final_denoise.h"
#include "denoise/upscale_frame.h"
#include "output/raw_primary_pass.h"
#include "output/save_frame.h"
#include "renderer/renderer.h"
#include "storage/output_folders.h"

namespace batch {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMaxSamples = 1000000;
constexpr double kMaxTimeLimit = 86400;
// The least time between two progress calls; the last sample and a reached time limit report
// regardless of it.
constexpr auto kCallbackInterval = std::chrono::milliseconds(200);

// The motion-vector data of the velocity element: the view of the last saved frame and,
// for every instance this frame moves, where it stood before the move.
render_output::PreviousFrame previousFrameFor(const Renderer& renderer, const FinalFrame& f) {
    render_output::PreviousFrame previous;
    const PreviousFrameView& stored = previousFrameView();
    // Without a stored view, or without element 17 in the frame's list, the result stays default
    // and no transforms are read back.
    if (!stored.valid || std::find(f.elements.begin(), f.elements.end(), 17u) == f.elements.end()) return previous;
    previous = stored.view;
    previous.valid = true;
    for (const InstanceTransform& t : f.transforms) {
        std::array<float, 12> before{};
        // An instance whose transform cannot be read gets no entry, rather than one filled with
        // zeros.
        if (renderer.instanceWorldTransform(t.instance, before.data()))
            previous.instanceTransforms[t.instance] = before;
    }
    return previous;
}

render_output::PreviousFrame viewOf(const Renderer& renderer) {
    const render_output::CameraBasis basis = render_output::cameraBasisOf(renderer);
    render_output::PreviousFrame view;
    view.position = basis.position;
    view.forward = basis.forward;
    view.right = basis.right;
    view.up = basis.up;
    view.tanHalfFov = basis.tanHalfFov;
    view.aspect = basis.aspect;
    view.cameraValid = basis.valid;
    return view;
}

// True for any element, any changed output option, or one of the five listed formats; a plain
// frame in another format takes the renderer's own save.
bool needsFullSavePath(const FinalFrame& f) {
    const ImageFormat format = imageFormatFromExtension(f.output);
    return !f.elements.empty() || !f.outputOptions.isDefault() || format == ImageFormat::Tiff ||
           format == ImageFormat::Hdr || format == ImageFormat::Pfm || format == ImageFormat::Bmp ||
           format == ImageFormat::Tga;
}

}  // namespace

std::uint32_t renderFinalFrame(Renderer& renderer, const FinalFrame& given, bool denoise,
                               const ProgressCallback& progress, const FinalFrameServices& services,
                               const UpscaleRun* upscale) {
    // 1. Every frame works on its own copy: the crop framing is applied exactly once, and
    //    sample parity may lower the count.
    FinalFrame frame = given;
    frame.lighting = cropFramedSettings(frame.lighting);
    const SampleParitySettings& parity = sampleParitySettings();
    // A count outside 1 to 1,000,000 skips parity and so reaches the limit check below unchanged,
    // where it is refused.
    if (parity.enabled && !renderer.nrdOn() && !(frame.outputOptions.noiseThreshold > 0) && frame.samples >= 1 &&
        frame.samples <= kMaxSamples) {
        const std::uint32_t traced = paritySampleCount(frame.samples, false, parity);
        log_stream::Line("SAMPLE PARITY")
            .field("requested", frame.samples)
            .field("traced", traced)
            .raw(sampleParityNote(frame.samples, traced))
            .write();
        if (parity.deepNee >= 0) setParityDeepNeeLevel(parity.deepNee);
        // Everything after this, from the beauty share to the progress fractions, works with the
        // lowered count.
        frame.samples = traced;
    }
    // 2. The frame's limits.
    if (frame.samples < 1 || frame.samples > kMaxSamples || !std::isfinite(frame.timeLimit) || frame.timeLimit < 0 ||
        frame.timeLimit > kMaxTimeLimit)
        throw std::runtime_error("Invalid frame samples or time limit");
    // A folder or a pipe at the frame's output names is refused before the frame is traced.
    if (!frame.output.empty()) storage::ensureOutputIsFile(frame.output);
    if (!frame.linearOutput.empty()) storage::ensureOutputIsFile(frame.linearOutput);
    // 3. Animated proxies at the frame's time.
    if (frame.time) applyBatchProxyAnimation(renderer, frame.sceneFolder, *frame.time);
    // 4. The host's frame, with the frame's material overrides laid back on top.
    if (!frame.hostFrame.empty()) applyHostFrameFile(renderer, frame.hostFrame, frame.materialOverrides);
    // Live lights go on after the host's frame.
    if (!frame.liveLights.empty()) renderer.applyLiveLights(frame.liveLights, false);
    // 5, 6. The motion-vector data, then the frame's instance moves and light overrides.
    render_output::PreviousFrame previous = previousFrameFor(renderer, frame);
    if (!frame.transforms.empty()) renderer.applyInstanceTransforms(frame.transforms);
    if (frame.lightOverrides) {
        renderer.applyLightOverrides(*frame.lightOverrides, false);
        // The applied list is also recorded in the batch state; a frame without overrides leaves
        // both the lights and that record as they were.
        appliedLightOverrides() = *frame.lightOverrides;
    }
    // 7. Upscaling.
    const bool upscaled = upscale && upscale->factor > 0;
    // 8. Accumulation restarts from zero; light-split elements ride in the beauty pass of an
    //    ordinary accumulation; adaptive sampling from the frame's options.
    std::uint32_t beautyMask = upscaled || renderer.nrdOn() ? 0 : beautyPassMask(renderer, frame.elements);
    renderer.setBeautyElements(beautyMask);
    // The restart comes after all the scene changes above, so no sample of the earlier state is
    // mixed into this frame.
    renderer.resetAccumulation(true);
    setUpAdaptiveSampling(renderer, frame.outputOptions);
    // 9. The beauty's share of the progress; element passes take the rest.
    const double share = beautyShare(frame.elements, beautyMask, frame.samples);
    // Refused here, before the first sample, so the job does not spend a whole render on a
    // combination it cannot save.
    if (upscaled && upscale->method == 5 && upscale->temporal &&
        (imageFormatFromExtension(frame.output) == ImageFormat::Exr || !frame.linearOutput.empty()))
        throw std::runtime_error(
            "--upscale-temporal saves the DLSS-RR display image: use PNG or JPEG frames without linear outputs");
    // 10 to 12. The sample loop.
    const auto start = services.clock();
    auto last = start;
    // Captured by reference in the callbacks below, so it must outlive them and hold the number of
    // finished samples.
    std::uint32_t samples = 0;
    const std::uint32_t requested = frame.samples;
    // With motion blur each sample is traced at its own shutter instant, on copies of the view.
    RendererShutterScene shutterScene(renderer);
    ShutterRun shutter(shutterScene, frame);
    // A long sample reports its bands as they finish (a cancel answer waits for the sample's end).
    std::optional<BandProgressScope> inSample;
    if (progress)
        inSample.emplace(renderer, [&](double part) {
            // Reports a fraction inside the current sample. With 10 of 100 samples finished and
            // half of the next one traced, p is 10.5 / 100 = 0.105; if 30 of 60 allowed seconds
            // have passed, the time part wins and p is 0.5. The callback's answer is ignored here.
            const auto now = services.clock();
            if (now - last < kCallbackInterval) return;
            const double t = std::chrono::duration<double>(now - start).count();
            double p = (samples + std::clamp(part, 0.0, 1.0)) / requested;
            if (frame.timeLimit > 0) p = std::max(p, t / frame.timeLimit);
            progress(std::min(1.0, p) * share, samples, t);
            last = now;
        });
    if (upscaled) {
        // 11. The upscaled road: the plan's loop, then its reconstruction.
        UpscaleLoopCalls calls;
        calls.pump = pumpMessagesOrThrow;
        // Called with the running total, not an increment. It throws when the progress callback
        // declines, and answers false once the time limit is reached.
        calls.onSamples = [&](std::uint32_t s) {
            samples = s;
            const auto now = services.clock();
            const double t = std::chrono::duration<double>(now - start).count();
            const bool limitHit = frame.timeLimit > 0 && t >= frame.timeLimit;
            if (progress && (now - last >= kCallbackInterval || s == requested || limitHit)) {
                double p = static_cast<double>(s) / requested;
                if (frame.timeLimit > 0) p = std::max(p, t / frame.timeLimit);
                if (!progress(std::min(1.0, p) * share, s, t)) throw std::runtime_error("Frame cancelled");
                last = now;
            }
            return !limitHit;
        };
        std::unique_ptr<GpuFrameUpscaler> gpuUpscaler;
        // The returned count replaces the one set by the callback, and the upscaler created here
        // is handed on to the reconstruction.
        samples = renderUpscaledSamples(renderer, *upscale, frame.camera, frame.lighting, requested, denoise, calls,
                                        gpuUpscaler);
        reconstructUpscaledFrame(renderer, *upscale, frame.camera, frame.lighting, denoise, gpuUpscaler, nullptr,
                                 pumpMessagesOrThrow);
    }
    // Skipped for upscaled frames, which may have stopped short of the requested count at the time
    // limit and must not be topped up with ordinary draws.
    while (samples < requested && !upscaled) {
        pumpMessagesOrThrow();
        if (shutter.active()) {
            // Fresh copies for each pass, so the shutter's changes start from the frame's own view
            // every time and do not pile up. The pass index is the count before the increment, so
            // the first pass is 0.
            CameraState camera = frame.camera;
            LightingSettings lighting = frame.lighting;
            shutter.applyPass(samples, camera, lighting);
            renderer.draw(camera, Vec3f{0, 0, 0}, lighting);
        } else {
            renderer.draw(frame.camera, Vec3f{0, 0, 0}, frame.lighting);
        }
        ++samples;
        const auto now = services.clock();
        const double t = std::chrono::duration<double>(now - start).count();
        // Tested after the draw, so even a very short limit yields one sample. A limit of 0 never
        // ends the loop.
        const bool limitHit = frame.timeLimit > 0 && t >= frame.timeLimit;
        if (progress && (now - last >= kCallbackInterval || samples == requested || limitHit)) {
            double p = static_cast<double>(samples) / requested;
            if (frame.timeLimit > 0) p = std::max(p, t / frame.timeLimit);
            if (!progress(std::min(1.0, p) * share, samples, t)) throw std::runtime_error("Frame cancelled");
            last = now;
        }
        if (limitHit) break;
        if (adaptiveSamplingConverged(renderer)) {
            log_stream::Line("ADAPTIVE CONVERGED")
                .field("samples", samples)
                .field("seconds", log_stream::formatDefault(t))
                .write();
            break;
        }
    }
    // The band reporter ends with the beauty samples, because its fraction is reckoned from their
    // count and would be wrong for the passes traced while saving.
    inSample.reset();
    shutter.finish();
    // 13. Adaptive sampling ends for the traced count.
    reportAdaptive(renderer, samples, frame.outputOptions);
    std::map<std::uint32_t, std::vector<float>> beautyImages;
    if (beautyMask != 0) beautyImages = collectBeautyElements(renderer, beautyMask);
    // 14, 15. Saving, through the retrying frame writer.
    const fs::path output = frame.output;
    // The file callback runs only after the writer has returned without throwing, so it is not
    // told of a failed write. The frame plan receives this same function and uses the absolute
    // path it returns.
    auto writeWithRetry = [&](const fs::path& path, const std::function<void(const fs::path&)>& writer) {
        writeFrameWithRetry(path, writer, services.sleep);
        if (frame.fileWritten) frame.fileWritten(path);
        return fs::absolute(path);
    };
    if (needsFullSavePath(frame)) {
        render_output::FramePlan plan;
        plan.settings = frame.outputOptions;
        plan.elements = frame.elements;
        plan.outputPath = output;
        plan.elementScene = jobElementScene();
        // The motion data and the beauty images are moved into the plan and must not be read from
        // the local variables afterwards.
        plan.previousFrame = std::move(previous);
        plan.beautyElementMask = beautyMask;
        plan.beautyElementImages = std::move(beautyImages);
        plan.writeOutput = writeWithRetry;
        // Wrapped only when the frame supplies a function, so the plan's own stays empty
        // otherwise.
        if (frame.elementPath)
            plan.elementPath = [&](std::string_view name, const std::string& extension) {
                return frame.elementPath(name, extension);
            };
        plan.elementFramePath = frame.elementFramePath;
        render_output::FrameHooks hooks;
        // The upscaled road was already given the denoise flag for its loop and reconstruction, so
        // the beauty is not denoised a second time. Element denoising stays available to both
        // roads.
        if (denoise && !upscaled)
            hooks.denoise = [&](std::string& error) { return denoiseFinalFrame(renderer, frame.lighting, error); };
        if (denoise) hooks.denoiseElement = elementDenoiser(renderer);
        if (frame.autoExposure) hooks.exposure = [&] { renderer.measureAutoExposure(frame.lighting); };
        if (progress)
            hooks.progress = [&, lastElement = start](double fraction, std::string_view, std::uint32_t) mutable {
                const auto now = services.clock();
                if (now - lastElement < kCallbackInterval && fraction < 1.0) return;
                lastElement = now;
                const double t = std::chrono::duration<double>(now - start).count();
                if (!progress(share + (1.0 - share) * std::min(1.0, fraction), samples, t))
                    throw std::runtime_error("Frame cancelled");
            };
        if (!frame.linearOutput.empty())
            hooks.rawLinearOutput = [&] { saveLinearOutput(renderer, frame.linearOutput, frame.lighting); };
        reportSavedElements(render_output::saveFrame(renderer, frame.camera, frame.lighting, samples, plan, hooks),
                            output);
        // The next frame's velocity element measures motion against this view.
        previousFrameView() = PreviousFrameView{true, frame.camera, viewOf(renderer)};
    } else {
        // A failed denoise costs only a warning here, and the frame is still written.
        if (denoise && !upscaled) {
            std::string error;
            if (!denoiseFinalFrame(renderer, frame.lighting, error))
                log_stream::writeLine("OIDN WARNING denoising failed (" + log_stream::escapeValue(error) +
                                      "); the frame is saved without denoising");
        }
        // Measured after the denoiser and before the save.
        if (frame.autoExposure) renderer.measureAutoExposure(frame.lighting);
        // The renderer's image save, as on the still road.
        writeWithRetry(output, [&](const fs::path& target) { renderer.saveExr(target, frame.lighting, true); });
        if (!frame.linearOutput.empty()) saveLinearOutput(renderer, frame.linearOutput, frame.lighting);
    }
    // The count actually traced, which is below the requested one after a time limit or early
    // convergence.
    return samples;
}

}  // namespace batch
