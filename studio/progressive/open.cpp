/*
 * Opens the next scene beside the running one and builds its renderer. startProgressiveSceneLoad
 * lays the loaded project over the live state on the calling thread, then reads the asset on an
 * async task; the pending work waits in the session as finalProject, earlyTarget and
 * finalAssetFuture. A standard exception there ends in reportProgressiveFailure, which drops the
 * pending project and may start a deferred complete scene instead. buildRendererInBackground
 * passes its hand-offs through build slots that a guard clears.
 */
#include "studio/progressive/open.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/context.h"
#include "scene/asset.h"
#include "storage/camera_merge.h"
#include "storage/project_file.h"
#include "studio/session/renderer_build.h"
#include "studio/session/diagnostics.h"
#include "studio/session/inputs.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"

namespace {

constexpr const char* kDot = "  \u00b7  ";
constexpr int kEarlyCacheAttempts = 240;
constexpr auto kEarlyCacheRetry = std::chrono::milliseconds(500);

void clearBuildContext() {
    setBuildContextSlot(nullptr);
    setBuildHandoff(nullptr, false);
    setBuildCancelToken(nullptr);
}

// The text before the message's first blank line, or all of it.
std::string firstParagraph(const std::string& message) {
    const std::size_t blank = message.find("\n\n");
    return blank == std::string::npos ? message : message.substr(0, blank);
}

}  // namespace

void startProgressiveSceneLoad(ProgressiveSession& p, ProgressiveContext& c, const std::filesystem::path& projectPath,
                               bool early) {
    try {
        // 1-2. The helper's project gives the scene and the host exposure; the rest is the live state.
        const StudioProject loaded = storage::loadStudioProject(projectPath);
        // An empty failedProgressiveScene means nothing failed before. A scene that did is refused
        // with its stored text before any pending state changes.
        if (!c.in.failedProgressiveScene.empty() && loaded.scenePath == c.in.failedProgressiveScene)
            throw std::runtime_error(c.in.failedProgressiveText);
        // Edits made in the studio survive the switch: the base is the live project, and the
        // loaded one supplies just the scene path, the host exposure and its host cameras.
        StudioProject next = c.shell.captureProject().value_or(c.project);
        next.camera = session_state::liveCamera();
        next.scenePath = loaded.scenePath;
        next.hostExposure = loaded.hostExposure;
        // 3. A preview's overrides were made on plain colours.
        if (!p.earlyStage) next.materials.clear();
        // 4. Host cameras of the new project.
        p.keptHostCameras.clear();
        // One camera with a source is enough to keep the whole loaded list, hence the break after
        // a single merge. With none, keptHostCameras stays empty and switchToFinalScene has
        // nothing to merge.
        for (const CameraBookmark& camera : loaded.cameras) {
            if (camera.source.empty()) continue;
            p.keptHostCameras = loaded.cameras;
            storage::mergeCameraBookmarks(next.cameras, p.keptHostCameras, 0);
            break;
        }
        // 5-6.
        p.finalProject = std::move(next);
        p.earlyTarget = early;
        p.finalStart = std::chrono::steady_clock::now();
        // The task gets its own copy of the path, since finalProject may be reset while it runs.
        // An exception from Asset is stored in the future and comes out at get(), not in the catch
        // below.
        const std::filesystem::path scene = p.finalProject->scenePath;
        p.finalAssetFuture = std::async(std::launch::async, [scene] { return std::make_unique<Asset>(scene); });
        // 7-8.
        const std::string dot = kDot;
        c.shell.setStatusActivity(early ? "Preview" + dot + "opening the scene with its materials and textures"
                                  : p.earlyStage ? "Finishing the scene" + dot + "opening the complete scene"
                                                 : "Preview" + dot + "opening the final scene",
                                  -1.0f);
        if (early) log_stream::Line("PROGRESSIVE EARLY SWITCH started").text("scene", scene.string()).write();
    } catch (const std::exception& e) {
        reportProgressiveFailure(p, c, early, e.what());
    }
}

void reportProgressiveFailure(ProgressiveSession& p, ProgressiveContext& c, bool early, const std::string& message) {
    // 1-2.
    c.shell.setStatusActivity("", -1.0f);
    p.finalProject.reset();
    p.earlyTarget = false;
    if (early) {
        // 3. Only logged; a complete scene reported meanwhile opens now.
        log_stream::writeLine("PROGRESSIVE EARLY failed: " + log_stream::escapeValue(message));
        // Emptied before the nested call. That call passes early = false, so its own failure takes
        // the branch below and this goes one level deep at most.
        if (p.deferredFinal) {
            const std::filesystem::path deferred = std::move(*p.deferredFinal);
            p.deferredFinal.reset();
            startProgressiveSceneLoad(p, c, deferred, false);
        }
        return;
    }
    // 4.
    log_stream::writeLine("PROGRESSIVE SWITCH failed: " + log_stream::escapeValue(message));
    std::string text = p.earlyStage
                           ? "The complete scene could not be opened; the scene stays open without its last details."
                           : "The prepared scene could not be opened; the preview stays open.";
    // Just this kind of failure shows its reason to the user: "It needs more memory", a blank line
    // and further details add the first sentence alone.
    if (message.find("needs more memory") != std::string::npos) text += " " + firstParagraph(message);
    c.shell.setStatusMessage(text);
}

std::unique_ptr<Renderer> buildRendererInBackground(const BackgroundBuildInputs& in) {
    // Declared first so it is destroyed last: when a cancel check throws, the renderer goes while
    // the slots are still set, and then they are cleared.
    struct ContextGuard {
        ~ContextGuard() { clearBuildContext(); }
    } guard;
    if (in.beforeBuild) in.beforeBuild();
    // 1.
    setBuildContextSlot(in.textureHandoff);
    setBuildHandoff(in.donor, in.donorHandoff);
    setBuildCancelToken(in.cancel);
    // 2-3.
    auto renderer = std::make_unique<Renderer>(0, *in.asset, in.kernelPath, in.width, in.height);
    throwIfBuildCancelled();
    // 4.
    enableSceneEmitters(*renderer, *in.asset);
    // 5.
    if (in.fog) {
        renderer->ensureAtmosphereKernels(false);
        log_stream::writeLine("SHADER WARMUP fog kernels queued at load");
    }
    // 6-7.
    throwIfBuildCancelled();
    if (!in.offline) applyLiveBaselineTimed(*renderer, *in.asset, "background");
    return renderer;
}

void removeEarlyCacheInBackground(const std::filesystem::path& sceneFolder) {
    const std::filesystem::path cache = sceneFolder / "early" / "materials.k4bc";
    std::error_code ec;
    if (!std::filesystem::exists(cache, ec)) return;
    std::thread([cache] {
        // 240 tries half a second apart keep at it for about two minutes, then the thread ends
        // without a log line. A file freed after the second try gives attempts=3.
        for (int attempt = 1; attempt <= kEarlyCacheAttempts; ++attempt) {
            std::error_code error;
            std::filesystem::remove(cache, error);
            if (!error || !std::filesystem::exists(cache, error)) {
                log_stream::Line("PROGRESSIVE EARLY cache removed").field("attempts", attempt).write();
                return;
            }
            std::this_thread::sleep_for(kEarlyCacheRetry);
        }
    }).detach();
}
