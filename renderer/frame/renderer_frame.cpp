// The frame driver: one call of Renderer::draw applies the pending changes, decides whether
// the accumulated image survives, chooses the trace size and the kernels, fills the frame
// constants, records the passes and the trace into the one command list, submits, waits,
// and keeps what the next frame depends on. The step numbers of the comments are the order
// of the frame; a step without a comment here is done by the files beside this one or has
// nothing to do in this build.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <iostream>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "app/records/render_choices.h"
#include "app/records/studio_project.h"
#include "gpu/gpu_result.h"
#include "renderer/core/render_switches.h"
#include "renderer/core/scene_features.h"
#include "renderer/frame/camera_matrices.h"
#include "renderer/frame/constants.h"
#include "renderer/frame/cpu_camera_rays.h"
#include "renderer/frame/texture_prepass.h"
#include "renderer/frame/trace_bindings.h"
#include "renderer/frame/work.h"
#include "renderer/renderer.h"

namespace {

namespace lw = lighting::word;
using namespace frame_contract;
using sgpu::ResourceStates;

bool fogWantedBySettings(const LightingSettings& s) { return frame_bands::atmosphereWanted(s); }

}  // namespace

SurfacePickSlot& surfacePickSlot() {
    static SurfacePickSlot slot;
    return slot;
}

double Renderer::elapsedMs() const {
    return std::chrono::duration<double, std::milli>(now() - core_.constructed).count();
}

void Renderer::setIdleDue(bool due, std::string leaveReason) {
    frame_.idleDue = due;
    frame_.idleLeaveReason = std::move(leaveReason);
}

void Renderer::setFixedTraceSize(std::uint32_t width, std::uint32_t height) {
    frame_.quality.fixedTraceWidth = width;
    frame_.quality.fixedTraceHeight = height;
}

void Renderer::setCursorPixel(int x, int y, int viewWidth, int viewHeight) {
    if (viewWidth <= 0 || viewHeight <= 0 || x < 0 || y < 0 || x >= viewWidth || y >= viewHeight) return;
    const std::uint64_t column = static_cast<std::uint64_t>(core_.width) * static_cast<std::uint64_t>(x) / static_cast<std::uint64_t>(viewWidth);
    const std::uint64_t row = static_cast<std::uint64_t>(core_.height) * static_cast<std::uint64_t>(y) / static_cast<std::uint64_t>(viewHeight);
    frame_.cursorPixel = static_cast<std::uint32_t>((row << 16) | column);
}

void Renderer::resetAccumulation(bool full) {
    if (full) frame_.previousViewProjectionValid = false;
    if (passes_.nrd) passes_.nrd->requestHistoryReset();
    accumulation::resetAccumulation(frame_.accumulation, full, frame_.progressiveFinalTextures,
                                    frame_.prepassStreamer != nullptr || scene_.textureStreamer != nullptr);
    frame_.cursorPixel = kNoCursorPixel;
}

void Renderer::restartAfterEdit() {
    frame_.previousViewProjectionValid = false;
    frame_.accumulation.historyValid = false;
    if (passes_.nrd) passes_.nrd->requestHistoryReset();
    // A pick still waiting for its frame (the cursor pixel) outlives the edit: the next frame answers it.
}

void Renderer::restartAtReducedSize() { accumulation::restartAtReducedSize(frame_.accumulation); }

void Renderer::clearSelection() {
    frame_.cursorPixel = kNoCursorPixel;
    frame_.selectionCount = 1;
    if (frame_.selection[0] != 0xFFFFFFFFu) {
        for (std::uint32_t& word : frame_.selection) word = 0xFFFFFFFFu;
        frame_.selectionDistance = -1.0f;
        setOutlineSelection(-1, 0, {});
        if (frame_.selectionOutline) frame_.accumulation.historyValid = false;
    }
}

std::string Renderer::kernelName(const sgpu::PipelineState* pipeline) {
    std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
    auto it = core_.kernelPaths.find(pipeline);
    return it == core_.kernelPaths.end() ? std::string("kernel") : it->second.filename().string();
}

void Renderer::dispatchLogged(sgpu::PipelineState* pipeline, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    if (frame_.commandLog)
        logCommand("dispatch " + kernelName(pipeline) + " " + std::to_string(x) + "x" + std::to_string(y) + "x" +
                   std::to_string(z));
    core_.list->dispatch(x, y, z);
}

void Renderer::writeTimestamp(std::uint32_t index) {
    if (!core_.timestampHeap) return;
    logCommand("timestamp " + std::to_string(index));
    core_.list->endQuery(core_.timestampHeap.get(), sgpu::QueryType::Timestamp, index);
}

sgpu::PipelineState* Renderer::shadowKernel() {
    if (!frame_.shadowKernel) frame_.shadowKernel = loadKernel(core_.kernelFolder / "ray-shadow.dxil");
    return frame_.shadowKernel.get();
}

void Renderer::draw(const CameraState& camera, Vec3f movingOffset, const LightingSettings& settings) {
    // A camera that gives no finite view is refused before the frame changes anything.
    if (!cameraBlockTraceable(buildCameraBlock(camera, settings, static_cast<std::uint32_t>(core_.width),
                                               static_cast<std::uint32_t>(core_.height))))
        throw std::invalid_argument("The camera has no finite eye and view direction to draw from.");
    FrameWork w;
    w.start = now();
    frameStart(w, settings);
    sceneUpdates(w, movingOffset);
    accumulationAndCamera(w, camera);
    setOutlineCamera(w.settings, frame_.pickCamera, static_cast<std::uint32_t>(core_.width), static_cast<std::uint32_t>(core_.height),
                     w.nonPerspective);
    chooseKernels(w);
    recordTrace(w);
    recordDenoiseAndPresent(w);
    finishFrame(w);
    // Post words changed while a denoised image is shown: it is shown again with them.
    if (w.idle && idle_.idleImageShown && !idle_.idleBlendActive &&
        std::memcmp(w.settings.words.data(), idle_.idleLastPresented.words.data(), sizeof(float) * w.settings.words.size()) != 0)
        presentIdleDenoised(w.settings);
    watchLiveTextures();
    if (core_.textureCensusRequested) censusUnusedTextures();
    if (core_.interactive) updateVramBudget();
}

FrameWorkStats Renderer::frameWorkStats() const {
    FrameWorkStats s;
    s.materials_ms = frame_.prepareMs[0];
    s.lights_ms = frame_.prepareMs[1];
    s.env_ms = frame_.prepareMs[2];
    s.post_ms = frame_.prepareMs[3];
    s.backplate_ms = frame_.prepareMs[4];
    s.sky = sky_.skyChanged;
    s.skyCached = sky_.skyFromCache;
    s.lightsChanged = frame_.results.lightsChanged;
    s.materialsChanged = frame_.results.materialsChanged;
    s.history_reset = frame_.results.historyReset;
    s.acc_reset = frame_.results.accumulationRestarted;
    s.fog_pending = frame_.results.kernelSetMissing;
    return s;
}

