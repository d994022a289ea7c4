/*
 * Renders the final still image in the studio's own renderer, frame by frame, and saves it.
 * takeRequests starts or cancels a render, drawFrame adds samples until the target, convergence or
 * a stop ends it, and finish denoises, saves and reports. The renderer is borrowed from the
 * viewport, so start stores the viewport size and backToViewport restores it on success, cancel
 * and failure. The state held here and the shared queue run state change together. After a device
 * loss, runningJob describes the render for the recovery, and the destructor leaves the job to it.
 */
#include "studio/render/high_quality.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>

#include "app/process/log_stream.h"
#include "app/process/text_helpers.h"
#include "app/records/frame_rules.h"
#include "app/records/render_choices.h"
#include "app/records/render_elements.h"
#include "app/records/sample_parity.h"
#include "app/records/output_formats.h"
#include "batch/beauty_elements.h"
#include "batch/output_names.h"
#include "batch/progress_reports.h"
#include "denoise/final_denoise.h"
#include "denoise/oidn_prestart.h"
#include "output/save_frame.h"
#include "platform/os/utf8_text.h"
#include "platform/wl/window.h"
#include "renderer/frame/adaptive_sampling.h"
#include "renderer/renderer.h"
#include "services/problem_report.h"
#include "services/report/report_files.h"
#include "services/telemetry/recording.h"
#include "storage/output_folders.h"
#include "studio/recovery/gpu.h"
#include "studio/recovery/render.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/cameras/render_history_record.h"
#include "ui/queue/host_render_card.h"
#include "ui/queue/render_progress_window.h"
#include "ui/queue/queue_panel.h"
#include "ui/queue/queue_panel_texts.h"
#include "ui/queue/queue_run.h"
#include "ui/queue/render_workspace.h"

