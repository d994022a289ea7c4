/*
 * Brings a progressively loaded scene from its preview to the complete scene while the view keeps
 * running. runProgressiveStep is called repeatedly: it polls the loader, collects the asset read
 * in the background, lets chooseHandover pick a way to open it, and then refines in place,
 * switches to a renderer built in the background, or switches without one. ProgressiveSession
 * carries the state between calls; finalAsset, build and the futures tell which stage is reached.
 * Slow waits and releases go to background threads, so a step itself polls the futures without
 * waiting.
 */
#include "studio/progressive/handover.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

#include "app/process/log_stream.h"
#include "app/process/ui_worker.h"
#include "gpu/shader_warmup.h"
#include "live/clipper_masks.h"
#include "renderer/core/render_switches.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/refine_textures.h"
#include "renderer/scene_build/texture_services.h"
#include "scene/asset.h"
#include "scene/feature_switches.h"
#include "scene/live_layer_faces.h"
#include "scene/scene_key.h"
#include "studio/session/background_release.h"
#include "studio/direct/session.h"
#include "studio/session/owners_prefetch.h"
#include "studio/progressive/open.h"
#include "studio/progressive/switch.h"
#include "studio/session/scene_warmup.h"
#include "studio/session/diagnostics.h"
#include "studio/session/inputs.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/viewport/switch_fade.h"
#include "studio/tools/sample_limit_idle.h"
#include "studio/viewport/denoiser.h"

// Defined here, where Renderer is a complete type: deleting through an incomplete type would not
// run its destructor properly.
void HandedOverRendererDelete::operator()(Renderer* renderer) const { delete renderer; }

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDot = "  \u00b7  ";
constexpr std::uint64_t kFadeFaces = 500000;
// Counted from finalStart. After it a switch no longer waits for the running renderer's denoisers.
constexpr auto kDenoiserWaitLimit = std::chrono::seconds(120);
// A built renderer whose denoisers never finish starting is switched to after this long.
constexpr auto kBuiltDenoiserWait = std::chrono::seconds(20);
constexpr auto kRefinePipelineWait = std::chrono::seconds(30);
constexpr double kNavigationMs = 300;
constexpr auto kNavigationDeferLimit = std::chrono::seconds(3);
constexpr unsigned kPreviewSampleCap = 64;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