// Steps 1 to 10.
void Renderer::frameStart(FrameWork& w, const LightingSettings& settings) {
    // 1. The light-cache statistics the last frame copied.
    readLightCacheStatistics();
    // 2. The effective settings (render elements without glare come with the post stage).
    w.settings = settings;
    post_.currentSettings = settings;
    w.hq = frame_.accumulation.highQuality;
    w.nonPerspective = projectionMode(w.settings) != 0;
    // 3. A panorama or an orthographic view switches NRD off.
    if (w.nonPerspective && passes_.nrdOn) {
        passes_.nrdOn = false;
        frame_.previousViewProjectionValid = false;
        frame_.accumulation.historyValid = false;
    }
    // 4, 5. Frame start and interval.
    w.startMs = elapsedMs();
    w.intervalMs = frame_.lastFrameStartMs < 0 ? 16.6 : std::clamp(w.startMs - frame_.lastFrameStartMs, 1.0, 250.0);
    frame_.lastFrameStartMs = w.startMs;
    // 6. A pending water switch, the command list, timestamp 0.
    setWaterShadows();
    resetCommandList();
    logCommand("reset");
    writeTimestamp(0);
    // 7 to 9: the texture streamer's controls and residency upload.
    w.residencyBudget = (navDeferBackgroundEnabled() && !w.hq && elapsedMs() - frame_.quality.lastCameraMoveMs < 300)
                            ? 0x2000000ull
                            : 0x10000000ull;
    beginTextureStreamingFrame(w.hq, w.residencyBudget);
    // 10. Preparation timers and frame result flags.
    std::fill(std::begin(frame_.prepareMs), std::end(frame_.prepareMs), 0.0);
    frame_.results = FrameResults{};
    sky_.skyChanged = sky_.skyFromCache = false;
    frame_.bands.banded = false;
}