namespace {

// The usage event of a final still render that ended, saved or not.
void recordStillRenderEvent(bool saved, double seconds, std::uint32_t width, std::uint32_t height) {
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
    telemetry::recordEvent("render", {{"mode", "still"},
                                      {"origin", "studio"},
                                      {"result", saved ? "ok" : "failed"},
                                      {"seconds", elapsed},
                                      {"width", std::to_string(width)},
                                      {"height", std::to_string(height)}});
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace lw = lighting::word;

// Each side is filled in on its own: a job with width 800 and no height renders at 800 x 1080.
constexpr int kTracedWidth = 1920, kTracedHeight = 1080;

// Marks a named point where a test hook can throw, so that the error handling around that step
// runs as for a real failure.
void fault(const char* step) {
    if (highQualityHooks().fault) highQualityHooks().fault(step);
}

// Needs a non-null pointer, as rethrowing a null one is undefined. start calls it inside its catch
// block, where an exception is always current.
std::string messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// A list set by the hook replaces the storage folders completely.
std::vector<fs::path> fallbackFolders() {
    const HighQualityHooks& hooks = highQualityHooks();
    return hooks.fallbackFolders ? *hooks.fallbackFolders : storage::renderFallbackFolders();
}

std::string utf8Path(const fs::path& path) { return path.string(); }

std::u16string wide(const std::string& text) { return utf8_text::toUtf16(text, utf8_text::Repair::eachSequence); }

// A long-path prefix is taken off before the saved path is shown, logged or kept.
fs::path stripped(const fs::path& path) { return fs::path(text_helpers::stripLongPathPrefix(path.u16string())); }

void setProgress(StudioShell& shell, bool running, std::uint32_t samples, std::uint32_t requested) {
    render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    run.tracedSamples = samples;
    run.requestedSamples = requested;
    // Kept between calls, because the status text needs the time since the render began. A running
    // call with 0 samples sets it again.
    static Clock::time_point started{};
    if (running && samples == 0) started = Clock::now();
    render_queue::setForegroundRender(running);
    if (!running) {
        shell.setStatusActivity("", -1);
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // The bar is the plain ratio, 256 of 1024 giving 0.25; a requested count of 0 gives 0 instead
    // of a division by zero.
    shell.setStatusActivity(render_queue::finalRenderStatusText(samples, requested, static_cast<std::uint64_t>(elapsed)),
                            requested ? static_cast<float>(samples) / static_cast<float>(requested) : 0.0f);
}

// The progress card of the running render: shown with 0 samples at the start, Stop and save
// offered once a sample is traced and until the target is met or a stop is asked for, and a
// queue job's place in its run.
void showProgressCard(const HighQualityRenderState& s, std::uint32_t shown) {
    const render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    const bool done = s.requested > 0 && shown >= s.requested;
    render_progress_ui::Progress progress;
    progress.title = "Rendering high-quality image";
    // The count is capped at the target, so the fraction does not pass 1.
    progress.fraction = s.requested ? static_cast<double>(std::min(shown, s.requested)) / s.requested : 0;
    progress.elapsedSeconds = std::chrono::duration<double>(Clock::now() - s.start).count();
    progress.samplesDone = shown;
    progress.samplesTotal = s.requested;
    // A render started outside a queue run shows no job number.
    if (run.queueJobInStudio && run.queueRunning) {
        const render_queue::QueueJobPosition position = render_queue::queueJobPosition(run.currentQueueIndex);
        progress.jobIndex = position.position;
        progress.jobCount = position.count;
    }
    if (done) progress.status = "Denoising and saving";
    progress.canStopAndSave = shown > 0 && !done && !run.highQualityStopAndSave;
    updateRenderProgressWindow(progress);
}

// The quality level of the sample count writes its depths when all three are automatic.
void applyQualityLevel(LightingSettings& settings, std::uint32_t samples) {
    if (qualityLevelsMode() != 2) return;
    struct Level {
        std::uint32_t samples;
        const char* name;
        float gi, reflection, refraction;
    };
    static constexpr Level kLevels[] = {
        {128, "Low", 1, 2, 4}, {512, "Medium", 2, 2, 8}, {1024, "High", 3, 8, 8}, {4096, "Ultra", 4, 8, 8}};
    // A value below 0.5 counts as automatic. One depth set by hand is enough to leave all three as
    // they are.
    if (!(settings[lw::diffuseBounces] < 0.5f && settings[lw::reflectionBounces] < 0.5f &&
          settings[lw::refractionBounces] < 0.5f))
        return;
    // The count has to match exactly: 512 samples write depths 2, 2 and 8, while 500 samples
    // change nothing.
    for (const Level& level : kLevels) {
        if (level.samples != samples) continue;
        settings[lw::diffuseBounces] = level.gi;
        settings[lw::reflectionBounces] = level.reflection;
        settings[lw::refractionBounces] = level.refraction;
        log_stream::writeLine(std::string("QUALITY LEVEL ") + level.name + " gi=" + log_stream::formatDefault(level.gi) +
                              " reflection=" + log_stream::formatDefault(level.reflection) +
                              " refraction=" + log_stream::formatDefault(level.refraction));
    }
}

// The "ADAPTIVE viewer" line; the mean of the per-pixel sample counts.
double adaptiveMeanSamples(Renderer& renderer, std::uint32_t samples, bool converged) {
    // Without adaptive sampling the pixels share one count, so it is the mean as well.
    if (renderer.adaptiveSampling().state == 0) return samples;
    // The tile budgets are spread over the pixels first. With half the pixels at 64 samples and
    // half at 256, the mean is 160 and the maximum 256.
    const std::vector<std::uint32_t> perPixel =
        expandTileSampleBudget(renderer.readAdaptiveTiles(), static_cast<std::uint32_t>(renderer.width()),
                               static_cast<std::uint32_t>(renderer.height()), samples);
    double sum = 0;
    std::uint32_t maximum = 0;
    for (std::uint32_t c : perPixel) {
        sum += c;
        maximum = std::max(maximum, c);
    }
    const double mean = perPixel.empty() ? samples : sum / static_cast<double>(perPixel.size());
    log_stream::writeLine("ADAPTIVE viewer samples_max=" + std::to_string(maximum) +
                          " samples_mean=" + log_stream::formatDefault(mean) + " converged=" + (converged ? "1" : "0"));
    return mean;
}

// The renderer's image in the format of the path: an EXR of the exposed linear image, else
// the displayed picture.
// Elements or output options beyond the defaults, or a format the renderer's own image save
// does not write, go through the batch's frame save.
bool needsFrameSave(const RenderJobSpec& job) {
    // A plain PNG, JPEG or EXR without elements takes the short way through the renderer; the same
    // PNG with one render element goes through the frame save.
    const ImageFormat format = imageFormatFromExtension(job.output);
    return !job.elements.empty() || !job.outputOptions.isDefault() ||
           !(format == ImageFormat::Png || format == ImageFormat::Jpeg || format == ImageFormat::Exr);
}

// Both arguments are captured by reference, so the writer must not outlive them. finish uses it at
// once, while its settings are still in place.
storage::ImageSaver rendererImageWriter(Renderer& renderer, const LightingSettings& settings) {
    return [&renderer, &settings](const fs::path& target) { renderer.saveExr(target, settings, true); };
}

}  // namespace

HighQualityHooks& highQualityHooks() {
    static HighQualityHooks hooks;
    return hooks;
}

// Turns traced samples into the count the user asked for. With 1000 requested and 250 traced, 100
// traced samples show as 400, and reaching 250 shows 1000.
std::uint32_t shownHighQualitySamples(std::uint32_t samples, std::uint32_t requested, std::uint32_t tracedTarget) {
    if (tracedTarget == requested) return samples;
    // Also keeps the division below from dividing by zero.
    if (tracedTarget == 0) return 0;
    if (samples >= tracedTarget) return requested;
    // Multiplied in 64 bits, because the product of two 32-bit counts can overflow before the
    // division brings it down.
    const std::uint64_t scaled = static_cast<std::uint64_t>(samples) * requested / tracedTarget;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, requested));
}