template <typename T>
bool ready(const std::future<T>& f) {
    // The valid() test comes first because wait_for on a future without a shared state is
    // undefined. After get() the future is no longer valid, so a collected result does not count
    // as ready again.
    return f.valid() && f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The running renderer as the loader patches it.
class RendererPatchTarget final : public progressive::PatchTarget {
public:
    explicit RendererPatchTarget(Renderer& renderer) : renderer_(renderer) {}
    void updateFaces(std::uint64_t first, std::uint64_t count, const std::uint32_t* colours,
                     const std::uint32_t* records, const std::uint32_t* normals) override {
        renderer_.updateProgressiveFaces(first, count, colours, records, normals);
    }
    // A slot is the material row of the layer; the flags travel as the fourth value's bits.
    void updateEmission(std::span<const progressive::EmissionSlotUpdate> updates) override {
        std::vector<ProgressiveEmitter> records;
        // The bits are copied, not the value: flags of 3 become the float with the bit pattern
        // 0x00000003, not 3.0f. The reader has to take the bits back the same way.
        for (const progressive::EmissionSlotUpdate& u : updates)
            records.push_back({u.slot, {u.radiance[0], u.radiance[1], u.radiance[2], std::bit_cast<float>(u.flags)}});
        renderer_.applyProgressiveEmitters(records);
        // Stays set once a non-empty update came, even if an empty one follows in the same poll.
        emission_ = emission_ || !records.empty();
    }
    std::uint64_t blendCount() const override { return renderer_.blendCount(); }
    // Emitters were written in this poll (the report counts faces only).
    bool emissionApplied() const { return emission_; }

private:
    Renderer& renderer_;
    bool emission_ = false;
};

std::string oneDecimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The activity text while a project is being opened (a build runs beside the preview or not).
std::string openingActivity(const ProgressiveSession& p) {
    const bool building = p.build.has_value();
    const std::string dot = kDot;
    if (p.earlyStage)
        return "Finishing the scene" + dot +
               (building ? "loading the last details (the view stays live)" : "opening the complete scene");
    if (p.earlyTarget)
        return "Preview" + dot +
               (building ? "loading the materials and textures (the view stays live)"
                         : "opening the scene with its materials and textures");
    return "Preview" + dot + (building ? "loading the final materials and textures (the view stays live)" : "opening the final scene");
}

void logWaitOnce(ProgressiveSession& p, const char* line) {
    // The waits share this one flag. While it is set, a denoiser wait that was logged first also
    // silences a later wait for the pipelines.
    if (p.waitLogged) return;
    p.waitLogged = true;
    log_stream::writeLine(line);
}

// The complete scene arrived while the early scene is still read or built: the early switch goes.
void dropEarlySwitch(ProgressiveSession& p, const char* what) {
    // This only asks the build to stop. Its thread may still be reading the asset, so the result
    // is waited for in the background task below.
    if (p.build && p.build->cancel) p.build->cancel->store(1, std::memory_order_relaxed);
    log_stream::writeLine(std::string("PROGRESSIVE RESULT during the early build: the early switch is dropped (") + what +
                          "), the complete scene starts now");
    // runProgressiveStep collects no new asset until this flag is set, so the next handover is not
    // chosen while the dropped scene still takes up memory.
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto future = std::make_shared<std::future<std::unique_ptr<Asset>>>(std::move(p.finalAssetFuture));
    auto asset = std::make_shared<std::unique_ptr<Asset>>(std::move(p.finalAsset));
    auto build = std::make_shared<std::optional<FinalBuild>>(std::move(p.build));
    // An optional that was moved from still holds a value. Without the reset the session would go
    // on seeing a build in progress.
    p.build.reset();
    p.droppedReleased = released;
    releaseInBackground("dropped early switch", [future = std::move(future), asset = std::move(asset), build = std::move(build), released]() mutable {
        try {
            // get() serves as the wait here. The result is unwanted, so a failed read or build is
            // swallowed and must not keep the flag at the end from being set.
            if (future->valid()) future->get();
        } catch (const std::exception&) {
        }
        try {
            if (*build && (*build)->future.valid()) (*build)->future.get();
        } catch (const std::exception&) {
        }
        build->reset();
        asset->reset();
        released->store(true);
    });
    p.finalProject.reset();
    p.earlyTarget = false;
}

// Step 2: the poll, its texts and the scenes it announces.
void pollLoader(ProgressiveSession& p, ProgressiveContext& c) {
    // A new target for each poll, so emissionApplied() speaks of this poll alone.
    RendererPatchTarget target(*c.renderer);
    const progressive::Report r = p.loader.poll(target);
    // New faces or emitters: the view traces again, up to the preview's cap.
    if (r.patched > 0 || target.emissionApplied()) studio::setSampleCapOverride(kPreviewSampleCap, true);
    // Small patches appear without a fade: 499,999 faces in one poll change directly, 500,000
    // start one.
    if (r.patched > 0 && c.loaded && r.patched >= kFadeFaces && c.fadeSource && c.shell.viewport())
        switch_fade::startSwitchFade(*c.fadeSource, c.shell.viewport(), "preview-faces");
    // Once a scene is being opened, its own text replaces the loader's. The loader's progress is
    // in percent, so 45 becomes 0.45; a negative value is passed on as -1.
    if (p.finalProject)
        c.shell.setStatusActivity(openingActivity(p), -1.0f);
    else
        c.shell.setStatusActivity(r.statusText, r.progress < 0 ? -1.0f : static_cast<float>(r.progress) / 100.0f);
    if (!r.failureText.empty()) c.shell.setStatusMessage(r.failureText);
    if (r.earlyProject && !p.finalProject) startProgressiveSceneLoad(p, c, *r.earlyProject, true);
    if (!r.finalProject) return;
    if (!p.finalProject) {
        startProgressiveSceneLoad(p, c, *r.finalProject, false);
    } else if (p.earlyTarget) {
        // The asset future stays valid until its result is collected, and a build has no renderer
        // until collectBuild stores it. In both cases the early switch can still be dropped. Past
        // that point it is left to finish, and the complete scene is remembered in deferredFinal.
        const bool reading = p.finalAssetFuture.valid();
        const bool building = p.build && !p.build->renderer;
        if (reading || building) {
            dropEarlySwitch(p, reading ? "asset read" : "background build");
            startProgressiveSceneLoad(p, c, *r.finalProject, false);
        } else {
            p.deferredFinal = *r.finalProject;
            log_stream::writeLine("PROGRESSIVE RESULT during the early switch: the complete scene follows");
        }
    } else {
        startProgressiveSceneLoad(p, c, *r.finalProject, false);
    }
}

// Step 4 (once the asset is read): refine in place, build in the background, or neither.
void chooseHandover(ProgressiveSession& p, ProgressiveContext& c) {
    Renderer& renderer = *c.renderer;
    const GpuMemoryInfo memory = selectedAdapterInfo();
    const long long used = static_cast<long long>(memory.usageMb), budget = static_cast<long long>(memory.budgetMb),
                    total = static_cast<long long>(memory.dedicatedMb);
    // Only an early scene that gives way to the complete one hands over its textures and
    // acceleration structures, so only then do they lower the memory need.
    const bool donorPlanned = p.earlyStage && !p.earlyTarget;
    const long long textureMb = donorPlanned && renderer.textureStreamer() && switch_fade::textureHandoffEnabled()
                                    ? static_cast<long long>(renderer.textureStreamer()->heapBytes() >> 20)
                                    : 0;
    const long long blasMb = donorPlanned ? static_cast<long long>(renderer.blasHandoffBytes() >> 20) : 0;
    // Room for a second renderer as large as the running one, a reserve of 18% of the card, and
    // 512 MB, less what is handed over. With 3000 MB used, a 12000 MB card and 1000 MB handed
    // over: 6000 + 2160 - 1000 + 512 = 7672 MB. The std::min keeps the deduction from exceeding
    // one renderer's share.
    const long long need = used * 2 + total * 18 / 100 - std::min(used, textureMb + blasMb) + 512;
    const int mode = switch_fade::fl2BackgroundMode();
    const bool keepShell = switch_fade::keepShellEnabled();
    // An unknown budget, reported as 0, counts as not fitting. Mode 1 builds regardless of this
    // result and mode 0 never builds; both still depend on the kept shell.
    const bool fits = budget != 0 && need <= budget;
    const bool allowed = keepShell && mode != 0 && (mode == 1 || fits);
    const int inPlace = readFeatureSwitches().inplaceRefine;
    const bool same = sameFile(c.project.scenePath, p.finalProject->scenePath);
    bool refine = false, background = false;
    // Setting 2 refines the same scene file in place whatever the memory, and builds another file
    // in the background if allowed. Setting 1 prefers the background build and refines only when
    // that is not allowed. Other values never plan a refinement. Without the kept shell neither is
    // chosen, and the step ends in a plain switch.
    if (keepShell) {
        if (inPlace == 2) refine = same, background = !same && allowed;
        else if (inPlace == 1) background = allowed, refine = !allowed && same;
        else background = allowed;
    }
    // Kept with the three memory figures, so that skipping an early scene can be explained to the
    // user later.
    p.backgroundRefused = keepShell && mode != 0 && !refine && !background;
    p.needMb = need, p.budgetMb = budget, p.usedMb = used;
    const std::string early = p.earlyTarget ? " target=early" : "";
    if (refine) {
        queueSceneWarmup(c.kernelPath, *p.finalAsset);
        // The two tasks read the asset through this raw pointer and own no share of it.
        const Asset* asset = p.finalAsset.get();
        sgpu::Device* device = renderer.device();
        p.refinePlanned = true;
        p.refineTime = Clock::now();
        p.mipChainsTask = std::async(std::launch::async, [asset, device] { return prepareRefineTextures(*asset, device); });
        p.layerFacesTask = std::async(std::launch::async, [asset] { return makeLiveLayerFaces(*asset); });
        log_stream::writeLine("PROGRESSIVE REFINE IN PLACE planned" + early);
    }
    log_stream::Line line("FL2 FINAL ASSET ready");
    line.field("ms", static_cast<long long>(msSince(p.finalStart)))
        .field("vram_used_mb", used)
        .field("budget_mb", budget)
        .field("need_mb", need);
    if (blasMb > 0 && background) line.field("blas_donor_mb", blasMb);
    line.field("background", background ? 1 : 0);
    if (mode != -1) line.raw(" (HALCYTE_FL2_BACKGROUND)");
    line.raw(early).write();
    // The next scene's key, materials and owners are read ahead whatever way it opens.
    const std::filesystem::path& finalScene = p.finalProject->scenePath;
    if (!c.in.offline) prefetchGeometryCacheKey(finalScene);
    readJsonFileInBackground(finalScene.parent_path() / "material-audit.json");
    startOwnersPrefetch(*p.finalAsset, finalScene);
    if (!background) return;
    // The background build.
    try {
        FinalBuild build;
        // A copy of the clippers the build starts from. The switch compares it with the clippers
        // in use by then, because the user can change them while the build runs.
        build.clippers = p.finalProject->clippers;
        if (!build.clippers.empty()) assignClipperMasks(build.clippers, p.finalAsset->instances);
        applyDirectViewerSettings();
        queueSceneWarmup(c.kernelPath, *p.finalAsset);
        build.start = Clock::now();
        build.framesAtStart = c.framesDrawn;
        // Shared between the session and the build, so that either side can let go first.
        build.cancel = std::make_shared<std::atomic<std::uint8_t>>(0);
        BackgroundBuildInputs inputs;
        inputs.asset = p.finalAsset.get();
        inputs.kernelPath = c.kernelPath;
        inputs.width = renderer.width();
        inputs.height = renderer.height();
        inputs.fog = p.finalProject->lighting.fogActive() || p.finalProject->lighting.aerialPerspectiveActive();
        inputs.offline = c.in.offline;
        inputs.cancel = build.cancel;
        inputs.beforeBuild = p.beforeBuild;
        if (textureMb > 0) {
            inputs.textureHandoff = renderer.takeTextureStreamer();
            log_stream::Line("TEXTURE HANDOFF frozen").field("donor_mb", textureMb).write();
        }
        if (blasMb > 0) {
            inputs.donor = renderer.offerBlasDonor();
            inputs.donorHandoff = true;
        }
        // The lambda holds its own copy of the inputs. Moving the asset's owner on the next line
        // does not move the Asset itself, so the raw pointer in the inputs stays valid.
        build.future = std::async(std::launch::async, [inputs] { return buildRendererInBackground(inputs); });
        build.asset = std::move(p.finalAsset);
        p.build = std::move(build);
        log_stream::writeLine("FL2 BACKGROUND BUILD started");
        c.shell.setStatusActivity(openingActivity(p), -1.0f);
    } catch (const std::exception& e) {
        // If the thread cannot be started, the asset has not been moved yet: it is still in
        // finalAsset, and the later steps open the scene without a built renderer.
        log_stream::writeLine(std::string("FL2 BACKGROUND BUILD not started: ") + e.what());
        p.build.reset();
    }
}

// Step 5: a build that finished.
void collectBuild(ProgressiveSession& p, std::uint64_t framesDrawn) {
    FinalBuild& b = *p.build;
    // A stored renderer means the result was already collected; the future gives it only once.
    if (b.renderer || !ready(b.future)) return;
    // The limit on waiting for the built renderer's denoisers runs from here, not from the start
    // of the build.
    b.ready = Clock::now();
    try {
        b.renderer = b.future.get();
        log_stream::Line("FL2 BACKGROUND BUILD ready")
            .field("ms", static_cast<long long>(std::chrono::duration<double, std::milli>(b.ready - b.start).count()))
            .field("preview_frames", framesDrawn - b.framesAtStart)
            .write();
        queueBuiltSceneWarmup(*b.renderer, session_state::liveLightingSettings());
    } catch (const std::exception& e) {
        log_stream::writeLine("FL2 BACKGROUND BUILD failed after " +
                              std::to_string(static_cast<long long>(msSince(b.start))) + " ms: " + e.what() +
                              " (switching without it)");
        // `b` refers into p.build, so the asset must be moved out before the reset. Back in
        // finalAsset, it lets the switch go on without a built renderer.
        p.finalAsset = std::move(b.asset);
        p.build.reset();
    }
}

}  // namespace

