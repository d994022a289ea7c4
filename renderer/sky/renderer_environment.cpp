#include <chrono>

#include "renderer/renderer.h"
#include "renderer/sky/environment.h"

// The frame driver's environment step: the sky code keeps the environment table and its alias
// table current; the renderer hands it the frame's command list and its restart rules.

sky::SkyGpu Renderer::skyGpu() {
    sky::SkyGpu gpu;
    gpu.device = core_.device.get();
    gpu.list = core_.list.get();
    gpu.queue = core_.renderQueue.get();
    gpu.heap = core_.heap.get();
    gpu.descriptorBase = static_cast<std::uint32_t>(core_.descriptorBase);
    gpu.keptAlive = &core_.keptAlive;
    gpu.kernelFolder = core_.kernelFolder;
    gpu.submitAndWait = [this] { submitAndWait(); };
    gpu.resetCommandList = [this] { resetCommandList(); };
    return gpu;
}

// The scene build's environment step: the scene's map and its importance table go to the sky.
void Renderer::installSceneEnvironment(const Asset& scene) {
    // The sky cache starts with this map and its table under the all-zero key of environment
    // mode 0: a first frame in that mode finds them already uploaded.
    sky::SkyGpu gpu = skyGpu();
    gpu.uploadBuffer = [this](const void* data, std::uint64_t bytes, const char*) {
        return uploadScenePiece(data, bytes, nullptr);
    };
    sky::installSceneEnvironment(sky_, gpu, scene.environmentTexels, scene.environmentAlias,
                                 static_cast<std::int32_t>(scene.hasEnvironmentAlias));
}

void Renderer::noteEnvironmentChange() {
    // Like an edit: soft while a scene-state blend, a host motion or the settling after one
    // runs, else the history goes.
    AccumulationState& acc = frame_.accumulation;
    if (sky_.transientEnvironment || acc.hostMotionPrevious || acc.motionSettling)
        acc.softRestartPending = true;
    else
        acc.historyValid = false;
}

void Renderer::updateEnvironmentForSky(const LightingSettings& settings) {
    const auto start = std::chrono::steady_clock::now();
    sky::SkyGpu gpu = skyGpu();
    gpu.uploadBuffer = [this](const void* data, std::uint64_t bytes, const char* name) {
        return uploadBuffer(data, bytes, name);
    };
    sky::SkyFrame frame;
    frame.noteEnvironmentChange = [this] { noteEnvironmentChange(); };
    frame.invalidateHistory = [this] { frame_.accumulation.historyValid = false; };
    frame.highQuality = frame_.accumulation.highQuality;
    for (int k = 0; k < 3; ++k) {
        frame.sceneMin[k] = scene_.build.sceneBounds[k];
        frame.sceneMax[k] = scene_.build.sceneBounds[3 + k];
    }
    sky::updateEnvironmentForSky(sky_, settings, gpu, frame, sky_.work ? *sky_.work : sky::defaultSkyWork());
    frame_.prepareMs[2] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