// Puts the camera and lighting in use into the job, so a restart repeats this view even if the
// viewport's own have changed since. Empty when no render runs.
std::optional<RenderJobSpec> HighQualityRender::runningJob() const {
    if (!state_.active) return std::nullopt;
    RenderJobSpec job = state_.job;
    job.camera = state_.camera;
    job.lighting = state_.settings;
    return job;
}

// Handles a session that ends with the render still running. The capture must already be in place
// and not yet taken by recoverFromDeviceLoss, because it decides who ends the queue job.
HighQualityRender::~HighQualityRender() {
    if (!state_.active) return;
    render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    const std::optional<GpuRecoveryState>& captured = studioRecovery().captured;
    if (captured && renderKeptForRecovery(captured->render)) {
        log_stream::writeLine("HIGH QUALITY interrupted output=" + utf8Path(state_.job.output) + " (the GPU recovery " +
                              (captured->render.job ? "restarts" : "ends") + " it)");
        // The flags are cleared by hand and the queue job is left open, since the recovery will
        // restart it or fail it.
        run.highQualityActive = false;
        run.highQualityStopRequested = false;
        run.highQualityStopAndSave = false;
    } else {
        log_stream::writeLine("HIGH QUALITY abandoned output=" + utf8Path(state_.job.output) + " (the session ended)");
        render_queue::finishQueueJob(false, true);
    }
    run.tracedSamples = 0;
    run.requestedSamples = 0;
}

void HighQualityRender::takeRequests(Renderer& renderer, StudioShell& shell) {
    render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    // The stop comes first, so a stop and a new start that arrive together cancel the old render
    // and begin the new one.
    if (state_.active && run.highQualityStopRequested) cancel(renderer, shell);
    // Taking the request removes it from the run state; from here it is held, dropped or started.
    std::optional<RenderJobSpec> job = render_queue::takeHighQualityStartRequest();
    if (!job) return;
    // A scene still being opened or streamed renders once it is complete.
    if (!render_queue::isSceneComplete()) {
        render_queue::holdHighQualityRender(std::move(*job));
        return;
    }
    if (state_.active) {
        log_stream::writeLine("HQ REQUEST dropped: a high-quality render is running");
        return;
    }
    start(renderer, shell, std::move(*job));
}

