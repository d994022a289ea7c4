/*
 * Ends the session by filling the slots in SessionInputs and setting c.result for the next one.
 * progressiveRefineInPlace first checks, without consuming the asset, whether the running renderer
 * may take the new scene; once it agrees, it calls switchToFinalScene itself and then refines. The
 * next session therefore has its project and asset even if the refine fails, while the renderer is
 * handed over after it succeeds. What is needed from finalProject or earlyTarget must be read
 * before the switch clears them.
 */
#include "studio/progressive/switch.h"

#include <chrono>
#include <sys/stat.h>

#include "app/process/log_stream.h"
#include "gpu/device_lost.h"
#include "live/clipper_masks.h"
#include "platform/sgpu/device.h"
#include "platform/wl/window.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "storage/camera_merge.h"
#include "studio/direct/session.h"
#include "studio/session/renderer_build.h"
#include "studio/session/diagnostics.h"
#include "studio/session/inputs.h"
#include "studio/session/shell.h"
#include "studio/viewport/switch_fade.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The viewport keeps showing the current picture until the next renderer shows the scene.
void keepFrame(ProgressiveSession& p, ProgressiveContext& c, bool early, bool prebuilt) {
    try {
        Renderer& renderer = *c.renderer;
        // Read here while the renderer still presents: a refine releases the presentation later
        // on.
        std::vector<std::uint8_t> pixels = renderer.readPresentedPixels();
        const auto width = static_cast<std::uint32_t>(renderer.width());
        const auto height = static_cast<std::uint32_t>(renderer.height());
        switch_fade::keepPicture(std::move(pixels), width, height, c.shell.viewport());
        if (c.shell.viewport())
            wl::redrawWindow(c.shell.viewport(), nullptr, wl::RDW_INVALIDATE | wl::RDW_UPDATENOW);
        switch_fade::syncKeptFrame();
        p.frameKept = true;
        c.shell.setStatusActivity(early      ? "Showing the materials and textures"
                                  : prebuilt ? "Showing the final materials and textures"
                                             : "Loading the final materials and textures",
                                  -1.0f);
        log_stream::writeLine("FL KEEP SHELL frame=" + std::to_string(width) + "x" + std::to_string(height));
    } catch (const std::exception& e) {
        // A lost picture does not stop the hand-over; it goes on without a kept frame.
        switch_fade::releaseKeptFrame();
        p.frameKept = false;
        log_stream::writeLine(std::string("FL KEEP SHELL failed: ") + e.what());
    }
}

bool fileExistsOrThrow(const std::filesystem::path& path) { return std::filesystem::exists(path); }

}  // namespace

void switchToFinalScene(ProgressiveSession& p, ProgressiveContext& c, std::unique_ptr<Asset> asset,
                        std::unique_ptr<Renderer> prebuilt) {
    const bool hasPrebuilt = static_cast<bool>(prebuilt);
    // 1-2.
    c.in.prefetchedScene = std::move(asset);
    c.in.prebuiltRenderer.reset(prebuilt.release());
    const std::optional<StudioProject> live = c.shell.captureProject();
    c.in.lastSessionProject = live.value_or(c.project);
    StudioProject& next = *p.finalProject;
    // 3. The studio's camera cards go with the switch; the host's cameras are merged in.
    if (isHostCameraSyncEnabled()) {
        // The pending project was captured when the load began. Taking the cards again keeps those
        // changed since, but drops the host cameras merged then, so they are merged a second time.
        next.cameras = live ? live->cameras : c.project.cameras;
        if (!p.keptHostCameras.empty()) {
            try {
                storage::mergeCameraBookmarks(next.cameras, p.keptHostCameras, 0);
            } catch (const std::exception& e) {
                log_stream::Line("CAMERA CARDS AT SWITCH not merged:").raw(" " + log_stream::escapeValue(e.what())).write();
            }
        }
        log_stream::Line("CAMERA CARDS AT SWITCH").field("count", next.cameras.size()).field("live_host", 0).write();
    }
    // 4.
    log_stream::Line line("PROGRESSIVE SWITCH");
    line.text("scene", next.scenePath.string())
        .field("asset_ms", log_stream::formatDefault(std::chrono::duration<double, std::milli>(Clock::now() - p.finalStart).count()))
        .field("prebuilt", hasPrebuilt ? 1 : 0);
    if (p.earlyTarget) line.raw(" target=early");
    line.write();
    // 5-6.
    c.result = std::move(next);
    p.finalProject.reset();
    const bool early = p.earlyTarget;
    // 2 marks the early scene, 1 the complete one. The local copy outlives the reset of
    // earlyTarget because keepFrame picks its status text from it.
    c.in.progressiveArrival = early ? 2 : 1;
    p.earlyTarget = false;
    switch_fade::fade() = SwitchFade();
    // Cleared before keepFrame, which sets its own status text; the other way round that text
    // would vanish at once.
    c.shell.setStatusActivity("", -1.0f);
    // 7.
    if (switch_fade::keepShellEnabled() && c.renderer) {
        c.in.sceneSwitch = true;
        keepFrame(p, c, early, hasPrebuilt);
    }
}