// Steps 11 to 16.
void Renderer::sceneUpdates(FrameWork& w, Vec3f movingOffset) {
    accumulation::beginFrame(frame_.accumulation, w.acc, false, false);
    // Faces that arrived in place since the last frame (progressive face updates), once.
    if (std::exchange(stream_.faceDataArrived, false))
        accumulation::afterMaterialRowUpload(frame_.accumulation, w.acc, true, false);
    // 11, 12: the layer parameters and material words an override or edit changed. 13: the light buffer.
    const auto timed = [](double& ms, auto&& step) {
        const auto start = std::chrono::steady_clock::now();
        step();
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    bool materialsUploaded = false;
    timed(frame_.prepareMs[0], [&] { materialsUploaded = uploadDirtyMaterialTables(); });
    frame_.results.materialsChanged = materialsUploaded;
    if (materialsUploaded) {
        if (passes_.nrd) passes_.nrd->requestHistoryReset();
        accumulation::afterMaterialRowUpload(frame_.accumulation, w.acc, false,
                                             sky_.transientEnvironment || frame_.accumulation.hostMotionPrevious);
    }
    // Progressive emitters relight the scene: the old light leaves the image as after an edit,
    // whatever faces arrived with them.
    if (std::exchange(live_.materialTables.emissionChanged, false))
        accumulation::afterMaterialRowUpload(frame_.accumulation, w.acc, false,
                                             sky_.transientEnvironment || frame_.accumulation.hostMotionPrevious);
    rebuildDirtyLightBuffer(w.acc);
    // 14. The environment for the sky, the post-effect resources, then the backplate.
    updateEnvironmentForSky(w.settings);
    if (post_.postProcessing) {
        timed(frame_.prepareMs[3], [&] { ensurePostResources(elementDisplaySettings(w.settings)); });
        timed(frame_.prepareMs[4], [&] { ensureBackplate(w.settings); });
    }
    // 15. The moving instance: its translation in the dynamic descriptors is its base
    // translation plus the offset; the dynamic structure is refitted below.
    const float offset[3] = {movingOffset.x, movingOffset.y, movingOffset.z};
    if (std::memcmp(offset, scene_.top.movingOffset, sizeof offset) != 0 && scene_.top.dynamicDescBuffer &&
        scene_.top.movingSlot < scene_.top.dynamicDescs.size()) {
        for (int k = 0; k < 3; ++k) w.movingDelta[k] = scene_.top.movingOffset[k] - offset[k];
        std::memcpy(scene_.top.movingOffset, offset, sizeof offset);
        std::memcpy(frame_.movingOffset, offset, sizeof offset);
        RaytracingInstanceDesc& moving = scene_.top.dynamicDescs[scene_.top.movingSlot];
        for (int k = 0; k < 3; ++k) moving.transform[k][3] = scene_.top.movingBase[k] + offset[k];
        void* mapped = nullptr;
        const sgpu::Range none{0, 0};
        gpu::throwIfFailed(scene_.top.dynamicDescBuffer->map(0, &none, &mapped), "Tree transform");
        std::memcpy(static_cast<std::uint8_t*>(mapped) + 64 * scene_.top.movingSlot, &moving, 64);
        const sgpu::Range written{64 * scene_.top.movingSlot, 64 * scene_.top.movingSlot + 64};
        scene_.top.dynamicDescBuffer->unmap(0, &written);
        scene_.top.dynamicDirty = true;
        w.objectMoved = true;
    }
    // 16. The live acceleration-structure updates; live moves report moved objects.
    recordLiveAccelerationUpdates();
    // A restart asked for outside a motion step (the water switch changed the kernels)
    // happens now; one asked for within a step waits until the step is closed.
    if (scene_.motion.restartRequested && !scene_.motion.motionStepOpen) {
        scene_.motion.restartRequested = false;
        restartAccumulation(false);
    }
    if (frame_.objectMovedPending) {
        w.objectMoved = true;
        frame_.objectMovedPending = false;
    }
}

// Steps 17 to 23 and 27, 28.
void Renderer::accumulationAndCamera(FrameWork& w, const CameraState& camera) {
    AccumulationState& acc = frame_.accumulation;
    const double now = elapsedMs();
    // 19. The camera block.
    w.camera = buildCameraBlock(camera, w.settings, static_cast<std::uint32_t>(core_.width), static_cast<std::uint32_t>(core_.height));
    // 17. Idle decision: the controller's flag and a still view.
    accumulation::IdleInputs idle;
    idle.idleDue = frame_.idleDue;
    // Eligibility is checked only while the controller arms the renderer.
    idle.eligible = frame_.idleDue && idleDenoiseEligibility(camera, w.settings, false, w.objectMoved, w.acc.materialChanged);
    idle.leaveReason = idle_.idleReason.empty() ? frame_.idleLeaveReason : idle_.idleReason;
    idle.finalDepthOption = core_.tuning.idleFinalDepth;
    idle.twoStageOption = core_.tuning.idleTwoStage;
    idle.cameraChanges = frame_.cameraChangeCount;
    if (accumulation::decideIdle(acc, w.acc, idle, w.settings)) logCommand("copy idle display reset");
    w.idle = acc.idle;
    // Entering or leaving starts the still period from the freshly traced image.
    if (w.acc.entering || w.acc.leaving) idle_.idleImageShown = idle_.idleBlendActive = false;
    if (w.acc.entering) idle_.idleLastPresented = w.settings;
    // The energy correction's camera-moved flag.
    passes_.rrEnergyState.cameraMoved = std::memcmp(&w.camera, &acc.previousCameraBlock, sizeof w.camera) != 0;
    // 18. Camera change count.
    if (!frame_.hasLastCamera || !(camera == frame_.lastCamera)) {
        ++frame_.cameraChangeCount;
        frame_.cameraChangeTimeS = now / 1000.0;
    }
    frame_.lastCamera = camera;
    frame_.hasLastCamera = true;
    // 19 continued: kept for picking.
    PickCamera& pick = frame_.pickCamera;
    std::memcpy(pick.eye, w.camera.eye, 12);
    std::memcpy(pick.forward, w.camera.forward, 12);
    std::memcpy(pick.right, w.camera.right, 12);
    std::memcpy(pick.up, w.camera.up, 12);
    pick.lensScale = w.camera.lensScale;
    pick.aspect = w.camera.aspect;
    pick.valid = true;
    // 20. A surface pick waiting in the slot.
    SurfacePickSlot& slot = surfacePickSlot();
    w.pickFrame = false;
    if (slot.requested && frame_.cursorPixel == kNoCursorPixel && !w.hq) {
        slot.requested = false;
        if (slot.viewWidth >= 1 && slot.viewHeight >= 1 && slot.x >= 0 && slot.y >= 0 && slot.x < slot.viewWidth &&
            slot.y < slot.viewHeight) {
            slot.renderX = static_cast<std::uint32_t>(static_cast<std::uint64_t>(slot.x) * core_.width / slot.viewWidth);
            slot.renderY = static_cast<std::uint32_t>(static_cast<std::uint64_t>(slot.y) * core_.height / slot.viewHeight);
            frame_.cursorPixel = (slot.renderY << 16) | slot.renderX;
            w.pickFrame = true;
        } else {
            slot.hit = false;
            std::fill(std::begin(slot.position), std::end(slot.position), 0.0f);
            slot.answerSerial = slot.requestSerial;
        }
    }
    // 21. DLSS Ray Reconstruction and the denoiser mode.
    const bool dlssWanted = frame_.backends && passes_.nrdOn && !w.hq && !frame_.dlssFallenBack && frame_.backends->dlssAvailable();
    if (!w.idle && !w.nonPerspective && dlssWanted)
        w.dlss = frame_.backends->ensureDlss(static_cast<std::uint32_t>(core_.width), static_cast<std::uint32_t>(core_.height), w.dlssSize);
    w.denoiserMode = (!passes_.nrdOn || w.idle) ? 0u : w.dlss ? 3u : passes_.nrdRaw ? 2u : 1u;
    // 22. Standby of the denoisers.
    if (frame_.backends) frame_.backends->enterStandby(w.dlss);
    // 23. Settings, camera, restart decision, final textures, the atmosphere hash, idle
    // bands, texture arrival and the sample count.
    accumulation::compareSettings(acc, w.acc, w.settings);
    accumulation::CameraInputs cameraInputs;
    cameraInputs.block = &w.camera;
    cameraInputs.orbitDistance = camera.distance;
    cameraInputs.previousFrameDlss = frame_.previousFrameDlss;
    cameraInputs.dlss = w.dlss;
    cameraInputs.lensEffects = cameraHasLensEffects(w.settings);
    accumulation::compareCamera(acc, w.acc, cameraInputs);
    accumulation::decideRestart(acc, w.acc, frame_.shutterActive, w.objectMoved);
    accumulation::finalTextures(acc, w.acc);
    const bool atmosphere = fogWantedBySettings(w.settings) && ensureAtmosphereKernels(w.hq);
    frame_bands::noteAtmosphere(frame_.bands, frame_bands::atmosphereHash(w.settings, atmosphere), w.hq, w.idle);
    const float budget = frame_bands::idleBudget(frame_.bands, w.idle, now);
    accumulation::blendAndCount(acc, w.acc, frame_.bands);
    frame_.bands.idleBandPass = false;
    if (w.idle) {
        frame_bands::IdleBandInputs bandInputs;
        bandInputs.budgetMs = budget;
        bandInputs.rows = static_cast<std::uint32_t>(core_.height);
        bandInputs.width = static_cast<std::uint32_t>(core_.width);
        bandInputs.cursorSet = frame_.cursorPixel != kNoCursorPixel;
        bandInputs.inputPending = frame_.inputPending ? frame_.inputPending() : false;
        frame_bands::selectIdleBands(frame_.bands, bandInputs, w.words);
        if (frame_.bands.idleBandPass) w.idleBandWords = w.words;
    }
    accumulation::TextureArrival arrival;
    arrival.nowMs = now;
    arrival.objectMoved = w.objectMoved;
    accumulation::textureArrival(acc, w.acc, arrival);

    // 27. This frame's camera block for the next comparison; the history will be traced.
    acc.previousCameraBlock = w.camera;
    // 28. Trace size, moving-frame quality and depth caps.
    FrameQualityInputs q;
    q.outputWidth = static_cast<std::uint32_t>(core_.width);
    q.outputHeight = static_cast<std::uint32_t>(core_.height);
    q.nowMs = now;
    q.hq = w.hq;
    q.idle = w.idle;
    q.nonPerspective = w.nonPerspective;
    q.displayedElement = frame_.displayedElement;
    q.cursorSet = frame_.cursorPixel != kNoCursorPixel;
    q.regionSet = regionOn();
    q.viewportSession = core_.interactive;
    q.pathDepth = w.settings[lw::pathDepth];
    q.dlss = w.dlss;
    q.dlssWidth = w.dlssSize.width;
    q.dlssHeight = w.dlssSize.height;
    q.dlssMinWidth = w.dlssSize.minWidth;
    q.dlssMinHeight = w.dlssSize.minHeight;
    q.previousFrameDlss = frame_.previousFrameDlss;
    q.nrdOn = passes_.nrdOn;
    q.nrdRaw = passes_.nrdRaw;
    q.fsrOption = frame_.fsrOption;
    q.rrEnergyOn = passes_.rrEnergy.enabled;
    q.rrDepthMatch = passes_.rrEnergy.depthMatch;
    q.rrEnergySkip = passes_.rrEnergyState.resetPending;
    q.ensureFsr = [this] { return frame_.backends && frame_.backends->ensureFsr(); };
    frame_.qualityOptions.liveHistory = core_.tuning.liveHistory;
    frame_.qualityOptions.hostEditFinalDepth = core_.tuning.hostEditFinalDepth;
    frame_.qualityOptions.restFinalDepth = core_.tuning.restFinalDepth;
    frame_.qualityOptions.rrEnergyRest = core_.tuning.rrEnergyRest;
    frame_.qualityOptions.navFinalDepth = core_.tuning.navFinalDepth;
    frame_.qualityOptions.idleFinalDepth = core_.tuning.idleFinalDepth;
    frame_.qualityOptions.navLightCache = core_.tuning.navLightCache;
    frame_.qualityOptions.stillKeepsRrSize = stillKeepsRrSize();
    frame_.qualityOptions.rrKeepStillHistory = rrKeepStillHistory();
    w.quality = decideFrameQuality(frame_.quality, frame_.governor, core_.adaptive, frame_.qualityOptions, q, acc, w.acc, w.objectMoved);
    passes_.rrEnergyState.restHold = frame_.quality.restDepthNoEnergy;
    if (w.quality.rrEnergyCountdown != 0) passes_.rrEnergyState.countdown = w.quality.rrEnergyCountdown;
    w.camera.width = w.quality.traceWidth;
    w.camera.height = w.quality.traceHeight;
}

// Steps 24 to 26, 29 to 34.
void Renderer::chooseKernels(FrameWork& w) {
    AccumulationState& acc = frame_.accumulation;
    w.primary = frame_.shadow ? shadowKernel() : core_.mainKernel.get();
    w.secondary = passes_.nrdSecondary.get();
    // 24. Fog and aerial perspective.
    bool fog = false;
    if (fogWantedBySettings(w.settings) && !frame_.wavefront) {
        if (ensureAtmosphereKernels(w.hq) && !core_.atmosphere.pipelines.empty()) {
            w.primary = core_.atmosphere.pipelines.front().get();
            if (core_.atmosphere.delta) w.secondary = core_.atmosphere.delta.get();
            fog = true;
        } else {
            frame_.results.kernelSetMissing = true;
        }
    }
    if (fog != frame_.fogOn) accumulation::restart(acc, w.acc, fog ? "fog-kernels-ready" : "fog-off");
    frame_.fogOn = fog;
    w.fog = fog;
    // 25. Section plane and clippers.
    bool clip = false;
    const std::vector<Clipper> effective = effectiveClipperList(frame_.clipperList, frame_.sectionPlane);
    if (anyActiveClipper(effective)) {
        if (ensureClipperKernels(w.hq) && !core_.clipper.pipelines.empty()) {
            w.primary = core_.clipper.pipelines.front().get();
            w.secondary = core_.clipper.delta.get();
            clip = true;
            w.clipperBlock = buildClipperBlock(effective);
            if (fog) {
                static bool logged = false;
                if (!logged) log_stream::writeLine("CLIPPER fog / aerial perspective off while the section plane is on");
                logged = true;
            }
        } else {
            frame_.results.kernelSetMissing = true;
        }
    }
    if (clip != frame_.clipOn) accumulation::restart(acc, w.acc, clip ? "clip-kernels-ready" : "clip-off");
    frame_.clipOn = clip;
    w.clip = clip;
    // 26. Caustics: an object move regenerates the photons' generators.
    if (w.objectMoved) passes_.caustics.generatorsDirty = true;
    bool caus = false;
    if (!frame_.wavefront && causticsWanted()) {
        if (ensureCausticKernels(w.hq) && (!passes_.caustics.hmrTwin || !core_.recordsBound || ensureHmrTwin(passes_.caustics.main.get(), w.hq))) {
            w.primary = passes_.caustics.main.get();
            w.secondary = passes_.caustics.delta.get();
            caus = true;
            w.clipperBlock = buildClipperBlock(effective);
            if (fog && !passes_.caustics.fogLineLogged) log_stream::writeLine("CAUSTICS fog / aerial perspective off while caustics are on");
            passes_.caustics.fogLineLogged = passes_.caustics.fogLineLogged || fog;
        } else if (passes_.caustics.failed) {
            frame_.results.kernelSetMissing = true;
        }
    }
    {
        const CausticsSettings& settings = causticsSettings();
        if (caus != passes_.caustics.activeLastFrame ||
            (caus && (settings.enabled != passes_.caustics.lastOn || settings.quality != passes_.caustics.lastQuality)))
            accumulation::restart(acc, w.acc, "caustics");
        passes_.caustics.activeLastFrame = caus;
        passes_.caustics.lastOn = settings.enabled;
        passes_.caustics.lastQuality = settings.quality;
    }
    w.caustics = caus;
    // 29. The light cache (not with caustics).
    decideLightCache(w);
    // 31 (decided here, before the restart record). One accumulation draws from one sample
    // stream: the Sobol kernels trace it from its first sample or not at all. Kernels that
    // become ready (or go) part way through restart the image rather than mix the streams,
    // which would cost the Sobol points their stratification. The light-cache kernels have
    // their own Sobol variant, chosen the same way; the caustic kernels draw the Sobol stream.
    bool sobol = false;
    if (caus)
        sobol = true;
    else if (passes_.lightCache.active)
        sobol = passes_.lightCache.sobol;
    else if (samplerMode() == 1 && !fog && !clip)
        sobol = ensureSamplerKernels(w.hq) && !core_.sampler.pipelines.empty();
    if (sobol != frame_.sobolOn && acc.sampleCount > 1)
        accumulation::restart(acc, w.acc, sobol ? "sampler-kernels-ready" : "sampler-off");
    frame_.sobolOn = sobol;
    // 30. The restart record and the sample count of the constants.
    accumulation::recordRestart(acc, w.acc, frame_.bands);
    frame_.results.historyReset = !acc.historyValid || w.acc.historyReset;
    frame_.results.accumulationRestarted = w.acc.restartNow;
    frame_.results.historyResetOrSoft = frame_.results.historyReset || w.acc.softReset;
    acc.historyValid = true;
    // 31. The low-discrepancy sampler, as decided above for the whole accumulation.
    int family = fog ? 2 : 0;
    if (sobol && !passes_.lightCache.active && !caus) {
        w.primary = core_.sampler.pipelines.front().get();
        w.secondary = core_.sampler.delta.get();
        family = 1;
    }
    // 32. The reduced kernel builds.
    w.variantIndex = -1;
    if (!clip && !passes_.lightCache.active && !caus) {
        const CoreKernelOptions& options = coreKernelOptions();
        // The reduced kernels write no render elements: a selected element keeps the full kernel.
        const std::uint32_t blockers = kernelBlockers(scene_.build.sceneFeatures, traceFeatureFlags(), false, options.disabled);
        bool alternateRegular = false;
        if (options.alternate && (++frame_.alternateCounter & 1u)) alternateRegular = true;
        if (!alternateRegular) {
            for (std::uint32_t c = options.lean ? 1 : 0; c < 2; ++c) {
                if (blockers & kCoreKernelCandidates[c].blockerMask) continue;
                const FamilySlot& slot = core_.variants[c * 4 + static_cast<std::uint32_t>(family)];
                if (ensureVariantKernel(c, family, w.hq)) {
                    if (!slot.pipelines.empty()) {
                        w.primary = slot.pipelines.front().get();
                        w.secondary = slot.delta.get();
                    }
                    w.variantIndex = static_cast<std::int32_t>(c);
                    break;
                }
                // Only a missing file passes the choice on: a candidate still compiling keeps the
                // regular kernel meanwhile, or the next one would be compiled as well, for a
                // scene whose frames take the first as soon as it is ready.
                if (!slot.missing) break;
            }
        }
        const std::uint32_t key = (static_cast<std::uint32_t>(w.variantIndex + 1) << 28) |
                                  (alternateRegular ? 0x80000000u : 0u) | (sobol ? 1u << 27 : 0u) | blockers;
        if ((key & 0x7FFFFFFFu) != (frame_.lastKernelKey & 0x7FFFFFFFu) && !alternateRegular) {
            frame_.lastKernelKey = key;
            log_stream::writeLine(kernelChoiceLine(w.variantIndex, blockers, sobol, fog, false));
        }
    }
    frame_.variantIndex = w.variantIndex;
    // 33. The fog in-scatter pass and its kernels. 34. The material-record twins.
    chooseFogPass(w);
    chooseRecordTwins(w, family == 1 || w.variantIndex >= 0);
}

// Steps 35 to 47.
void Renderer::recordTrace(FrameWork& w) {
    AccumulationState& acc = frame_.accumulation;
    // 35. Frame index, jitter and matrices.
    accumulation::advanceFrameIndex(acc, frame_.bands);
    buildCameraMatrices(w.matrices, w.camera.eye, w.camera.forward, w.camera.up, w.camera.lensScale, w.camera.aspect);
    w.viewProjection = multiplyMatrix(w.matrices.view, w.matrices.projection);
    // 36. The frame constants.
    FrameConstantsInputs in;
    in.camera = w.camera;
    in.outputWidth = static_cast<std::uint32_t>(core_.width);
    in.outputHeight = static_cast<std::uint32_t>(core_.height);
    in.sampleCount = acc.sampleCount;
    in.cursorPixel = frame_.cursorPixel;
    in.selectionId = (frame_.selectionOutline && acc.viewportMode && frame_.displayedElement == 0) ? frame_.selection[0]
                                                                                                   : kNoSelection;
    in.frameIndex = acc.frameIndex;
    in.denoiserMode = w.denoiserMode;
    in.temporalResolve = passes_.temporalResolve;
    in.movingInstance = scene_.top.movingInstance;
    std::memcpy(in.movingDelta, w.movingDelta, sizeof in.movingDelta);
    in.viewProjection = w.viewProjection;
    in.previousViewProjectionValid = frame_.previousViewProjectionValid;
    in.previousViewProjection = frame_.previousViewProjection;
    in.dlss = w.dlss;
    // A reduced frame of the own denoiser that FSR does not upscale (FSR unavailable, failed,
    // being rebuilt, or not chosen) is stretched bilinearly to the output by the post stage.
    in.bilinearStretch = passes_.nrdOn && !w.dlss && !w.idle && w.quality.reduced && !w.quality.fsrUpscales;
    in.historyReset = w.acc.historyReset;
    in.softReset = w.acc.softReset;
    in.cameraChanged = w.acc.cameraChanged;
    in.traceSizeChanged = w.quality.traceSizeChanged;
    in.objectMoved = w.objectMoved;
    in.textureDetail = guideOptions().textureDetail;
    in.stableGuides = guideOptions().stableGuides;
    in.mirrorGuides = guideOptions().mirrorGuides;
    in.clipperBlock = w.clip ? w.clipperBlock.data() : nullptr;
    w.constants = buildFrameConstants(in);
    // 37. Timestamp 1; the idle timestamps.
    writeTimestamp(1);
    if (w.idle) {
        if (!idle_.idleTimestampHeap) {
            sgpu::QueryHeapDesc desc;
            desc.type = sgpu::QueryHeapType::Timestamp;
            desc.count = 2;
            gpu::throwIfFailed(core_.device->createQueryHeap(desc, idle_.idleTimestampHeap.put()), "Idle trace timestamps");
            idle_.idleTimestampReadback = createBuffer(16, sgpu::HeapType::Readback, ResourceStates::CopyDest, false);
        }
        core_.list->endQuery(idle_.idleTimestampHeap.get(), sgpu::QueryType::Timestamp, 0);
        w.idleTiming = true;
    }
    // 38. The two descriptor tables.
    const std::uint32_t increment = core_.device->getDescriptorHandleIncrementSize(sgpu::DescriptorHeapType::CbvSrvUav);
    sgpu::GpuDescriptorHandle tableA = core_.heap->getGPUDescriptorHandleForHeapStart();
    sgpu::GpuDescriptorHandle tableB = tableA;
    tableB.ptr += 7ull * increment;
    // 39. Adaptive sampling and the render region.
    const bool adaptiveActive = adaptiveSamplingActive();
    if (adaptiveActive || (frame_.adaptiveSampling.state != 0 && !passes_.nrdOn)) ensureAdaptiveResources();
    const RegionWords region = regionAndAdaptiveFlags(w.quality.traceWidth, w.quality.traceHeight);
    w.words.flags |= region.flags;
    if (!frame_.bands.idleBandPass) {
        w.words.from = region.word0;
        w.words.to = region.word1;
    }
    if (adaptiveActive && acc.sampleCount == 1) recordAdaptiveBegin(region);
    // 40. The NEE visibility cache.
    passes_.neeCache.active = neeVisibilityWanted(w);
    if (passes_.neeCache.active) w.words.flags |= frame_contract::kNeeVisibility;
    const float exposure = effectiveLighting(w.settings)[lw::exposure];
    // 41. The trace bindings; their first application of the frame.
    w.bindings.renderer = this;
    w.bindings.pipeline = w.primary;
    w.bindings.tableA = tableA;
    w.bindings.tableB = tableB;
    w.bindings.idle = w.idle;
    w.bindings.constants = &w.constants;
    w.bindings.settings = &w.settings;
    w.bindings.depthCap = w.quality.depthCap;
    w.bindings.finalDepth = w.quality.finalDepth;
    w.bindings.idleDepth = acc.idleDepthDone;
    w.bindings.nonPerspective = w.nonPerspective;
    w.bindings.highQuality = w.hq;
    w.bindings.dlss = w.dlss;
    w.bindings.movingFrame = w.quality.moving;
    w.bindings.words = w.words;
    w.bindings.environmentCopy = &w.environment;
    w.bindings.lightCacheActive = passes_.lightCache.active;
    w.bindings.lightCacheDepth = w.quality.lightCacheDepth;
    if (passes_.lightCache.active) recordLightCacheBegin(exposure);
    w.bindings.apply(true);
    // 42. The texture pre-pass of a final frame's first sample.
    PrepassStreamer* prepassStreamer = frame_.prepassStreamer ? frame_.prepassStreamer : streamerPrepass();
    PrepassService* prepassService = frame_.prepassService ? frame_.prepassService : servicePrepass();
    if ((prepassStreamer || prepassService) && w.hq && acc.sampleCount == 1 && !acc.finalTextureRestartArmed) {
        if (prepassStreamer && acc.firstSampleRequest) {
            acc.firstSampleRequest = false;
            acc.finalTextureRestartArmed = true;
            log_stream::writeLine("TEXTURE STREAMING first sample before the pre-pass");
        } else {
            PrepassSteps steps;
            steps.tracePass = [&] {
                const FrameConstants c = prepassConstants(w.constants, frame_.bands.prepassCounter++);
                updateConstantBuffer(frame_.frameConstantsBuffer.get(), &c, sizeof c);
                core_.list->setPipelineState(w.primary);
                logCommand("prepass trace");
                traceInBands(w, &c);
            };
            steps.submitAndWait = [&] {
                logCommand("submit");
                submitAndWait();
            };
            steps.resetList = [&] {
                resetCommandList();
                logCommand("reset");
                writeTimestamp(0);
                writeTimestamp(1);
            };
            steps.applyBindings = [&] { w.bindings.apply(false); };
            steps.nowMs = [&] { return elapsedMs(); };
            runTexturePrepass(prepassStreamer, prepassService, steps);
        }
    }
    // 43. The NEE visibility cache starts over with an accumulation.
    if (passes_.neeCache.active && acc.sampleCount == 1 && !frame_.bands.idleBandPass) {
        recordNeeVisibility(true, 0);
        w.bindings.apply(false);
    }
    // 44. The caustic photons, then the frame's ray pipeline again.
    if (w.caustics) {
        recordCausticPhotons(w.settings, acc.sampleCount, acc.frameIndex);
        w.bindings.apply(false);
    }
    // 45. The trace: the wavefront sequence, or the banded trace.
    if (frame_.wavefront) {
        recordWavefront(w);
    } else {
        if (w.fogPass) recordFogPass(w);
        traceInBands(w, nullptr);
    }
    // 46. The secondary pass: the pair's delta kernel takes over the pixels seen through
    // delta lobes from what the trace handed the denoiser.
    if (w.secondary && passes_.nrdOn && !w.idle) {
        uavBarrier(nullptr);
        core_.list->setPipelineState(w.secondary);
        dispatchLogged(w.secondary, frame_contract::traceGroups(w.quality.traceWidth),
                       frame_contract::traceGroups(w.quality.traceHeight), 1);
    }
    // 47. Barriers on the accumulation buffers, timestamp 2, the idle timestamps.
    uavBarrier(frame_.linearImage.get());
    uavBarrier(frame_.auxiliaryBuffer.get());
    logCommand("barrier accumulation");
    recordTextureStreamingFeedback();
    writeTimestamp(2);
    if (w.idleTiming) {
        core_.list->endQuery(idle_.idleTimestampHeap.get(), sgpu::QueryType::Timestamp, 1);
        core_.list->resolveQueryData(idle_.idleTimestampHeap.get(), sgpu::QueryType::Timestamp, 0, 2, idle_.idleTimestampReadback.get(), 0);
    }
}

// Steps 48 to 59.
void Renderer::recordDenoiseAndPresent(FrameWork& w) {
    AccumulationState& acc = frame_.accumulation;
    bool dlssOutput = false;
    bool nrdDisplay = false;  // the denoiser's compose writes what this frame shows
    // Without an evaluation the energy correction only settles its countdown.
    if (!(passes_.nrdOn && w.dlss && !w.idle)) rrEnergyAfterDlss(w, false, false);
    if (passes_.nrdOn && w.dlss && !w.idle) {
        // 48. DLSS Ray Reconstruction, inside one handler for any failure.
        uavBarrier(nullptr);
        bool evaluationReset = false;
        try {
            DlssEvaluation e;
            e.renderWidth = w.quality.traceWidth;
            e.renderHeight = w.quality.traceHeight;
            e.jitterX = -w.constants.jitterX;
            e.jitterY = -w.constants.jitterY;
            e.frameIntervalMs = w.intervalMs;
            e.matrices = w.matrices;
            e.reset = frame_.dlssResetPending || !frame_.previousFrameDlss || w.quality.traceSizeChanged ||
                      frame_.quality.rrHistoryResetRequest || w.acc.historyReset || w.acc.softReset;
            logCommand("dlss evaluate");
            frame_.backends->evaluateDlss(e);
            evaluationReset = e.reset;
            ++frame_.dlssEvaluations;
            frame_.dlssResetPending = false;
            frame_.quality.rrHistoryResetRequest = false;
            frame_.dlssFailures = 0;
            dlssOutput = true;
        } catch (const std::exception& error) {
            frame_.lastDlssError = error.what();
            ++frame_.dlssFailures;
            if (frame_.dlssFailures < 3) {
                frame_.dlssRetry = true;
                frame_.dlssResetPending = true;
                dlssRrStatusText() = "DLSS-RR retrying after: " + frame_.lastDlssError;
            } else {
                dlssRrStatusText() = "DLSS-RR failed, NRD for this session: " + frame_.lastDlssError;
                frame_.dlssFallenBack = true;
            }
            std::cerr << dlssRrStatusText() << " trace=" << w.quality.traceWidth << "x" << w.quality.traceHeight
                      << " feature=" << w.dlssSize.width << "x" << w.dlssSize.height << " min=" << w.dlssSize.minWidth
                      << "x" << w.dlssSize.minHeight << " failures=" << frame_.dlssFailures << std::endl;
        }
        // The energy correction of the output.
        rrEnergyAfterDlss(w, dlssOutput, evaluationReset);
        writeTimestamp(3);
        frame_.previousViewProjection = w.viewProjection;
        frame_.previousViewProjectionValid = true;
        frame_.previousFlags = w.constants.flags;
    } else if (passes_.nrdOn && !w.idle) {
        // 49. NRD: its pools back after a standby, its passes (through the viewport backends,
        // which keep the standby clock), then the compose kernel.
        uavBarrier(nullptr);
        NrdDispatch d;
        d.matrices = w.matrices;
        d.jitterX = w.constants.jitterX;
        d.jitterY = w.constants.jitterY;
        d.reset = w.acc.historyReset || w.acc.softReset || w.quality.traceSizeChanged;
        d.traceWidth = w.quality.traceWidth;
        d.traceHeight = w.quality.traceHeight;
        logCommand("nrd dispatch");
        if (frame_.backends) frame_.backends->dispatchNrd(d);
        else recordNrdPasses(d);
        writeTimestamp(3);
        if (passes_.nrdCompose) {
            nrdDisplay = true;
            w.bindings.apply(false);
            core_.list->setPipelineState(passes_.nrdCompose.get());
            core_.list->setComputeRoot32BitConstant(frame_contract::kRootFogPassOptions, 1, 0);
            dispatchLogged(passes_.nrdCompose.get(), traceGroups(w.quality.traceWidth), traceGroups(w.quality.traceHeight), 1);
            // A reduced frame without FSR: the compose kernel fills the output size too.
            if (w.quality.reduced && !w.quality.fsrUpscales) {
                uavBarrier(nullptr);
                core_.list->setComputeRoot32BitConstant(frame_contract::kRootFogPassOptions, 2, 0);
                dispatchLogged(passes_.nrdCompose.get(), traceGroups(static_cast<std::uint32_t>(core_.width)),
                               traceGroups(static_cast<std::uint32_t>(core_.height)), 1);
            }
        }
        frame_.previousViewProjection = w.viewProjection;
        frame_.previousViewProjectionValid = true;
    } else {
        // 50. No viewport denoiser, or an idle frame.
        writeTimestamp(3);
        if (w.idle) logCommand("copy idle display");
    }
    w.dlssUsed = dlssOutput;
    if (!w.idle && post_.postProcessing) {
        // 50 to 52. The tone map (and the spatial filter of early frames) into the display
        // image, the bloom and glare chain with the composite, and the exposure meter.
        const LightingSettings display = elementDisplaySettings(w.settings);
        bindPostRoot();
        recordTonemapPasses(display, !dlssOutput);
        recordBloomChain(display);
        w.metered = post_.exposure.on && !w.hq && frame_.displayedElement == 0;
        if (w.metered) {
            ensureExposureMeter();
            // A denoised frame meters the resolved colours its compose shows.
            recordExposureMeter(w.quality.traceWidth, w.quality.traceHeight, nrdDisplay && passes_.nrdResolvedHistory);
        }
    }
    // 53. Adaptive sampling resolve, timestamp 4.
    if (adaptiveSamplingActive()) {
        const RegionWords region = regionAndAdaptiveFlags(w.quality.traceWidth, w.quality.traceHeight);
        recordAdaptiveResolve(w.settings, region);
    }
    const float exposure = effectiveLighting(w.settings)[lw::exposure];
    if (passes_.lightCache.active) recordLightCacheResolve(exposure);
    if (passes_.neeCache.active) recordNeeVisibility(false, 1);
    writeTimestamp(4);
    // 54. The cursor query.
    if (frame_.cursorPixel != kNoCursorPixel) {
        if (!frame_.cursorReadback) frame_.cursorReadback = createBuffer(32, sgpu::HeapType::Readback, ResourceStates::CopyDest, false, "cursor query readback");
        transitionBarrier(frame_.auxiliaryBuffer.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        core_.list->copyBufferRegion(frame_.cursorReadback.get(), 0, frame_.auxiliaryBuffer.get(),
                                cursorRecordOffset(w.quality.traceWidth, w.quality.traceHeight), 32);
        transitionBarrier(frame_.auxiliaryBuffer.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
        logCommand("copy cursor record");
        w.cursorCopied = true;
    }
    // 55. Frame generation.
    if (frame_.backends && !w.idle) {
        FrameGenerationRequest request;
        request.dlss = w.dlss;
        request.hq = w.hq;
        request.reset = acc.sampleCount < 2;
        request.moving = w.acc.cameraDiffers || w.objectMoved;
        request.projection = w.matrices.projection;
        request.viewProjection = w.viewProjection;
        request.camera = w.camera;
        request.jitterX = -w.constants.jitterX;
        request.jitterY = -w.constants.jitterY;
        request.frameStartMs = w.startMs;
        w.frameGenerated = frame_.backends->runFrameGeneration(request);
        if (w.frameGenerated) logCommand("frame generation");
    }
    // 56. The present copy of the display image.
    if (!w.idle && !w.frameGenerated && post_.postProcessing) {
        recordPresentCopy(ensurePresentTarget(), acc.sampleCount < 2, nullptr);
        logCommand("present copy");
    }
    // 57. Timestamp 5 and the resolve of all six.
    writeTimestamp(5);
    if (core_.timestampHeap) core_.list->resolveQueryData(core_.timestampHeap.get(), sgpu::QueryType::Timestamp, 0, 6, core_.timestampReadback.get(), 0);
    // 59. Submit and wait.
    w.beforeSubmitMs = std::chrono::duration<double, std::milli>(now() - w.start).count();
    const auto submitStart = std::chrono::steady_clock::now();
    logCommand("submit");
    submitAndWait();
    w.gpuWaitMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - submitStart).count();
    releaseKeptResources(core_.uploadStaging);
    refreshResidencyAfterSubmit();
    endTextureStreamingFrame(w.hq);
    // The frame's commands ran: its generated frames go to the presenter.
    if (w.frameGenerated) frame_.backends->queueFrameGenerationFrames();
}

// Steps 60 to 69.
void Renderer::finishFrame(FrameWork& w) {
    AccumulationState& acc = frame_.accumulation;
    const double frameMs = std::chrono::duration<double, std::milli>(now() - w.start).count();
    // 60. Moving-frame state, the governor and long frames.
    frame_.quality.lastFrameMoving = w.quality.moving;
    frame_.quality.lastFrameScale = w.quality.scale;
    frame_.quality.lastDepthCap = w.quality.depthCap;
    if (core_.interactive) {
        const std::int32_t changesBefore = frame_.governor.changes;
        const bool skip = governorClampFloorEnabled() && (frame_.movingFrames < 3);
        if (skip && w.quality.moving)
            log_stream::writeLine("FRAME GUARD one-off moving frame_ms=" + std::to_string(static_cast<long long>(frameMs)) +
                                  " step=" + std::to_string(frame_.governor.settings.enabled ? frame_.governor.level : 0) +
                                  " reason=first-frames");
        frame_.governor.update(w.quality.moving, frameMs, elapsedMs(), skip);
        if (w.quality.stillSample && frame_.cursorPixel == kNoCursorPixel) frame_.governor.addStillSample(frameMs);
        if (w.quality.moving && frame_.movingFrames < 0xFFFFFFFFu) ++frame_.movingFrames;
        if (frame_.governor.changes != changesBefore)
            log_stream::writeLine("FRAME GUARD moving frame_ms=" + log_stream::formatDefault(frameMs) + " step=" +
                                  std::to_string(frame_.governor.settings.enabled ? frame_.governor.level : 0) + " scale=" +
                                  log_stream::formatDefault(governorLevel(frame_.governor.settings.enabled ? frame_.governor.level : 0).scale));
    }
    if (!w.hq)
        frame_bands::logLongFrame(w.beforeSubmitMs + w.gpuWaitMs, w.idle ? "idle" : (w.quality.moving && w.quality.reduced) ? "moving" : "still",
                                  w.quality.traceWidth, w.quality.traceHeight, frame_.bands, w.idle, w.fog,
                                  w.beforeSubmitMs, w.gpuWaitMs);
    // 62. Adaptive sampling counters.
    readAdaptiveCounters();
    // 63. Auto exposure follows the metered value: the first reading as it is, later ones
    // smoothly (a slow follow for small changes of a still view).
    if (w.metered) {
        const float measured = readExposureHistogram();
        if (std::isfinite(measured)) {
            const double nowMs = elapsedMs();
            if (!post_.exposure.ready) {
                post_.exposure.ev = measured;
                post_.exposure.ready = true;
            } else {
                const double dt = std::clamp(post_.exposure.lastReadingMs < 0 ? 16.6 : nowMs - post_.exposure.lastReadingMs, 1.0, 1000.0);
                const double tau = (std::fabs(measured - post_.exposure.ev) < 0.15f && w.idle) ? 4000.0 : 600.0;
                post_.exposure.ev += static_cast<float>((measured - post_.exposure.ev) * (1.0 - std::exp(-dt / tau)));
            }
            post_.exposure.lastReadingMs = nowMs;
        }
    }
    // 64. GPU timestamps.
    readTimestamps(w);
    // 65. The cursor query.
    if (w.cursorCopied) answerCursorQuery(w);
    // 65 continued. The automatic depth range after the first frame of a Z-depth render.
    if (frame_.displayedElement == 8 && !(post_.zDepthFarRange > 0) && acc.historyValid && acc.sampleCount == 1)
        refreshAutoDepthRange();
    // 66. Frame time and the final frame's row cost; 67. the idle band pass.
    frame_.frameMs = frameMs;
    double idleTraceMs = -1;
    if (w.idleTiming && idle_.idleTimestampReadback) {
        void* data = nullptr;
        if (idle_.idleTimestampReadback->map(0, nullptr, &data) >= 0) {
            std::uint64_t t[2];
            std::memcpy(t, data, sizeof t);
            idle_.idleTimestampReadback->unmap(0, nullptr);
            if (t[1] >= t[0] && core_.timestampFrequency) idleTraceMs = static_cast<double>(t[1] - t[0]) * 1000.0 / core_.timestampFrequency;
        }
    }
    frame_bands::endFrame(frame_.bands, w.hq, acc.sampleCount, w.quality.traceHeight, frameMs, w.idle, idleTraceMs);
    // 68. The present of a viewport frame and its statistics.
    frame_.gpuTimings.presentMs = 0;
    if (!w.idle) {
        frame_.previousFrameDlss = w.dlssUsed;
        frame_.lastNonIdleFrameDlss = w.dlssUsed;
        core_.presentedGeneration = frame_.cameraChangeCount;
        if (!w.frameGenerated && post_.postProcessing) {
            const auto presentStart = std::chrono::steady_clock::now();
            submitPresentList("Present");
            frame_.gpuTimings.presentMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - presentStart).count();
        }
        PresentStats& stats = frame_.presentStats;
        stats.sumMs += frameMs;
        ++stats.count;
        if (w.startMs - stats.windowStartMs >= 1000) {
            stats.averageMs = stats.sumMs / stats.count;
            stats.sumMs = 0;
            stats.count = 0;
            stats.windowStartMs = w.startMs;
        }
    }
    ++frame_.frameSequence;
}

void Renderer::readTimestamps(FrameWork& w) {
    if (!core_.timestampHeap) return;
    std::uint64_t t[6];
    void* data = nullptr;
    gpu::throwIfFailed(core_.timestampReadback->map(0, nullptr, &data), "GPU timestamp readback");
    std::memcpy(t, data, sizeof t);
    core_.timestampReadback->unmap(0, nullptr);
    if (core_.timestampCheck) core_.timestampCheck(t);
    for (int i = 1; i < 6; ++i) {
        if (t[i] >= t[i - 1]) continue;
        // The frame's GPU work is complete and correct; only its timings are unusable.
        if (!frame_.timestampOrderReported) {
            frame_.timestampOrderReported = true;
            log_stream::Line("GPU TIMESTAMPS").field("order", "invalid").field("frame", frame_.frameSequence)
                .field("timings", "dropped").write();
        }
        frame_.gpuTimings.valid = false;
        return;
    }
    auto ms = [&](int a, int b) { return static_cast<double>(t[b] - t[a]) * 1000.0 / static_cast<double>(core_.timestampFrequency); };
    GpuTimings& g = frame_.gpuTimings;
    g.setupMs = ms(0, 1);
    g.traceMs = ms(1, 2);
    g.denoiseMs = ms(2, 3);
    g.postMs = ms(3, 4);
    g.denoisePostMs = ms(2, 4);
    g.presentCopyMs = ms(4, 5);
    g.variantIndex = w.variantIndex;
    g.cpuBeforeSubmitMs = w.beforeSubmitMs;
    g.gpuWaitMs = w.gpuWaitMs;
    g.fenceWaitMs = std::min(core_.lastSubmissionWaitMs, w.gpuWaitMs);
    g.submitWaitMs = w.gpuWaitMs - g.fenceWaitMs;
    g.frameSequence = frame_.frameSequence;
    g.valid = true;
}

void Renderer::answerCursorQuery(FrameWork& w) {
    CursorRecord record{};
    void* data = nullptr;
    gpu::throwIfFailed(frame_.cursorReadback->map(0, nullptr, &data), "Selection readback");
    std::memcpy(&record, data, sizeof record);
    frame_.cursorReadback->unmap(0, nullptr);
    if (w.pickFrame) {
        SurfacePickSlot& slot = surfacePickSlot();
        const float distance = record.distance;
        camera_rays::V3 point{};
        const bool hit = record.instance != 0xFFFFFFFFu && std::isfinite(distance) && distance > 0;
        if (hit) {
            const camera_rays::V3 eye = camera_rays::v3(w.camera.eye), f = camera_rays::v3(w.camera.forward),
                                  r = camera_rays::v3(w.camera.right), u = camera_rays::v3(w.camera.up);
            const float px = static_cast<float>(slot.renderX), py = static_cast<float>(slot.renderY);
            if (w.nonPerspective) {
                const camera_rays::PanoramaRay ray =
                    panoramaRay(w.settings, eye, f, r, u, (px + 0.5f) / static_cast<float>(core_.width), (py + 0.5f) / static_cast<float>(core_.height));
                point = ray.origin + ray.direction * distance;
            } else {
                point = cameraHitPoint(w.settings, eye, f, r, u, w.camera.lensScale, w.camera.aspect, px, py,
                                       static_cast<float>(core_.width), static_cast<float>(core_.height), distance);
            }
        }
        slot.hit = hit;
        slot.position[0] = point.x, slot.position[1] = point.y, slot.position[2] = point.z;
        slot.answerSerial = slot.requestSerial;
    } else {
        frame_.selection[0] = record.instance;
        for (int i = 0; i < 3; ++i) frame_.selection[i + 1] = record.ids[i];
        frame_.selectionCount = 1;
        frame_.selectionDistance = std::isfinite(record.distance) ? record.distance : -1.0f;
        ++frame_.selectionSerial;
        if (record.instance == kNoSelection)
            setOutlineSelection(-1, 0, {});
        else
            setOutlineSelection(record.instance, 1, {});
        if (frame_.selectionOutline) frame_.accumulation.historyValid = false;
    }
    frame_.cursorPixel = kNoCursorPixel;
}