// Builds the new state in a local and moves it into state_ once the renderer is set up. A failure
// on the way restores the viewport, ends the queue job and leaves no active render.
void HighQualityRender::start(Renderer& renderer, StudioShell& shell, RenderJobSpec job) {
    HighQualityRenderState s;
    // Read before the output is resized, since backToViewport needs the old size.
    s.viewportWidth = renderer.width();
    s.viewportHeight = renderer.height();
    // At least one sample, so a job with 0 or a negative count still has a target to reach.
    s.requested = static_cast<std::uint32_t>(std::max(job.samples, 1));
    s.camera = job.camera ? *job.camera : session_state::liveCamera();
    s.settings = job.lighting ? *job.lighting : session_state::liveLightingSettings();
    s.width = job.width ? job.width : kTracedWidth;
    s.height = job.height ? job.height : kTracedHeight;
    // Without a project to read, the denoiser choice keeps the default of the state.
    if (const std::optional<StudioProject> project = shell.captureProject()) s.oidn = project->finalDenoiserOidn;
    s.job = std::move(job);
    // Refers into the local state, so it may be used only until that state is moved into state_.
    const OutputOptions& options = s.job.outputOptions;
    try {
        fault("start");
        // The final render's settings: no spatial filter, a path depth of 3 traced with 8.
        s.settings[lw::spatialFilter] = 0;
        s.settings[lw::pathDepth] = finalRenderWord15Value(s.settings[lw::pathDepth]);
        // Goes by the requested count, so a different traced count does not change the quality
        // level.
        applyQualityLevel(s.settings, s.requested);
        const bool adaptive = options.noiseThreshold > 0;
        const SampleParitySettings& parity = sampleParitySettings();
        // From here two counts live side by side: the traced target ends the render, and the
        // requested count is what the user sees.
        s.tracedTarget = paritySampleCount(s.requested, adaptive, parity);
        if (s.tracedTarget != s.requested) {
            log_stream::writeLine("SAMPLE PARITY requested=" + std::to_string(s.requested) +
                                  " traced=" + std::to_string(s.tracedTarget) + sampleParityNote(s.requested, s.tracedTarget));
            if (parity.deepNee >= 0) setParityDeepNeeLevel(parity.deepNee);
        }
        s.active = true;
        render_queue::renderRunState().highQualityActive = true;
        renderer.selectRenderElement(0);
        renderer.resizeOutput(static_cast<int>(s.width), static_cast<int>(s.height));
        renderer.enableOidnAux(s.oidn);
        if (s.oidn && oidnPrestartEnabled(false))
            startOidnPrestart(static_cast<int>(s.width), static_cast<int>(s.height), renderer.hasOidnAux());
        renderer.setFinalRender(true);
        // Restarted after the size, the guides and the final-render state are set, so samples from
        // the viewport do not mix into the image.
        renderer.resetAccumulation(true);
        if (s.job.region) {
            const PixelRect r = regionToPixels(*s.job.region, s.width, s.height);
            renderer.setRenderRegion(PixelRegion{r.x0, r.y0, r.x1, r.y1, true}, true);
        } else {
            // Set even without a region, so that one from an earlier render does not stay in
            // force.
            renderer.setRenderRegion(PixelRegion{}, true);
        }
        batch::setUpAdaptiveSampling(renderer, options);
        if (!s.job.elements.empty()) {
            // Failing to arm the elements does not stop the render: the mask goes back to 0 and
            // the elements are left to their own passes at the save.
            try {
                fault("elements");
                s.beautyMask = batch::beautyPassMask(renderer, s.job.elements);
                if (s.beautyMask != 0) renderer.setBeautyElements(s.beautyMask);
            } catch (const std::exception& e) {
                s.beautyMask = 0;
                log_stream::writeLine(std::string("HQ ELEMENTS not armed: ") + log_stream::escapeValue(e.what()));
            }
        }
        // The clock starts after the set-up, so the reported seconds do not include it.
        s.start = Clock::now();
        state_ = std::move(s);
        setProgress(shell, true, 0, state_.requested);
        showProgressCard(state_, 0);
        session_state::stopDemoOrbit();
        log_stream::writeLine("HIGH QUALITY START output=" + utf8Path(state_.job.output) +
                              " samples=" + std::to_string(state_.requested) + " traced=" +
                              std::to_string(state_.tracedTarget) + " size=" + std::to_string(state_.width) + "x" +
                              std::to_string(state_.height) + " oidn=" + (state_.oidn ? "1" : "0"));
    } catch (...) {
        const std::string message = messageOf(std::current_exception());
        // Handed over even after a failure, because backToViewport reads the viewport size from
        // state_.
        state_ = std::move(s);
        // The clean-up can fail as well, on a lost device for example. That is logged, and the
        // queue job and the user still get their answer.
        try {
            renderer.setBeautyElements(0);
            backToViewport(renderer);
        } catch (const std::exception& e) {
            log_stream::writeLine(std::string("HQ RESET failed: ") + log_stream::escapeValue(e.what()));
        }
        render_queue::finishControlRender(false, false, u"Could not start high-quality export: " + wide(message));
        render_queue::finishQueueJob(false, false);
        setProgress(shell, false, 0, 0);
        // Makes the render inactive again, so the next request is not dropped.
        state_ = HighQualityRenderState{};
        shell.setStatusMessage("Could not start high-quality export. Viewport ready.");
        shell.showError("High-quality export", message);
    }
}