bool progressiveRefineInPlace(ProgressiveSession& p, ProgressiveContext& c, std::unique_ptr<Asset>& asset) {
    // 1-2.
    if (!asset || !p.finalProject || c.highQuality || !switch_fade::keepShellEnabled() || !c.renderer) return false;
    // Compared by file identity and not by path, so two folders holding links to one scene file
    // pass.
    if (!sameFile(c.project.scenePath, p.finalProject->scenePath)) {
        log_stream::writeLine("PROGRESSIVE REFINE IN PLACE refused: another scene.pgr");
        return false;
    }
    // 3.
    const bool early = p.earlyTarget;
    bool sideSame = false;
    try {
        // Shared side files are considered just when the open scene is the early one; a file
        // system error counts as not shared.
        sideSame = p.earlyStage && sameSceneSideFiles(c.project.scenePath.parent_path(), p.finalProject->scenePath.parent_path());
    } catch (const std::exception&) {
        sideSame = false;
    }
    // 4. What the session prepared for the refine.
    try {
        // get() waits for the task and rethrows its error. The error is dropped because the asset
        // then keeps the mip chains it has, as it does when no task was started.
        if (p.mipChainsTask.valid()) asset->mipChains = p.mipChainsTask.get();
    } catch (const std::exception&) {
    }
    try {
        if (p.layerFacesTask.valid()) asset->layerFaces = p.layerFacesTask.get();
    } catch (const std::exception&) {
    }
    // 5-7.
    if (!p.finalProject->clippers.empty()) assignClipperMasks(p.finalProject->clippers, asset->instances);
    applyDirectViewerSettings();
    // Worked out now because switchToFinalScene moves finalProject away.
    const bool fog = p.finalProject->lighting.fogActive() || p.finalProject->lighting.aerialPerspectiveActive();
    const Clock::time_point t0 = Clock::now();
    const std::uint64_t vramBefore = selectedAdapterInfo().usageMb;
    // 8.
    switchToFinalScene(p, c, std::move(asset), nullptr);
    // 9.
    Renderer& renderer = *c.renderer;
    try {
        const Asset& scene = *c.in.prefetchedScene;
        renderer.refineInPlace(scene, switch_fade::textureHandoffEnabled(), sideSame);
        const Clock::time_point e0 = Clock::now();
        enableSceneEmitters(renderer, scene);
        log_stream::Line("PROGRESSIVE REFINE").field("emitters_ms", static_cast<long long>(msSince(e0))).write();
        if (fog) renderer.ensureAtmosphereKernels(false);
        if (!c.in.offline) applyLiveBaselineTimed(renderer, scene, "refine");
        renderer.releasePresentation();
        // Reached once the refine steps have succeeded; until then the slot holds null. The
        // renderer reference stays valid, as the owner changes but not the object.
        c.in.prebuiltRenderer.reset(c.renderer.release());
        log_stream::Line refined("PROGRESSIVE REFINE IN PLACE");
        refined.field("ms", static_cast<long long>(msSince(t0)))
            .field("vram_before_mb", vramBefore)
            .field("vram_after_mb", selectedAdapterInfo().usageMb);
        if (early) refined.raw(" target=early");
        refined.write();
    } catch (const gpu::DeviceLost& e) {
        log_stream::writeLine(std::string("PROGRESSIVE REFINE IN PLACE failed: ") + e.what() + " (the next session builds the scene)");
        throw;
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("PROGRESSIVE REFINE IN PLACE failed: ") + e.what() + " (the next session builds the scene)");
        // With a working device the failure ends here and true is returned: the result is set and
        // the next session builds from the asset. A removed device, shown by a negative reason,
        // goes up to the caller.
        if (renderer.device() && renderer.device()->getDeviceRemovedReason() < 0) throw;
    }
    return true;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_size == sb.st_size;
}

bool sameSceneSideFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
    for (const char* name : {"materials.bin", "normals.bin", "normals-oct16.bin"}) {
        const bool inA = fileExistsOrThrow(a / name), inB = fileExistsOrThrow(b / name);
        // A file missing from both folders is fine, one missing from a single folder is not:
        // normals.bin in a alone gives false.
        if (inA != inB || (inA && !sameFile(a / name, b / name))) return false;
    }
    // Two folders with none of the three files pass the loop, so materials.bin must be there for a
    // match.
    return fileExistsOrThrow(a / "materials.bin");
}
