#include "batch/batch_preparation.h"

#include <malloc.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "app/records/material_override.h"
#include "app/records/render_choices.h"
#include "app/records/sample_parity.h"
#include "batch/batch_state.h"
#include "batch/element_scene.h"
#include "batch/host_frame_file.h"
#include "batch/live_snapshot_replay.h"
#include "batch/transform_helpers.h"
#include "batch/progress_reports.h"
#include "batch/project_objects.h"
#include "batch/transform_overrides.h"
#include "batch/project_materials.h"
#include "denoise/nrd_hooks.h"
#include "denoise/upscale_plan.h"
#include "gpu/adapter_memory.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "scene/default_camera.h"
#include "storage/prepare_version.h"

namespace batch {

namespace {

void logPrepareVersion(const std::filesystem::path& sceneFolder) {
    const PrepareVersion version = PrepareVersion::read(sceneFolder);
    std::string stages;
    for (const std::string& s : version.staleStages) stages += (stages.empty() ? "" : ",") + s;
    log_stream::Line("PREPARE VERSION")
        .raw(version.staleStages.empty() ? " current" : " stale")
        .field("stamped", version.stamped ? 1 : 0)
        .field("stages", stages.empty() ? std::string("-") : stages)
        .write();
}

// Sample parity of a still: decided by the options alone, and said on the render's first
// line, in plain words when fewer samples are traced than asked.
void applySampleParity(BatchRun& run) {
    const BatchOptions& o = run.options;
    const SampleParitySettings& parity = sampleParitySettings();
    const bool parityApplies = !run.sequence && parity.enabled && !(o.outputOptions.noiseThreshold > 0) && !o.nrd &&
                               o.cameraMotion.empty() && !o.wavefront && o.frames.empty() &&
                               o.motionReferenceSamples == 0 && o.sampleSequenceStart == 0 && o.performance == 0 &&
                               !o.verifyPost && !o.verifyInstanceTransforms;
    if (!parityApplies) return;
    const std::uint32_t traced = paritySampleCount(run.samples, false, parity);
    log_stream::Line("SAMPLE PARITY")
        .field("requested", run.samples)
        .field("traced", traced)
        .field("curve", log_stream::formatDefault(parity.scale) + "," + log_stream::formatDefault(parity.exponent))
        .raw(sampleParityNote(run.samples, traced))
        .write();
    if (parity.deepNee >= 0) setParityDeepNeeLevel(parity.deepNee);
    run.samples = traced;
}

// Emitter sampling: as the options ask, or by default for scenes with shadow glass or
// emissive materials (a failure there leaves the frame without it).
void setUpEmitterSampling(Renderer& renderer, const Asset& asset, const BatchOptions& o) {
    if (o.emitterNee) {
        renderer.enableEmitterSampling(asset, !o.emitterDiagnostics.empty(), o.transparentShadows, o.shadowCull,
                                       o.shadowFaceCull);
        return;
    }
    if (!asset.hasShadowGlass() && !asset.hasEmissiveMaterials()) return;
    try {
        renderer.enableEmitterSampling(asset, false, true, true, false);
    } catch (const std::exception& e) {
        log_stream::writeLine("GLASS SHADOWS off: " + log_stream::escapeValue(e.what()));
    }
}

// A material override of the project or of one of its scene states that carries more than
// the tint, roughness and normal strength.
bool projectOverridesCarryOptionalParts(const StudioProject& project) {
    const auto carries = [](const std::vector<MaterialOverride>& list) {
        return std::any_of(list.begin(), list.end(), carriesOptionalPart);
    };
    return carries(project.materials) ||
           std::any_of(project.sceneStates.begin(), project.sceneStates.end(),
                       [&](const SceneState& state) { return carries(state.materials); });
}

}  // namespace

void prepareSceneAndRenderer(BatchRun& run) {
    BatchOptions& o = run.options;
    StudioProject& project = run.project;
    // 21 (first, before the scene loads). Sample parity.
    applySampleParity(run);
    // 1. The scene; the capacity check and the texture budgets measure the adapter the
    //    renderer will use.
    run.loadClock = std::chrono::steady_clock::now();
    gpu::provideAdapterMemoryToSceneLoads();
    auto asset = std::make_unique<Asset>(project.scenePath);
    // 2. Prepared-folder version and the default camera.
    logPrepareVersion(project.scenePath.parent_path());
    run.framing = sceneFramingBounds(*asset);
    const std::string framing = frameDefaultCamera(
        project, run.framing, static_cast<float>(run.outputWidth) / static_cast<float>(std::max(run.outputHeight, 1u)));
    if (!framing.empty()) log_stream::writeLine(framing);
    // 3. Hidden objects (a sequence's view states hide their own), transform overrides that
    //    move too many instances to stay dynamic (not for a sequence), and clipper bits.
    const bool viewStates = run.sequence && run.sequence->is_object() && run.sequence->contains("viewStates");
    const bool hides = !project.hiddenObjects.empty() && !viewStates;
    if (hides || viewStates || !project.transforms.objects.empty()) run.owners = loadProjectOwners(project, *asset);
    if (hides) hideProjectObjects(project, *run.owners, *asset);
    if (!run.sequence && run.owners) bakeTransformOverrides(project, *run.owners, *asset);
    markProjectClippers(project, *asset);
    // 4. The project's studio-made materials as layers of the scene.
    //    Material assignments reach objects through the owners (loaded there when not yet).
    const ProjectMaterials projectMaterials =
        prepareProjectMaterials(project, *asset, run.owners ? &*run.owners : nullptr);
    // 5. The renderer, with the kernel folder beside the program (no window in a batch run).
    const std::filesystem::path kernels = run.programPath.parent_path() / "kernels" / "ray.dxil";
    run.renderer = std::make_unique<Renderer>(0, *asset, kernels, static_cast<int>(run.width),
                                              static_cast<int>(run.height));
    Renderer& renderer = *run.renderer;
    renderer.setClipperList(std::vector<Clipper>(project.clippers.begin(), project.clippers.end()), true);
    if (project.sectionPlane.present) renderer.setSectionPlane(project.sectionPlane);
    const auto progressive = switches::text("HALCYTE_PROGRESSIVE_FINAL_TEXTURES");
    renderer.setProgressiveFinalTextures(progressive && !progressive->empty() && (*progressive)[0] == '1');
    if (run.fullFrameRegion.on) renderer.setRenderRegion(run.fullFrameRegion, true);
    // The light cache as the environment sets it, on for this job only with --light-cache.
    LightCacheSettings lightCache = LightCacheSettings::fromEnvironment();
    lightCache.enabled = lightCache.finals = o.lightCache;
    renderer.setLightCacheSettings(lightCache);
    // 6. Emitter sampling.
    setUpEmitterSampling(renderer, *asset, o);
    // 7. Instance transforms from the file.
    if (!run.transforms.empty()) renderer.applyInstanceTransforms(run.transforms);
    // 8. The live snapshot, read and checked before anything is traced.
    if (!o.liveSnapshot.empty()) run.liveSnapshot = readLiveSnapshotFile(o.liveSnapshot);
    // 9, 10. Live edits (a sequence's view states hide and show objects between frames),
    //    material overrides with optional parts (metalness, opacity and UV placement change the
    //    scene's faces), and object moves beyond the ordinary dynamic set, need the scene's
    //    live baseline (its updatable static structure), taken while the scene is still loaded.
    if (o.hostFramesGiven || run.liveSnapshot || viewStates || (run.sequence && sequenceUsesLiveEdits(*run.sequence)) ||
        projectOverridesCarryOptionalParts(project) || (run.owners && movedInstanceCount(project, *run.owners) >= 4097))
        renderer.prepareLiveBaseline(*asset);
    // 11. Elements that name instances read the scene's owners and audit once for the job;
    //    then the scene itself is not needed past this point.
    if (needsElementScene(o.elements, o.outputOptions, run.sequence ? &*run.sequence : nullptr))
        jobElementScene() = buildElementScene(project, *asset);
    asset.reset();
    // 12. Viewer-material layers, clay and material overrides, then light overrides and viewer lights.
    applyProjectMaterials(renderer, project, projectMaterials);
    if (!project.lightOverrides.empty()) renderer.applyLightOverrides(project.lightOverrides, false);
    if (!project.userLights.empty()) renderer.setViewerLights(project.userLights, false);
    appliedLightOverrides() = project.lightOverrides;
    appliedViewerLights() = project.userLights;
    if (o.hostFramesGiven) applyHostFrameFile(renderer, std::filesystem::absolute(o.hostFrames), &project.materials);
    // 13. GPU timings for the profile table.
    if (o.profile.size()) renderer.enableProfiling();
    // 15. Performance mode.
    renderer.setReducedSizeMode(static_cast<std::uint32_t>(std::clamp(o.performance, 0, 2)));
    renderer.setFsrUpscaler(o.fsr);
    // 16. The real-time denoiser.
    if (o.nrd) {
        installNrdDenoiser();
        renderer.enableNrd(o.nrdRaw, o.denoiserFrameMs, o.temporalResolve);
    }
    // 17. The denoiser's guide images.
    if (o.oidn) renderer.enableOidnAux(true);
    // 18. The still's upscale plan (a sequence plans its own with its file's factor and elements).
    if (!run.sequence) {
        upscaleWithElementsAllowed(o, o.elements);
        run.upscale = planRunUpscale(run, o);
    }
    // 19. The experimental wavefront kernels.
    if (o.wavefront) {
        renderer.enableWavefront();
        log_stream::writeLine("EXPERIMENTAL wavefront enabled; reference renderer remains the viewer default.");
    }
    // 20. A final frame from here on, with final-quality post-processing.
    renderer.resetAccumulation(false);
    renderer.setFinalRender(true);
    if (o.performance > 0) renderer.restartAtReducedSize();
    // 22. Adaptive sampling.
    if (!run.sequence && !(run.upscale.factor > 0)) setUpAdaptiveSampling(renderer, o.outputOptions);
    // 23. The sample sequence diagnostic traces one chosen sample of one static frame.
    if (o.sampleSequenceStart != 0) {
        if (run.samples != 1 || !o.cameraMotion.empty() || o.nrd || o.wavefront || o.verifyPost ||
            o.verifyInstanceTransforms)
            throw std::runtime_error("Sample sequence diagnostic requires one static ordinary frame");
        renderer.setSampleSequenceStart(o.sampleSequenceStart);
    }
    // The build's transients are done with: what they leave kept goes back to the host.
    releaseSetUpMemory(renderer);
}

void releaseSetUpMemory(Renderer& renderer) {
    renderer.device()->releaseKeptFreedMemory();
    malloc_trim(0);
}

UpscaleRun planRunUpscale(BatchRun& run, const BatchOptions& options) {
    Renderer& renderer = *run.renderer;
    const UpscaleRun plan = planUpscale(renderer, options, projectionMode(run.project.lighting) != 0);
    if (!(plan.factor > 0)) return plan;
    // The reconstruction reads the guide images; DLSS Ray Reconstruction runs inside the
    // renderer's own frames, through its backends.
    renderer.enableOidnAux(true);
    if (plan.method == 5 && !run.viewportBackends) run.viewportBackends = std::make_unique<ViewportBackends>(renderer);
    return plan;
}

}  // namespace batch