// Draws one frame with the camera and settings fixed at the start, updates the progress and ends
// the render when it is due. finish empties the state that `s` refers to, so `s` must not be read
// after it.
void HighQualityRender::drawFrame(Renderer& renderer, StudioShell& shell) {
    HighQualityRenderState& s = state_;
    renderer.draw(s.camera, Vec3f{0, 0, 0}, s.settings);
    const std::uint32_t samples = renderer.accumulatedSamples();
    if (s.job.region && samples == 1) renderer.postProcessAndPresent(s.settings);
    const std::uint32_t shown = shownHighQualitySamples(samples, s.requested, s.tracedTarget);
    setProgress(shell, true, shown, s.requested);
    showProgressCard(s, shown);
    render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    // A stop and save asked for before the first sample waits until there is an image to save.
    if (run.highQualityStopAndSave && samples >= 1) {
        log_stream::writeLine("HIGH QUALITY STOP AND SAVE samples=" + std::to_string(samples) + " of " +
                              std::to_string(s.requested));
        finish(renderer, shell, samples);
        return;
    }
    // Compares the traced count, not the shown one. Adaptive sampling can end the render before
    // the target.
    if (samples >= s.tracedTarget || adaptiveSamplingConverged(renderer)) finish(renderer, shell, samples);
}

void HighQualityRender::cancel(Renderer& renderer, StudioShell& shell) {
    // Both numbers are read first: the return to the viewport restarts the renderer, and the state
    // is emptied at the end.
    const std::uint32_t samples = renderer.accumulatedSamples();
    const std::uint32_t requested = state_.requested;
    renderer.clearAdaptiveSampling();
    renderer.setBeautyElements(0);
    backToViewport(renderer);
    render_queue::finishQueueJob(false, true);
    setProgress(shell, false, samples, requested);
    log_stream::writeLine("HIGH QUALITY CANCELED " + utf8Path(state_.job.output) + " samples=" + std::to_string(samples));
    state_ = HighQualityRenderState{};
    shell.setStatusMessage("High-quality render canceled.");
}

// The viewport's own frames again: its size, no final-render state, no guides.
void HighQualityRender::backToViewport(Renderer& renderer) {
    renderer.restartAtReducedSize();
    renderer.enableOidnAux(false);
    renderer.setFinalRender(false);
    // A state without a stored size leaves the output as it is.
    if (state_.viewportWidth > 0 && state_.viewportHeight > 0)
        renderer.resizeOutput(state_.viewportWidth, state_.viewportHeight);
    studio::leaveSampleLimitIdle();
}

