#pragma once
// The set-up of one `--render` run before its scene is loaded: the option checks, the
// project's lighting fix-ups, quality level, cloud style, panorama, profile file, output
// size and region. Every refused input throws its sentence before anything is loaded.

#include <cstdint>
#include <string_view>

#include "app/records/batch_options.h"
#include "app/records/studio_project.h"
#include "batch/batch_run.h"

namespace batch {

// Steps 1 to 6: the option combinations and the sample count; creates the frame capture
// folder. Answers the sample count.
std::uint32_t checkBatchRequest(const BatchOptions& options, std::string_view sampleText);

// The sample count text: a decimal integer from 1 to 1,000,000 (at most 256 with emitter
// diagnostics).
std::uint32_t parseBatchSampleCount(std::string_view text, bool emitterDiagnostics);

// What this build cannot render yet fails here with one sentence, before the scene is
// loaded, rather than rendering a different picture.
void refuseUnbuiltRequests(const BatchOptions& options, const StudioProject& project);

// Steps 8 to 10 and 15: camera clipping and caustics, bloom of older projects, texture
// filtering, path depth, the quality level (with its "QUALITY LEVEL" line) and the spatial
// filter.
void adjustProjectLighting(StudioProject& project, const BatchOptions& options);

// Steps 11, 12, 16 to 20 on the run: lighting preset and cloud style, panorama, profile file,
// instance transforms and sequence files, output size and region.
void settleRunShape(BatchRun& run);

}  // namespace batch