ProgressiveSession::~ProgressiveSession() {
    // With no task outstanding there is nothing to wait for, and the members are released in the
    // normal way.
    if (!finalAssetFuture.valid() && !build && !mipChainsTask.valid() && !layerFacesTask.valid()) return;
    // A future from std::async blocks in its destructor until the task ends. Moving the tasks into
    // a shared holder shifts that wait from the closing session to the background.
    auto held = std::make_shared<std::tuple<std::future<std::unique_ptr<Asset>>, std::optional<FinalBuild>,
                                            std::future<std::shared_ptr<PrecomputedMipChains>>,
                                            std::future<std::shared_ptr<LiveLayerFaces>>>>(
        std::move(finalAssetFuture), std::move(build), std::move(mipChainsTask), std::move(layerFacesTask));
    if (auto& b = std::get<1>(*held); b && b->cancel) b->cancel->store(1, std::memory_order_relaxed);
    try {
        releaseInBackground("abandoned progressive load", [held = std::move(held)]() mutable {
            try {
                // The build reads the asset that its FinalBuild owns, so it has to end before the
                // holder lets go of both.
                if (auto& b = std::get<1>(*held); b && b->future.valid()) b->future.get();
            } catch (const std::exception&) {
            }
            held.reset();
        });
    } catch (const std::exception&) {
        // The release ran here instead.
    }
}

