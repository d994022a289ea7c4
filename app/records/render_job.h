#pragma once
// One final render job of the studio (a render queue job, a high-quality render, a job
// restored after a GPU device loss), and a render queue entry as the project keeps it.
// Plain records: copies and moves go member by member, optional members included.

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "app/records/material_override.h"
#include "app/records/output_options.h"
#include "app/records/render_choices.h"
#include "app/records/render_elements.h"
#include "app/records/transform_overrides.h"
#include "app/records/viewer_light.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct RenderJobSpec {
    std::filesystem::path output;  // an image, a ".mp4"/".mov" video or a ".json" file
    std::int32_t samples = 512;    // 1..1000000
    bool overwrite = false;        // the job may replace an existing output file
    // Absent: the job has no value of its own; present (a list even when empty): the job's own.
    std::optional<CameraState> camera;
    std::optional<LightingSettings> lighting;
    std::uint32_t width = 0;       // 16..8192 per side; 0 not set
    std::uint32_t height = 0;
    double timeLimit = 0.0;  // seconds, 0..86400; 0 none
    RenderElementList elements;
    float upscaleFactor = 0.0f;  // 0 off, else 1.25..4
    OutputOptions outputOptions;
    std::optional<std::vector<std::string>> hiddenObjects;
    std::optional<std::vector<MaterialOverride>> materialOverrides;
    std::optional<std::vector<LightOverride>> lightOverrides;
    std::optional<TransformOverrides> transformOverrides;
    std::optional<RenderRegion> region;

    friend bool operator==(const RenderJobSpec&, const RenderJobSpec&) = default;
};

constexpr std::size_t kMaxRenderQueueEntries = 256;

struct RenderQueueEntry {
    std::string name;  // shown on the job card, 1 to 128 characters
    RenderJobSpec job;
    std::string status;                  // shown on the job card; never stored in the project file
    std::filesystem::path sequencePath;  // empty for a still job, else the animation's sequence file
    bool enabled = true;

    friend bool operator==(const RenderQueueEntry&, const RenderQueueEntry&) = default;
};
