#pragma once
// What the render panel shows when a queued job is selected: its fields, size, element bits,
// AI upscale factor, output options (a quality level's own adaptive values cleared, so the
// level's rule gives them again), overwrite flag and the summary line.

#include "app/records/render_job.h"

#include <cstdint>
#include <string>

namespace render_queue {

struct JobPanelValues {
    std::string samples, output, timeLimitMinutes;
    std::uint32_t width = 0, height = 0;  // 0 x 0: 1920 x 1080
    std::uint32_t elementMask = 0;        // bit n: element n, 1..28
    float upscaleFactor = 0.0f;
    OutputOptions outputOptions;
    bool overwrite = false;
    std::string summary;  // "Camera 01\r\nPerspective  /  1920 x 1080"
};

JobPanelValues jobPanelValues(const RenderQueueEntry& entry);

}  // namespace render_queue
