#pragma once
// A final render job built from the render panel's fields and the live studio state, the
// checks of those fields, and which jobs render inside the studio and which need the batch
// renderer in a child process. UI thread only; no window is touched here (the caller shows
// the refusal in its box).

#include "app/records/render_job.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace render_queue {

// The render panel's high-quality fields as typed, and its settings.
struct HighQualityPanel {
    std::string samples = "512", width = "1920", height = "1080", timeLimitMinutes = "0", output;
    bool overwrite = false;
    int sizePreset = 0;  // 5: the selected camera's own size
    std::uint32_t elementMask = 0;  // bit n: element id n (1..28)
    float upscaleFactor = 0;        // the AI upscale row's factor when it is on, else 0
    OutputOptions outputOptions;
    std::optional<RenderRegion> region;
};

// What the studio holds now.
struct LiveScene {
    std::optional<CameraState> camera;
    LightingSettings lighting;  // already copied for saving
    std::filesystem::path documentFolder;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> selectedCameraSize;  // the selected card's own size
    std::vector<std::string> hiddenObjects;
    std::vector<MaterialOverride> materials;
    std::vector<LightOverride> lights;
    TransformOverrides transforms;
};

struct HighQualityJobResult {
    std::optional<RenderJobSpec> job;  // empty: refused
    std::string caption, message;      // the refusal's box
    std::string outputField;           // the Output field's new text when normalising changed it
    std::string logLine;               // "RENDER OUTPUT NUMBERED wanted=... file=..." when numbered
};

// Checks the fields in order (samples, size, time limit, output, an existing file when
// `numberExisting` and overwrite is off) and builds the job. `queue` keeps numbered names
// apart from the queued jobs' outputs.
HighQualityJobResult buildHighQualityJob(const HighQualityPanel& panel, const LiveScene& live,
                                         const std::vector<RenderQueueEntry>& queue, bool numberExisting);

// At 128, 512, 1024 or 4096 samples (Low, Medium, High, Ultra) and without a noise threshold
// of its own, the job takes that level's noise threshold and minimum samples.
void applyQualityLevel(RenderJobSpec& job);

// The sentence a job's settings break against the batch renderer's combination rules (AI
// upscale with a region or adaptive sampling), or empty.
std::string jobCombinationRefusal(const RenderJobSpec& job);

// The same for a queue entry as its child renders it: an animation's child takes its output
// options from its sequence file (the job's own are not handed to it), and the file's upscale
// factor where the job has none. A sequence file that cannot be read refuses nothing here
// (the child says why).
std::string queueEntryCombinationRefusal(const RenderQueueEntry& entry);

// The job carries a part (hidden objects, materials, light or transform overrides) that
// differs from the live scene.
bool differsFromLiveScene(const RenderJobSpec& job, const LiveScene& live);
// The job renders in a child process: it differs from the live scene, is an animation, has
// another size or a time limit, separate element passes, AI upscale, other output options,
// sample density, a cropped region or a format other than PNG.
bool needsBatchRenderer(const RenderQueueEntry& entry, const LiveScene& live);

}  // namespace render_queue
