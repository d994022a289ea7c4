#pragma once
// What one `--render` run holds from its option checks to its teardown.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/batch_options.h"
#include "app/records/studio_project.h"
#include "denoise/upscale_plan.h"
#include "denoise/viewport_backends.h"
#include "live/snapshot_records.h"
#include "renderer/core/instance_transform.h"
#include "renderer/frame/adaptive_sampling.h"
#include "scene/default_camera.h"
#include "scene/scene_objects.h"
#include "storage/pending_output.h"

class Renderer;
class Asset;

namespace batch {

struct BatchRun {
    std::filesystem::path programPath;
    std::filesystem::path scenePath;   // the scene or project argument
    std::filesystem::path outputPath;  // may move to a fallback folder
    BatchOptions options;              // the copy the upscale planning may change
    bool retry = false;                // the device-loss retry of the same run
    std::uint32_t requestedSamples = 0;
    std::uint32_t samples = 0;         // traced (the parity count when it applies)

    StudioProject project;
    LightingSettings uncroppedLighting;  // the project's lighting before the crop re-framed it
    std::uint32_t width = 1920, height = 1080;  // the render size (the crop's when cropping)
    std::uint32_t outputWidth = 1920, outputHeight = 1080;
    PixelRegion fullFrameRegion;                // a region kept for the renderer
    std::vector<InstanceTransform> transforms;
    std::optional<nlohmann::json> sequence;
    std::optional<LiveSnapshot> liveSnapshot;  // from --live-snapshot
    std::vector<std::filesystem::path> fallbackFolders;
    // The scene owners, loaded when the project hides or moves objects.
    std::optional<SceneObjects> owners;
    // What the default camera frames, kept for served projects that name no camera.
    SceneFramingBounds framing;

    std::unique_ptr<PendingOutput> profile;
    std::ofstream profileStream;

    UpscaleRun upscale;  // the job's upscale plan (factor 0: none)

    std::chrono::steady_clock::time_point loadClock;
    std::unique_ptr<Renderer> renderer;
    // The viewport denoisers of a DLSS-RR upscale plan; goes before the renderer it serves.
    std::unique_ptr<ViewportBackends> viewportBackends;
};

}  // namespace batch