// Works in a fixed order: statistics and element images are read while the renderer still holds
// the final frame, then come denoising and saving, and only then the viewport returns. Save errors
// are collected as text in `failure`, so the queue, the card and the user are told in one place
// below.
void HighQualityRender::finish(Renderer& renderer, StudioShell& shell, std::uint32_t samples) {
    HighQualityRenderState& s = state_;
    const bool converged = adaptiveSamplingConverged(renderer);
    const double meanSamples = adaptiveMeanSamples(renderer, samples, converged);
    // Taken before denoising and saving, so it covers the tracing alone.
    const double seconds = std::chrono::duration<double>(Clock::now() - s.start).count();

    // Light elements accumulated with the beauty.
    std::map<std::uint32_t, std::vector<float>> elementImages;
    if (s.beautyMask != 0) {
        try {
            fault("read-elements");
            elementImages = renderer.readBeautyElements();
        } catch (const std::exception& e) {
            // The elements then trace their own passes.
            log_stream::writeLine(std::string("BEAUTY ELEMENTS fallback to element passes: ") +
                                  log_stream::escapeValue(e.what()));
        }
        renderer.setBeautyElements(0);
        log_stream::writeLine("BEAUTY ELEMENTS samples=" + std::to_string(samples) +
                              " in-process images=" + std::to_string(elementImages.size()));
    }
    const fs::path output = s.job.output;

    // The denoiser: a failure leaves the image as traced, with the reason in the note.
    std::string oidnNote;
    bool denoised = false;
    // Shared by both ways of saving: the frame save calls it as a hook, the short way directly. It
    // records its result in `denoised` and the note, and a std::exception becomes the skip reason.
    const auto denoise = [&](std::string& error) {
        shell.setStatusMessage("Denoising the final image (OIDN)...");
        // Repaints the window now, because the denoiser keeps this thread busy and the message
        // would otherwise not appear until afterwards.
        if (shell.rootWindow()) wl::updateWindow(shell.rootWindow());
        try {
            fault("denoise");
            denoised = denoiseFinalFrame(renderer, s.settings, error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (denoised) {
            oidnNote = " (OIDN denoised)";
        } else {
            oidnNote = " (OIDN skipped: " + error + ")";
            std::cerr << "OIDN skipped: " << error << std::endl;
        }
        return denoised;
    };

    // The image, through the fallback folders when the wanted place fails.
    fs::path savedPath;
    // An empty `failure` is what counts as saved further down. `fallbackReason` is filled when the
    // image went to another folder.
    std::string fallbackReason, failure;
    const std::vector<fs::path> folders = fallbackFolders();
    // The writer may be run for more than one folder, so it has to be repeatable. `savedPath`
    // names the place that worked, which need not be the requested one.
    const auto saveMain = [&](const storage::ImageSaver& writer) {
        fault("save");
        const storage::SaveResult result = storage::saveWithFallback(output, writer, folders);
        savedPath = stripped(result.savedPath);
        if (!result.usedFallback) return;
        fallbackReason = result.firstFailure;
        log_stream::writeLine("HQ SAVE FALLBACK requested=" + utf8Path(output) + " saved=" + utf8Path(savedPath) +
                              " reason=" + log_stream::escapeValue(fallbackReason));
    };
    std::vector<std::uint8_t> pixels;
    // Keeps a copy of the picture for a later save by hand. A failed copy is logged and does not
    // spoil the save.
    const auto keepPixels = [&] {
        try {
            fault("snapshot");
            pixels = renderer.readSnapshotPixels();
        } catch (const std::exception& e) {
            log_stream::writeLine(std::string("HQ KEEP failed: ") + log_stream::escapeValue(e.what()));
        }
    };
    std::string elementsNote;
    if (needsFrameSave(s.job)) {
        // Elements and output options: the batch's frame save, element passes included.
        render_output::FramePlan plan;
        plan.settings = s.job.outputOptions;
        plan.elements = s.job.elements;
        plan.outputPath = output;
        // With no images read back, the mask is 0 as well, so the frame save does not rely on
        // elements it has no data for.
        plan.beautyElementMask = elementImages.empty() ? 0 : s.beautyMask;
        plan.beautyElementImages = std::move(elementImages);
        // The main image goes through saveMain, which notes its final path and fallback reason;
        // element files use the batch's own fallback.
        plan.writeOutput = [&](const fs::path& path, const std::function<void(const fs::path&)>& writer) {
            if (path != output) return batch::saveElementWithFallback(path, writer, folders);
            saveMain(writer);
            return savedPath;
        };
        render_output::FrameHooks hooks;
        // Left empty when the denoiser is off, so the frame save has nothing to call.
        if (s.oidn) hooks.denoise = denoise;
        if (s.oidn) hooks.denoiseElement = elementDenoiser(renderer);
        try {
            const std::vector<render_output::SavedFile> files =
                render_output::saveFrame(renderer, s.camera, s.settings, samples, plan, hooks);
            batch::reportSavedElements(files, savedPath);
            std::size_t savedElements = 0;
            // An element counts as saved when a file with its name has a path. With three listed
            // and two such files, the status says 2 of 3 saved.
            for (std::uint32_t element : s.job.elements) {
                const std::string name = renderElementName(element);
                savedElements += std::any_of(files.begin(), files.end(), [&](const render_output::SavedFile& f) {
                    return f.name == name && !f.path.empty();
                });
            }
            const std::size_t listed = s.job.elements.size();
            if (listed > 0)
                elementsNote = savedElements == listed ? " + " + std::to_string(listed) + " render element(s)"
                                                       : ". Render elements: " + std::to_string(savedElements) + " of " +
                                                             std::to_string(listed) + " saved (the others failed, see the log)";
        } catch (const std::exception& e) {
            failure = storage::describeFileError(e);
        }
        keepPixels();
    } else {
        if (s.oidn) {
            std::string error;
            // The result is read from `denoised` and the note, and a failed denoise does not stop
            // the save.
            denoise(error);
        }
        // A region that was not denoised is post-processed here, before the pixels are copied and
        // the file is written.
        if (s.job.region && !denoised) renderer.postProcessAndPresent(s.settings);
        keepPixels();
        try {
            saveMain(rendererImageWriter(renderer, s.settings));
        } catch (const std::exception& e) {
            failure = storage::describeFileError(e);
        }
    }
    if (!failure.empty()) {
        // Cleared because the main file may have been written before a later step failed; the card
        // and the kept image then name no file.
        savedPath.clear();
        log_stream::writeLine("HQ SAVE FAILED " + log_stream::escapeValue(failure));
        // The summary takes a shortened text, cut between whole characters; the full text goes
        // along as the detail.
        problem_report::reportProblem(
            problem_report::ProblemKind::render,
            "A high-quality image could not be saved: " +
                std::string(problem_report::cutOnWholeCharacter(failure, 160)),
            failure);
    }
    const bool saved = failure.empty();
    // Only a saved image enters the view history, together with both the sample count and the
    // per-pixel mean.
    if (const std::optional<StudioProject> project = saved && !savedPath.empty() ? shell.captureProject() : std::nullopt)
        cameras::addCurrentViewToHistory(project->scenePath, savedPath, s.job, seconds, samples, meanSamples,
                                         denoised);
    // Has to come before backToViewport, while the renderer still has the size of the final image.
    // The pixels are handed over after a failed save too, so the user can save them elsewhere.
    render_queue::setLastRenderImage(static_cast<std::uint32_t>(renderer.width()),
                                     static_cast<std::uint32_t>(renderer.height()), std::move(pixels), savedPath);
    renderer.clearAdaptiveSampling();
    backToViewport(renderer);

    // Filled in before finishQueueJob, so a script waiting for the render finds its file or error
    // when the job ends.
    render_queue::ControlRenderStatus& control = render_queue::controlRenderStatus();
    if (control.controlRenderActive && control.reportsToControl) {
        if (saved) control.file = savedPath.u16string();
        if (!fallbackReason.empty()) control.note = wide(fallbackReason);
        if (!saved) control.error = wide(failure);
    }
    render_queue::finishQueueJob(saved, false);
    render_progress_ui::Result card;
    // The host's unsaved card is considered for a saved image only. If it does not apply, the
    // result is shown as failed, saved, or saved elsewhere when a fallback folder was used.
    if (!saved || !render_queue::hostRenderUnsavedCard(savedPath, card)) {
        card.kind = !saved                  ? render_progress_ui::ResultKind::Failed
                    : fallbackReason.empty() ? render_progress_ui::ResultKind::Saved
                                             : render_progress_ui::ResultKind::SavedElsewhere;
        card.file = utf8Path(savedPath);
        card.target = utf8Path(output);
        card.message = saved ? fallbackReason : failure;
    }
    render_progress_ui::showResult(card);
    log_stream::writeLine(std::string("HIGH QUALITY ") + (saved ? "SAVED " : "FAILED ") + utf8Path(output) +
                          " samples=" + std::to_string(samples) + " saved_file=" + utf8Path(savedPath));
    log_stream::writeLine("HQ RENDER seconds=" + log_stream::formatDefault(seconds) +
                          " mean_samples=" + log_stream::formatDefault(meanSamples) + " denoised=" + (denoised ? "1" : "0"));
    recordStillRenderEvent(saved, seconds, s.width, s.height);
    setProgress(shell, false, samples, s.requested);
    // Emptied after the last use of `s`, which refers to it. The final messages below use locals
    // only.
    state_ = HighQualityRenderState{};
    if (!saved) {
        shell.setStatusMessage("High-quality image NOT saved: it is kept, use Render > Save last render as...");
        return;
    }
    shell.setStatusMessage("High-quality image saved: " + utf8Path(savedPath) + oidnNote + elementsNote);
}
