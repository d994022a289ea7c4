/*
 * Turns saved Live Link edits into changes on a batch renderer. A snapshot file is read to text,
 * parsed as JSON and handed to the same reader that takes a sequence's embedded object. The replay
 * then runs the edits, lays the project's light overrides over them and logs the counts. One
 * environment switch governs additions at both the parse and the replay.
 */
#include "batch/live_snapshot_replay.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "app/records/studio_project.h"
#include "live/addition_step.h"
#include "live/replay.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/instance_transform_checks.h"

namespace batch {

bool jobLiveAddsEnabled() {
    // Unset or empty text leaves additions on, and only the first character counts: "0" turns them
    // off, while "false" or "off" does not.
    const auto text = switches::text("HALCYTE_JOB_LIVE_ADDS");
    return !(text && !text->empty() && (*text)[0] == '0');
}

LiveSnapshot readLiveSnapshotJson(const nlohmann::json& live) {
    return parseLiveSnapshot(live, jobLiveAddsEnabled());
}

LiveSnapshot readLiveSnapshotFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the Live Link snapshot " + path.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error part way ends the iterators just as the end of the file does, so this check
    // keeps cut-off text from the parser.
    if (in.bad()) throw std::runtime_error("Cannot read the Live Link snapshot " + path.string());
    return readLiveSnapshotJson(nlohmann::json::parse(text));
}

void replayLiveSnapshot(Renderer& renderer, const StudioProject& project, const LiveSnapshot& snapshot) {
    // Edits that no longer fit this scene are skipped and logged; the material apply pass
    // keeps the project's material overrides on top of the replayed material edits.
    const LiveEditEntry entry = replayLiveEdits(renderer, snapshot, jobLiveAddsEnabled(), applyRecordedAddition);
    // The project's light mix lies on top of the host's light values.
    if (!project.lightOverrides.empty()) renderer.applyLightOverrides(project.lightOverrides, false);
    // additions shows the entry's count against the snapshot's, and skipped sums refused additions
    // and other refused edits. The remaining numbers are what the snapshot holds, not what was
    // applied.
    log_stream::writeLine("SEQUENCE LIVE additions=" + std::to_string(entry.additions.size()) + "/" +
                          std::to_string(snapshot.additions.size()) + " skipped=" +
                          std::to_string(entry.addsSkipped + entry.editsSkipped) +
                          " transforms=" + std::to_string(snapshot.transforms.size()) +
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