void attachProgressiveLoad(ProgressiveSession& p, SessionInputs& in, const StudioProject& project, const Asset& scene,
                           bool fromHostStream) {
    p.loader.attach(project, scene);
    // Set when the scene now on screen is itself the early one and its load goes on.
    // chooseHandover later reads this to plan the handing over of textures and acceleration
    // structures.
    p.earlyStage = p.loader.attached && p.loader.earlyKind;
    if (!p.loader.attached && !fromHostStream) removeEarlyCacheInBackground(project.scenePath.parent_path());
}

void announceProgressiveArrival(SessionInputs& in, const StudioProject& project) {
    // Reading the arrival also clears it, so a second call logs nothing.
    const int arrival = std::exchange(in.progressiveArrival, 0);
    if (arrival == 0) return;
    log_stream::Line(arrival == 2 ? "PROGRESSIVE EARLY" : "PROGRESSIVE FINAL").text("scene", project.scenePath.string()).write();
}

void releaseUnadoptedRenderer(SessionInputs& in) {
    // A renderer that belongs to a progressive arrival is kept for adoption, except in a recovery.
    // announceProgressiveArrival zeroes the flag tested here, so the order of the two calls
    // changes the result.
    if (!in.prebuiltRenderer || (in.progressiveArrival && !in.recovery)) return;
    std::unique_ptr<Renderer> unused(in.prebuiltRenderer.release());
    releaseRendererInBackground("unused final renderer", unused);
}

