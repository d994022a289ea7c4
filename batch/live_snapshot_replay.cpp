#include "batch/live_snapshot_replay.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "app/records/studio_project.h"
#include "renderer/instance_transform_checks.h"
#include "renderer/renderer.h"

namespace batch {

namespace {

constexpr std::size_t kTransformChunk = 4096;

// Material edits and additions need the renderer's live material updates; refusing them
// keeps a render from showing the host's lights without its materials.
void refuseUnbuiltSnapshotParts(const LiveSnapshot& s) {
    if (!s.delta.materials.empty() || !s.additions.empty() || !s.assignBatches.empty() || s.delta.environmentMap)
        throw std::runtime_error("Live Link snapshots with material edits, added objects, material assignments or an "
                                 "environment map cannot be replayed yet: the live material updates of the renderer "
                                 "are not built.");
}

void checkTransforms(Renderer& renderer, const std::vector<InstanceTransform>& transforms) {
    // The whole list: chunks are checked one by one below.
    distinctInstanceIds(transforms);
    for (std::size_t first = 0; first < transforms.size(); first += kTransformChunk) {
        const auto begin = transforms.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = transforms.begin() + static_cast<std::ptrdiff_t>(std::min(first + kTransformChunk, transforms.size()));
        renderer.checkLiveTransforms(std::vector<InstanceTransform>(begin, end));
    }
}

}  // namespace

bool jobLiveAddsEnabled() {
    const auto text = switches::text("HALCYTE_JOB_LIVE_ADDS");
    return !(text && !text->empty() && (*text)[0] == '0');
}

LiveSnapshot readLiveSnapshotJson(const nlohmann::json& live) {
    LiveSnapshot snapshot = parseLiveSnapshot(live, jobLiveAddsEnabled());
    refuseUnbuiltSnapshotParts(snapshot);
    return snapshot;
}

LiveSnapshot readLiveSnapshotFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the Live Link snapshot " + path.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Cannot read the Live Link snapshot " + path.string());
    return readLiveSnapshotJson(nlohmann::json::parse(text));
}

void replayLiveSnapshot(Renderer& renderer, const StudioProject& project, const LiveSnapshot& snapshot) {
    refuseUnbuiltSnapshotParts(snapshot);
    const std::vector<InstanceTransform>& transforms = snapshot.transforms;
    // Every part is checked before any of them changes the scene.
    checkTransforms(renderer, transforms);
    renderer.applyLiveLights(snapshot.delta.lights, true);
    renderer.applyLiveVisibility(snapshot.delta.visibility, true);
    for (std::size_t first = 0; first < transforms.size(); first += kTransformChunk) {
        const auto begin = transforms.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = transforms.begin() + static_cast<std::ptrdiff_t>(std::min(first + kTransformChunk, transforms.size()));
        renderer.applyInstanceTransforms(std::vector<InstanceTransform>(begin, end));
    }
    renderer.applyLiveLights(snapshot.delta.lights, false);
    renderer.applyLiveVisibility(snapshot.delta.visibility, false);
    // The project's light mix lies on top of the host's light values.
    if (!project.lightOverrides.empty()) renderer.applyLightOverrides(project.lightOverrides, false);
    log_stream::writeLine("SEQUENCE LIVE additions=0/" + std::to_string(snapshot.additions.size()) +
                          " skipped=0 transforms=" + std::to_string(transforms.size()) +
                          " lights=" + std::to_string(snapshot.delta.lights.size()) +
                          " materials=" + std::to_string(snapshot.delta.materials.size()) +
                          " assign_batches=" + std::to_string(snapshot.assignBatches.size()) +
                          " visibility=" + std::to_string(snapshot.delta.visibility.size()) +
                          " environment_map=" + (snapshot.delta.environmentMap ? "1" : "0"));
}

void replaySequenceLiveEdits(Renderer& renderer, const StudioProject& project, const nlohmann::json& live) {
    replayLiveSnapshot(renderer, project, readLiveSnapshotJson(live));
}

}  // namespace batch
