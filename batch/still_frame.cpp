#include "batch/still_frame.h"

#include <cmath>
#include <optional>
#include <iostream>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "app/records/output_formats.h"
#include "batch/batch_preparation.h"
#include "batch/batch_state.h"
#include "batch/beauty_elements.h"
#include "batch/element_scene.h"
#include "batch/emitter_diagnostics_file.h"
#include "batch/frame_helpers.h"
#include "batch/output_names.h"
#include "denoise/final_denoise.h"
#include "denoise/oidn_prestart.h"
#include "denoise/upscale_frame.h"
#include "gpu/adapter_selection.h"
#include "output/save_frame.h"
#include "platform/os/ascii_text.h"
#include "renderer/renderer.h"
#include "storage/output_folders.h"

namespace batch {

namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr float kTwoPi = 6.2831853f;
constexpr float kOrbitAmplitude = 0.31415927f;
constexpr float kMoveAmplitude = 0.35f;
constexpr float kCameraCut = 1.5707964f;
constexpr std::uint32_t kCameraCutFrom = 6;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::uint64_t processVramMb() {
    const sgpu::Ref<sgpu::Adapter> adapter = gpu::selectedAdapter3();
    if (!adapter) return 0;
    sgpu::QueryVideoMemoryInfo info;
    if (adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &info) < 0) return 0;
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(info.currentUsage) / kMiB));
}

void logBreakdown(Renderer& renderer, const char* reason) {
    try {
        vram_accounting::Snapshot snapshot;
        renderer.logVramBreakdown(snapshot, reason);
    } catch (const std::exception&) {
        // The breakdown is a diagnostic; the render goes on without it.
    }
}

void writeProfileRow(BatchRun& run, std::uint32_t index) {
    const FrameDriverState& s = run.renderer->frameState();
    const GpuTimings& g = s.gpuTimings;
    auto ms = [](double v) { return log_stream::formatDefault(v); };
    run.profileStream << index << ',' << s.accumulation.sampleCount << ',' << ms(g.setupMs) << ',' << ms(g.traceMs)
                      << ',' << ms(g.denoiseMs) << ',' << ms(g.presentCopyMs) << ',' << ms(g.cpuBeforeSubmitMs) << ','
                      << ms(g.submitWaitMs) << ',' << ms(g.fenceWaitMs) << ',' << ms(g.presentMs) << ','
                      << ms(s.frameMs) << ','
                      << ms(g.denoisePostMs) << ',' << ms(g.postMs) << ',' << (g.variantIndex + 1) << '\n';
}

// Steps 3 and 4 of the road: where the output goes, and what depth it gets.
void settleOutput(BatchRun& run) {
    // A folder or a pipe standing at an output's name is refused before any sample is traced.
    storage::ensureOutputIsFile(fs::absolute(run.outputPath));
    if (!run.options.linearOutput.empty()) storage::ensureOutputIsFile(fs::absolute(run.options.linearOutput));
    const WritableOutput chosen = chooseWritableOutput(run.outputPath, run.fallbackFolders);
    if (chosen.usedFallback) {
        reportOutputFallback(run.outputPath, chosen.path, chosen.reason);
        run.outputPath = chosen.path;
    }
    const OutputOptions& oo = run.options.outputOptions;
    if (oo.bitDepth != 0) {
        const ImageFormat format = imageFormatFromExtension(run.outputPath);
        const std::uint32_t asked = static_cast<std::uint32_t>(oo.bitDepth);
        const std::uint32_t effective = effectiveBitDepth(format, asked);
        if (effective != asked) {
            const std::string ext = run.outputPath.extension().string();
            log_stream::writeLine("OUTPUT WARNING depth " + std::to_string(asked) + " not available for " +
                                  log_stream::escapeValue(ext) + ": written " + std::to_string(effective) + "-bit");
            std::cerr << "Halcyte: " << asked << "-bit is not available for " << ext << "; the image is written "
                      << effective << "-bit" << std::endl;
        }
    }
}

// The main output through the save fallback: a fallback folder takes it when the wanted
// place fails, and the move is reported.
void saveMainOutput(BatchRun& run, const storage::ImageSaver& saver) {
    const storage::SaveResult saved = storage::saveWithFallback(run.outputPath, saver, run.fallbackFolders);
    if (saved.usedFallback) {
        reportOutputFallback(run.outputPath, saved.savedPath, saved.firstFailure);
        run.outputPath = saved.savedPath;
    }
}