// Holds the poll back while the user navigates, but not for good. With navigation from 0 s on,
// polls are deferred until 3 s, when one goes through and the window starts again, so the next
// comes at about 6 s. A pause in navigation resets the window at once.
bool deferProgressivePoll(std::optional<Clock::time_point>& start, bool navigating, Clock::time_point now) {
    if (!navigating) {
        start.reset();
        return false;
    }
    if (!start) start = now;
    if (now - *start < kNavigationDeferLimit) return true;
    start = now;
    return false;
}

// Returns true when the scene was refined or a switch was made, and false when there is more to
// wait for. The order matters: a result collected early in a step can be used further down in the
// same one.
bool runProgressiveStep(ProgressiveSession& p, ProgressiveContext& c) {
    if (!p.engaged()) return false;
    // 1-2. The poll (not during a high-quality render), deferred while the user navigates.
    const bool polling = !c.highQuality && p.loader.attached;
    const bool navigating = polling && navDeferBackgroundEnabled() && c.renderer->navigatedWithin(kNavigationMs);
    // The deferral is evaluated before `polling`, so a step that does not poll also resets the
    // window.
    if (!deferProgressivePoll(p.navDeferStart, navigating, p.loader.now()) && polling) pollLoader(p, c);
    // 3.
    if (p.droppedReleased && p.droppedReleased->load()) {
        log_stream::writeLine("PROGRESSIVE dropped early switch released");
        p.droppedReleased.reset();
    }
    // 4. The new scene's asset.
    if (!p.droppedReleased && ready(p.finalAssetFuture)) {
        try {
            p.finalAsset = p.finalAssetFuture.get();
        } catch (const std::exception& e) {
            p.finalAsset.reset();
            reportProgressiveFailure(p, c, p.earlyTarget, e.what());
        }
        if (p.finalAsset && p.finalProject) chooseHandover(p, c);
    }
    // 5-6.
    if (p.build) collectBuild(p, c.framesDrawn);
    // This looks at the running renderer's denoisers. The built renderer has its own wait below,
    // with a shorter limit.
    const bool waits = c.renderer->denoiserStartupPending() && Clock::now() - p.finalStart < kDenoiserWaitLimit;
    // 7. Switch with the built renderer, its denoisers started once the current renderer's are done.
    if (p.build && p.build->renderer && !c.highQuality) {
        const bool denoiser = c.shell.viewportDenoiserOn();
        if (!p.build->denoisersStarted && denoiser && !c.renderer->denoiserStartupPending()) {
            startRendererDenoisers(*p.build->renderer);
            p.build->denoisersStarted = true;
        }
        // Ready means one of three things: the denoiser is off, the built renderer's denoisers
        // have started up, or 20 seconds have passed since the build was collected. The last case
        // keeps a start-up that hangs from blocking the switch forever.
        const bool denoisersReady = !denoiser ||
                                    (p.build->denoisersStarted && !p.build->renderer->denoiserStartupPending()) ||
                                    Clock::now() - p.build->ready >= kBuiltDenoiserWait;
        if (waits) {
            logWaitOnce(p, "FL SWITCH waits for the denoiser start-up");
            return false;
        }
        if (!denoisersReady) return false;
        const std::optional<StudioProject> live = c.shell.captureProject();
        // Refers into `live` when the shell gave a project, so `live` has to outlive the
        // comparison.
        const std::vector<SectionPlane>& clippers = live ? live->clippers : c.project.clippers;
        if (clippers != p.build->clippers) {
            log_stream::writeLine("FL2 clippers changed during the build: the final renderer is built again at the switch");
            releaseRendererInBackground("final renderer (clippers changed)", p.build->renderer);
            // The asset is still good, only the renderer was built for other clippers. With the
            // build gone, the same step goes on below as if none had been made.
            p.finalAsset = std::move(p.build->asset);
            p.build.reset();
        } else {
            FinalBuild build = std::move(*p.build);
            p.build.reset();
            log_stream::Line("FL2 PREVIEW during build")
                .field("frames", c.framesDrawn - build.framesAtStart)
                .field("seconds", oneDecimal(msSince(build.start) / 1000.0))
                .write();
            prepareBuiltViewportFeatures(*build.renderer, c.shell);
            switchToFinalScene(p, c, std::move(build.asset), std::move(build.renderer));
            return true;
        }
    }
    // Below this line the asset is read, its project is known and no build is running. The
    // remaining ways rely on all three.
    if (p.build || !p.finalAsset || !p.finalProject) return false;
    // 8. Refine in place once its preparation is done.
    if (p.refinePlanned) {
        if (c.highQuality) return false;
        const bool prepared = !p.mipChainsTask.valid() || ready(p.mipChainsTask);
        const gpu::ShaderWarmupStats warm = gpu::shaderWarmupStats();
        // Failed pipelines count as done: with 40 queued, 38 finished and 2 failed, the wait ends.
        // Otherwise one failure would hold the refinement until the time limit.
        const bool pipelinesReady = warm.finished + warm.failed >= warm.queued;
        // The 30 seconds excuse only unfinished pipelines. The texture preparation has no such
        // limit and must be done.
        const bool go = prepared && (pipelinesReady || Clock::now() - p.refineTime >= kRefinePipelineWait);
        if (waits) {
            logWaitOnce(p, "FL SWITCH waits for the denoiser start-up");
            return false;
        }
        if (!go) {
            logWaitOnce(p, "PROGRESSIVE REFINE IN PLACE waits for the pipelines");
            return false;
        }
        // Cleared before the attempt, so a refinement that does not succeed falls through to the
        // steps below and is not tried here again on the next call.
        p.refinePlanned = false;
        if (progressiveRefineInPlace(p, c, p.finalAsset)) return true;
    }
    // 9. An early scene that could not be built beside the preview is skipped.
    if (p.earlyTarget) {
        releaseObjectInBackground("skipped early scene", p.finalAsset);
        // Memory was the obstacle, so the user gets the figures in GB: a need of 7672 MB reads as
        // 7.5. Other causes go only to the failure report.
        if (p.backgroundRefused) {
            const long long need = p.needMb, budget = p.budgetMb, used = p.usedMb;
            reportProgressiveFailure(p, c, true,
                                     "not built in the background: GPU memory need_mb=" + std::to_string(need) +
                                         " budget_mb=" + std::to_string(budget) + " used_mb=" + std::to_string(used));
            c.shell.setStatusMessage("Skipped the intermediate scene: building it next to the preview needs about " +
                                     oneDecimal(need / 1024.0) + " GB of video memory and the system allows Halcyte " +
                                     oneDecimal(budget / 1024.0) + " GB right now (the preview uses " +
                                     oneDecimal(used / 1024.0) +
                                     " GB). The preview stays live and the complete scene opens when it is ready. "
                                     "Closing other GPU programs makes room.");
        } else {
            reportProgressiveFailure(p, c, true,
                                     "not built in the background (GPU memory, HALCYTE_FL2_BACKGROUND or a failed build)");
        }
        return false;
    }
    // 10. Switch without a built renderer.
    if (c.highQuality) return false;
    if (waits) {
        logWaitOnce(p, "FL SWITCH waits for the denoiser start-up");
        return false;
    }
    // With the setting below 1 the in-place attempt is not made at all. From 1 on it is tried
    // first, and the switch with no prebuilt renderer follows only if it reports false.
    if (readFeatureSwitches().inplaceRefine < 1 || !progressiveRefineInPlace(p, c, p.finalAsset))
        switchToFinalScene(p, c, std::move(p.finalAsset), nullptr);
    return true;
}
