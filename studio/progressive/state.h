#pragma once
// The session's share of a progressive load: the loader of the open preview (or early
// scene), the project being opened when the loader reports the early or the final scene,
// its asset being read, the renderer being built for it beside the live preview, and the
// hand-over flags the next session reads. Owned by one session, touched by the UI thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/records/studio_project.h"
#include "scene/progressive_loader.h"

class Asset;
class FadeSource;
class Renderer;
class StudioShell;
struct SessionInputs;
struct PrecomputedMipChains;
struct LiveLayerFaces;

// A renderer built in the background for the next scene, next to the live preview.
struct FinalBuild {
    std::unique_ptr<Asset> asset;  // kept alive while the build reads it
    std::vector<SectionPlane> clippers;
    std::future<std::unique_ptr<Renderer>> future;
    std::unique_ptr<Renderer> renderer;  // once built
    std::shared_ptr<std::atomic<std::uint8_t>> cancel;
    std::chrono::steady_clock::time_point start, ready;
    std::uint64_t framesAtStart = 0;
    bool denoisersStarted = false;  // the built renderer's denoiser start-up runs
};

struct ProgressiveSession {
    ProgressiveSession() = default;
    ProgressiveSession(const ProgressiveSession&) = delete;
    ProgressiveSession& operator=(const ProgressiveSession&) = delete;
    // Reads and builds still running are released in the background, never waited for here.
    ~ProgressiveSession();

    progressive::Loader loader;
    bool earlyStage = false;  // the open scene is the early scene
    // Runs on a background build's thread before it starts (the session's test hook).
    std::function<void()> beforeBuild;

    // The project being opened (the pending project) and its asset.
    std::optional<StudioProject> finalProject;
    bool earlyTarget = false;
    std::chrono::steady_clock::time_point finalStart{};
    std::future<std::unique_ptr<Asset>> finalAssetFuture;
    std::unique_ptr<Asset> finalAsset;
    std::vector<CameraBookmark> keptHostCameras;
    // A complete scene reported while the early scene was being opened.
    std::optional<std::filesystem::path> deferredFinal;
    // A dropped early switch being released in the background.
    std::shared_ptr<std::atomic<bool>> droppedReleased;

    std::optional<FinalBuild> build;
    bool refinePlanned = false;
    std::chrono::steady_clock::time_point refineTime{};
    std::future<std::shared_ptr<PrecomputedMipChains>> mipChainsTask;
    std::future<std::shared_ptr<LiveLayerFaces>> layerFacesTask;
    bool backgroundRefused = false;
    long long needMb = 0, budgetMb = 0, usedMb = 0;
    bool waitLogged = false;
    // When the poll began to wait for the user's navigation (none: not waiting).
    std::optional<std::chrono::steady_clock::time_point> navDeferStart;

    // Set when the hand-over took the kept frame itself.
    bool frameKept = false;

    // Anything of a progressive load is under way.
    bool engaged() const {
        return loader.attached || finalProject || finalAssetFuture.valid() || finalAsset || build || droppedReleased;
    }
};

// What one step reads and changes of the session.
struct ProgressiveContext {
    SessionInputs& in;
    StudioShell& shell;
    std::unique_ptr<Renderer>& renderer;
    const StudioProject& project;  // the open scene's project
    std::optional<StudioProject>& result;
    std::filesystem::path kernelPath;
    FadeSource* fadeSource = nullptr;
    bool loaded = false;
    std::uint64_t framesDrawn = 0;
    bool highQuality = false;
};
