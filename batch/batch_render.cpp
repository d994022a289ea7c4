#include "batch/batch_render.h"

#include <malloc.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "app/process/text_helpers.h"
#include "batch/batch_interrupt.h"
#include "batch/batch_preparation.h"
#include "batch/batch_run.h"
#include "batch/batch_setup.h"
#include "batch/batch_state.h"
#include "batch/element_scene.h"
#include "batch/material_tags.h"
#include "batch/self_checks.h"
#include "batch/sequence_render.h"
#include "batch/serve_loop.h"
#include "batch/still_frame.h"
#include "batch/transform_overrides.h"
#include "gpu/device_recovery.h"
#include "gpu/gpu_result.h"
#include "platform/os/ascii_text.h"
#include "batch/live_snapshot_replay.h"
#include "renderer/renderer.h"
#include "storage/output_folders.h"
#include "storage/project_file.h"

namespace fs = std::filesystem;

namespace {

bool isProjectPath(const std::string& path) {
    return ascii_text::toLower(fs::path(path).extension().string()) == ".pstudio";
}

// Everything the run holds goes in a fixed order: the renderer before anything it was
// built from; an uncommitted profile removes its temporary file.
struct RunTeardown {
    batch::BatchRun& run;
    ~RunTeardown() {
        run.viewportBackends.reset();
        run.renderer.reset();
        if (run.profileStream.is_open()) run.profileStream.close();
        run.profile.reset();
        run.sequence.reset();
        run.transforms.clear();
    }
};

}  // namespace

int renderBatch(const std::string& programPath, const std::string& scenePath, const std::string& outputPath,
                const std::string& sampleText, const BatchOptions& options) {
    using namespace batch;
    // Blocks of a MiB and more (a scene's tables, a sky's bake) come from their own mappings
    // and go back to the host when freed: without this the C library raises that size to the
    // largest block freed so far, and the heap then holds the pages of every later one
    // through the render.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    resetBatchState(false);
    jobElementScene().reset();
    // Frames another run of this process saved are no reason to skip ours; a retry keeps its own.
    if (!options.retryAfterDeviceLoss) savedSequenceFrames().clear();
    BatchRun run;
    RunTeardown teardown{run};
    run.programPath = programPath;
    run.scenePath = scenePath;
    run.outputPath = outputPath;
    run.options = options;
    run.retry = options.retryAfterDeviceLoss;
    // Steps 1 to 6: the options and the sample count.
    run.requestedSamples = run.samples = checkBatchRequest(run.options, sampleText);
    // 7. The project.
    if (isProjectPath(scenePath)) {
        run.project = storage::loadStudioProject(scenePath);
    } else {
        // A bare scene names no camera: it is framed as a project without one would be.
        run.project.scenePath = scenePath;
        run.project.frameSceneOnOpen = true;
    }
    // 8 to 10, 15: the lighting fix-ups.
    adjustProjectLighting(run.project, run.options);
    // 13, 14: material and light overrides resolved against the scene's audit files.
    pruneMaterialOverridesByAudit(run.project);
    resolveProjectLightOverrides(run.project);
    // 11, 12, 16 to 20.
    settleRunShape(run);
    refuseUnbuiltRequests(run.options, run.project);
    if (run.options.saveFallback) run.fallbackFolders = storage::renderFallbackFolders();
    // 21. The scene and the renderer.
    InterruptWatch interrupts;
    prepareSceneAndRenderer(run);
    if (run.liveSnapshot && !run.sequence) replayLiveSnapshot(*run.renderer, run.project, *run.liveSnapshot);
    applyBatchTransformOverrides(run.project, run.owners ? &*run.owners : nullptr, *run.renderer);
    if (run.sequence) {
        log_stream::writeLine("RESOLUTION " + std::to_string(run.outputWidth) + "x" + std::to_string(run.outputHeight) +
                              " load_seconds=" +
                              log_stream::formatDefault(std::chrono::duration<double>(
                                  std::chrono::steady_clock::now() - run.loadClock).count()));
        renderSequence(run);
        if (run.options.serve) serveFrameRequests(run, 0, interrupts.descriptor());
        return 0;
    }
    // The still road, its self-checks, then the serve loop.
    const StillResult still = renderStillFrame(run, steadyClock());
    runSelfChecks(run);
    if (run.profile) {
        run.profileStream.close();
        if (!run.profileStream) throw std::runtime_error("Profile write failed");
        run.profile->commit();
        log_stream::Line("PROFILE").raw(" " + log_stream::escapeValue(run.profile->targetPath().string())).write();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - still.loaded).count();
    log_stream::writeLine("SAVED " + log_stream::escapeValue(fs::absolute(run.outputPath).string()) +
                          " elapsed_seconds=" + log_stream::formatDefault(elapsed));
    if (run.options.serve) serveFrameRequests(run, 0, interrupts.descriptor());
    return 0;
}

int runBatchRender(const std::string& programPath, const std::string& scenePath, const std::string& outputPath,
                   const std::string& sampleText, const BatchOptions& options) {
    try {
        return renderBatch(programPath, scenePath, outputPath, sampleText, options);
    } catch (const std::exception& first) {
        const gpu::DeviceLossRecord loss = gpu::takeDeviceLossRecord();
        if (!loss.lost || options.serve) throw;
        log_stream::Line("BATCH GPU RECOVERY retry=1")
            .field("reason", gpu::hresultName(loss.reason))
            .text("error", first.what())
            .write();
        gpu::releaseSharedState();
        batch::forgetPreviousFrameView();
        BatchOptions retry = options;
        retry.retryAfterDeviceLoss = true;
        try {
            const int code = renderBatch(programPath, scenePath, outputPath, sampleText, retry);
            log_stream::Line("BATCH GPU RECOVERY done").field("code", code).write();
            return code;
        } catch (const std::exception& second) {
            const gpu::DeviceLossRecord again = gpu::takeDeviceLossRecord();
            if (!again.lost) throw;
            throw std::runtime_error(std::string("GPU reset twice during this render (") +
                                     gpu::hresultName(again.reason) +
                                     "): close other programs that use the GPU heavily or update the graphics "
                                     "driver. " +
                                     second.what());
        }
    }
}
