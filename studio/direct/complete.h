#pragma once
// The completion of a streamed scene with its materials: the tables go to the renderer,
// the face records are patched model by model, the stream is checked and ended, emitters
// come up to date, and after the live baseline the instances the host sent hidden are
// hidden again. `applyDirectMaterials` runs it with the materials that came with the stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "renderer/scene_build/stream_state.h"
#include "studio/direct/stream.h"

// What the end of a completion says and times.
struct DirectCompletionLabels {
    const char* baseline;           // where the live baseline is taken ("direct-materials", "direct-refine")
    const char* visibilityFailure;  // the line prefix when the host-hidden instances stay shown
    // Runs between the stream's check and its end (the project's clipper marks); may be empty.
    std::function<void(Asset&)> beforeEnd;
};
struct DirectCompletion {
    double patchMs = 0, assetMs = 0, endMs = 0;
    std::size_t hostHidden = 0;
};

// The face patches of the whole scene in the renderer's batches: at most 64 models or
// 256 MiB of face records each, a larger model alone.
std::vector<std::vector<StreamFacePatch>> directFacePatchBatches(const scene_ingest::WholeScene& scene);

// The shared end of both completions; the renderer must be discarded when it throws.
DirectCompletion completeDirectScene(DirectContext& c, Asset& asset, std::uint32_t revision,
                                     const scene_ingest::WholeScene& scene, bool offline,
                                     const DirectCompletionLabels& labels);

// Waits for the stream to settle, commits and answers its whole scene; throws a refusal
// ("instances wait for a mesh that never arrived", "the stream's scene is not whole", …).
scene_ingest::WholeScene settledWholeScene(DirectContext& c);

// Builds the streamed scene's asset from the stream's tables and face records.
using DirectMaterialsBuilder = std::function<std::unique_ptr<Asset>(const scene_ingest::IngestTables&,
                                                                    const scene_ingest::WholeScene&,
                                                                    std::vector<std::uint32_t>& faceTable)>;

// Completes the streamed scene with the materials that came with the stream. A refusal
// keeps the picture (materialsAttempted); a failed completion is reported to the producer
// and, since the renderer is then partly rebuilt, ends the session with
// DirectSessionFailure instead of drawing it again.
void applyDirectMaterials(DirectContext& c, bool offline, const DirectMaterialsBuilder& build);
