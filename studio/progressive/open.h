#pragma once
// Opening the scene a progressive load reported (early or final) beside the live preview:
// the project and asset read in the background, the next renderer built in the background,
// the report of a failed step, and the removal of an early scene's texture cache.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "studio/progressive/state.h"

struct BlasDonor;
namespace texture_streaming {
class Streamer;
}

// Begins opening a reported project (never throws; failures are reported).
void startProgressiveSceneLoad(ProgressiveSession& p, ProgressiveContext& c, const std::filesystem::path& project,
                               bool early);
// Gives up on opening the early scene (early) or switching to the final one; the current scene stays.
void reportProgressiveFailure(ProgressiveSession& p, ProgressiveContext& c, bool early, const std::string& message);

// What a background build receives by value.
struct BackgroundBuildInputs {
    const Asset* asset = nullptr;
    std::filesystem::path kernelPath;
    int width = 0, height = 0;
    bool fog = false;
    bool offline = true;
    std::shared_ptr<texture_streaming::Streamer> textureHandoff;
    std::shared_ptr<BlasDonor> donor;
    bool donorHandoff = false;
    std::shared_ptr<std::atomic<std::uint8_t>> cancel;
    std::function<void()> beforeBuild;
};
// Builds the next renderer without a window; throws on failure or cancellation.
std::unique_ptr<Renderer> buildRendererInBackground(const BackgroundBuildInputs& inputs);

// Deletes the scene folder's "early/materials.k4bc" on a detached thread, with retries.
void removeEarlyCacheInBackground(const std::filesystem::path& sceneFolder);
