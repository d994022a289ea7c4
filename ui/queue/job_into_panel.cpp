/*
 * Converts a queued job back into the panel's field texts and settings, reading the entry without
 * changing it.
 */
#include "ui/queue/job_into_panel.h"

#include "ui/queue/queue_panel_texts.h"

#include <cstdio>

namespace render_queue {

JobPanelValues jobPanelValues(const RenderQueueEntry& entry) {
    struct Level {
        std::int32_t samples;
        float threshold;
        std::int32_t minimum;
    };
    static constexpr Level kLevels[] = {{128, 0.07f, 32}, {512, 0.04f, 128}, {1024, 0.02f, 256}, {4096, 0.01f, 1024}};
    const RenderJobSpec& job = entry.job;
    JobPanelValues v;
    v.samples = std::to_string(job.samples);
    v.output = job.output.string();
    v.width = job.width;
    v.height = job.height;
    char minutes[40];
    // The limit is held in seconds and shown in minutes without trailing zeros: 90 gives "1.5" and
    // 0 gives "0".
    std::snprintf(minutes, sizeof minutes, "%.10g", job.timeLimit / 60.0);
    v.timeLimitMinutes = minutes;
    for (std::uint32_t id : job.elements) {
        if (id >= 1 && id <= 28) v.elementMask |= 1u << id;
    }
    v.upscaleFactor = job.upscaleFactor;
    v.outputOptions = job.outputOptions;
    for (const Level& level : kLevels) {
        // The three values must match exactly. 512 samples with 0.04 and 128 are cleared to zeros,
        // while 512 with 0.05 stays as the job's own setting.
        if (job.samples == level.samples && v.outputOptions.noiseThreshold == level.threshold &&
            v.outputOptions.adaptiveMinSamples == level.minimum) {
            v.outputOptions.noiseThreshold = 0.0f;
            v.outputOptions.adaptiveMinSamples = 0;
        }
    }
    v.overwrite = job.overwrite;
    v.summary = entry.name + (entry.sequencePath.empty() ? "\r\nPerspective  /  " : "\r\nAnimation  /  ") +
                outputSizeText(static_cast<int>(job.width), static_cast<int>(job.height));
    return v;
}

}  // namespace render_queue