// Whether nothing in this run moves the moving instance after the scene build: not the
// motion test modes, the instance-transform check after the still, the serve loop's requests,
// a live snapshot or host frames.
bool keepsMovingInstance(const BatchOptions& o) {
    return o.cameraMotion.empty() && !o.verifyInstanceTransforms && !o.serve && o.liveSnapshot.empty() && !o.hostFramesGiven;
}

bool needsFullSavePath(const BatchRun& run) {
    const ImageFormat f = imageFormatFromExtension(run.outputPath);
    return !run.options.elements.empty() || !run.options.outputOptions.isDefault() || f == ImageFormat::Tiff || f == ImageFormat::Hdr ||
           f == ImageFormat::Pfm || f == ImageFormat::Bmp || f == ImageFormat::Tga;
}

}  // namespace

StillResult renderStillFrame(BatchRun& run, const Clock& clock) {
    Renderer& renderer = *run.renderer;
    const BatchOptions& o = run.options;
    const LightingSettings& lighting = run.project.lighting;
    // 2. The output format.
    if (imageFormatFromExtension(run.outputPath) == ImageFormat::Unknown)
        throw std::runtime_error("Unsupported output format \"" + run.outputPath.extension().string() +
                                 "\": use .png, .jpg, .tif, .exr, .hdr, .pfm, .bmp or .tga");
    settleOutput(run);
    const auto loadedAt = clock();
    const bool motionMode = !o.cameraMotion.empty();
    // Samples that keep the moving instance where it is trace one top-level structure (the
    // renderer goes back to the pair at the first move should one come after all).
    if (keepsMovingInstance(o)) renderer.joinMovingInstance();
    // 7. Memory at the start.
    const double loadSeconds = seconds(loadedAt - run.loadClock);
    std::uint64_t peakVram = processVramMb();
    log_stream::Line("TEXTURE MEMORY stage=loaded")
        .field("load_seconds", log_stream::formatDefault(loadSeconds))
        .field("process_vram_mb", peakVram)
        .field("streaming", "off")
        .write();
    if (o.progress || !(run.width == 1920 && run.height == 1080))
        log_stream::writeLine("RESOLUTION " + std::to_string(run.width) + "x" + std::to_string(run.height) +
                              " load_seconds=" + log_stream::formatDefault(loadSeconds));
    const std::uint32_t N = run.samples;
    const bool upscaled = run.upscale.factor > 0;
    // 6. Light-split elements accumulate inside the beauty pass where the frame is an
    //    ordinary full-size accumulation.
    std::uint32_t beautyMask = 0;
    if (!upscaled && !o.nrd && !motionMode && !o.wavefront && o.performance == 0 && o.motionReferenceSamples == 0)
        beautyMask = beautyPassMask(renderer, o.elements);
    if (beautyMask != 0) renderer.setBeautyElements(beautyMask);
    // 8. The beauty's share of the frame's progress; element passes take the rest.
    const double share = beautyShare(o.elements, beautyMask, N);
    StopFileWatch stopFile(o.stopFile);
    SampleReporter reporter({N, o.timeLimit, o.progress, share, motionMode ? "FRAMES" : "SAMPLES"}, &stopFile, clock);

    std::uint32_t traced = 0;
    bool converged = false;
    // A long sample reports its bands as they finish: `traced` samples, and part of the next.
    std::optional<BandProgressScope> inSample;
    inSample.emplace(renderer, [&](double share) { reporter.inSample(traced, share); });
    std::unique_ptr<GpuFrameUpscaler> gpuUpscaler;
    if (o.oidn && !upscaled && oidnPrestartEnabled(o.progress))
        startOidnPrestart(static_cast<int>(run.width), static_cast<int>(run.height), renderer.hasOidnAux());
    if (upscaled) {
        // The upscaled road: the plan's loop replaces the sample loop.
        UpscaleLoopCalls calls;
        calls.pump = pumpMessagesOrThrow;
        calls.onSamples = [&](std::uint32_t n) {
            traced = n;
            return reporter.report(n);
        };
        traced = renderUpscaledSamples(renderer, run.upscale, run.project.camera, lighting, N, o.oidn, calls,
                                       gpuUpscaler);
        log_stream::writeLine("UPSCALE beauty_seconds=" + log_stream::formatDefault(seconds(clock() - loadedAt)) +
                              " samples=" + std::to_string(traced));
    }
    // Samples between the first and the last are shown to no one: they skip the tone map,
    // bloom and present copy, and the last sample drawn (or the post stage after an early
    // stop) makes the display image. The first keeps them so the post resources are made.
    const bool quietSamples = o.frames.empty() && !motionMode && o.motionReferenceSamples == 0;
    bool displayCurrent = true;
    for (std::uint32_t i = 0; i < N && !upscaled;) {
        pumpMessagesOrThrow();
        if (quietSamples) {
            displayCurrent = i == 0 || i + 1 >= N;
            renderer.setPostProcessing(displayCurrent);
        }
        // The camera of this index; the motion test modes move it or the moving instance.
        CameraState camera = run.project.camera;
        Vec3f offset{0, 0, 0};
        const float a = static_cast<float>(i) * kTwoPi / 180.0f;
        if (o.cameraMotion == "--orbit") camera.azimuth += std::sin(a) * kOrbitAmplitude;
        else if (o.cameraMotion == "--move-tree") offset = {std::sin(a) * kMoveAmplitude, 0, 0};
        else if (o.cameraMotion == "--camera-cut" && i >= kCameraCutFrom) camera.azimuth += kCameraCut;
        if (o.motionReferenceSamples > 0) {
            renderer.resetAccumulation(false);
            for (std::int32_t k = 0; k < std::max(1, o.motionReferenceSamples); ++k)
                renderer.draw(camera, offset, lighting);
        } else {
            renderer.draw(camera, offset, lighting);
        }
        if (!o.frames.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%04u.png", i);
            renderer.saveImageFile(fs::path(o.frames) / name, true);
        }
        if (run.profile) writeProfileRow(run, i + 1);
        const bool goOn = reporter.report(i + 1);
        peakVram = std::max(peakVram, processVramMb());
        if (i == 0) {
            log_stream::Line("TEXTURE MEMORY stage=first-frame")
                .field("seconds_since_load", log_stream::formatDefault(seconds(clock() - run.loadClock)))
                .field("process_vram_mb", processVramMb())
                .write();
            logBreakdown(renderer, "render-first-frame");
            // The first sample made what the frame keeps (sky, caches, pipelines) through
            // buffers it no longer needs.
            releaseSetUpMemory(renderer);
        }
        // A texture refinement restarted accumulation: continue from its count.
        const std::uint32_t accumulated = renderer.frameState().accumulation.sampleCount;
        ++i;
        if (!motionMode && o.motionReferenceSamples == 0 && accumulated > 0 && accumulated < i) i = accumulated;
        traced = i;
        if (!goOn) break;
        if (adaptiveSamplingConverged(renderer)) {
            converged = true;
            log_stream::Line("ADAPTIVE CONVERGED")
                .field("samples", i)
                .field("seconds", log_stream::formatDefault(reporter.elapsedSeconds()))
                .write();
            break;
        }
    }

    inSample.reset();
    if (quietSamples) {
        renderer.setPostProcessing(true);
        if (!displayCurrent) renderer.postProcessAndPresent(lighting);
    }
    reportAdaptive(renderer, traced, o.outputOptions);
    std::map<std::uint32_t, std::vector<float>> beautyImages;
    if (beautyMask != 0) {
        beautyImages = collectBeautyElements(renderer, beautyMask);
        log_stream::Line("BEAUTY ELEMENTS")
            .field("samples", traced)
            .field("seconds", log_stream::formatDefault(seconds(clock() - loadedAt)))
            .write();
    }
    logBreakdown(renderer, "render-end");
    log_stream::Line("TEXTURE MEMORY stage=end")
        .field("process_vram_mb", processVramMb())
        .field("peak_process_vram_mb", peakVram)
        .field("streaming", "off")
        .write();
    if (traced < N && !converged) log_stream::Line("TIME LIMIT").field("samples", traced).write();
    if (!o.emitterDiagnostics.empty()) saveEmitterDiagnostics(renderer, o.emitterDiagnostics);
    // 6. The denoiser's guide images: the albedo half, then the normal half.
    if (!o.auxOutput.empty()) {
        const std::vector<float> guides = renderer.readOidnAux();
        const std::size_t half = guides.size() / 2;
        const auto w = static_cast<std::int32_t>(renderer.width()), h = static_cast<std::int32_t>(renderer.height());
        const std::string base = fs::absolute(o.auxOutput).string();
        writeAuxiliaryPfm(base + ".albedo.pfm", std::vector<float>(guides.begin(), guides.begin() + half), w, h);
        writeAuxiliaryPfm(base + ".normal.pfm", std::vector<float>(guides.begin() + half, guides.end()), w, h);
    }
    UpscaleGuides guides;
    if (upscaled)
        reconstructUpscaledFrame(renderer, run.upscale, run.project.camera, lighting, o.oidn, gpuUpscaler, &guides,
                                 pumpMessagesOrThrow);

    // Saving.
    const OutputOptions& oo = o.outputOptions;
    const bool autoExposure = o.autoExposure || run.project.autoExposure;
    if (needsFullSavePath(run)) {
        render_output::FramePlan plan;
        plan.settings = oo;
        plan.elements = o.elements;
        plan.outputPath = run.outputPath;
        plan.elementScene = jobElementScene();
        plan.beautyElementMask = beautyMask;
        plan.beautyElementImages = std::move(beautyImages);
        // Every output takes the save fallbacks; an element that no place takes costs that element only.
        plan.writeOutput = [&run](const fs::path& path, const std::function<void(const fs::path&)>& writer) {
            if (path != run.outputPath) return saveElementWithFallback(path, writer, run.fallbackFolders);
            saveMainOutput(run, writer);
            return run.outputPath;
        };
        render_output::FrameHooks hooks;
        if (upscaled) {
            // Light elements are traced at the render size and upscaled with the beauty's guides.
            const auto traceSmall = [&run](std::uint32_t e) { return run.upscale.method != 5 && e >= 2 && e <= 6; };
            hooks.beforeElementPass = [&, traceSmall](std::uint32_t e) {
                if (traceSmall(e)) renderer.setFinalTraceSize(run.upscale.renderWidth, run.upscale.renderHeight);
                else renderer.setFinalTraceSize(0, 0);
            };
            hooks.afterElementPass = [&, traceSmall](std::uint32_t e) {
                if (traceSmall(e)) applyGuidedUpscale(renderer, run.upscale, guides, run.project.camera, lighting);
            };
        }
        if (o.oidn && !upscaled)
            hooks.denoise = [&](std::string& error) { return denoiseFinalFrame(renderer, lighting, error); };
        if (o.oidn) hooks.denoiseElement = elementDenoiser(renderer);
        if (autoExposure) hooks.exposure = [&] { renderer.measureAutoExposure(lighting); };
        if (o.progress)
            hooks.progress = [&](double fraction, std::string_view name, std::uint32_t sample) {
                reporter.elementProgress(fraction, name, sample);
            };
        reportSavedElements(render_output::saveFrame(renderer, run.project.camera, lighting, traced, plan, hooks),
                            run.outputPath);
    } else {
        if (o.oidn && !upscaled) {
            std::string error;
            if (!denoiseFinalFrame(renderer, lighting, error))
                log_stream::writeLine("OIDN WARNING denoising failed (" + log_stream::escapeValue(error) +
                                      "); the image is saved without denoising");
        }
        if (autoExposure) renderer.measureAutoExposure(lighting);
        // The renderer's image save: an EXR of the exposed linear image, else the displayed
        // picture with the logo and a panorama's XMP packet.
        saveMainOutput(run, [&](const fs::path& target) { renderer.saveExr(target, lighting, true); });
    }
    if (!o.linearOutput.empty()) saveLinearOutput(renderer, fs::absolute(o.linearOutput), lighting);
    if (!o.nrdCapture.empty()) renderer.saveNrdCapture(fs::absolute(o.nrdCapture));
    if (oo.sampleDensity) saveSampleDensity(renderer, traced, fs::absolute(run.outputPath));
    renderer.clearAdaptiveSampling();
    return {traced, loadedAt};
}

}  // namespace batch
