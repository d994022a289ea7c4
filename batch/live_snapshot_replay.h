#pragma once
// Live edits a studio session saved (a snapshot file, or a sequence's "live" object) replayed
// onto the batch's freshly built renderer.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "live/snapshot_records.h"

class Renderer;
struct StudioProject;

namespace batch {

// Additions are read unless HALCYTE_JOB_LIVE_ADDS starts with "0".
bool jobLiveAddsEnabled();

// Reads and parses the snapshot file; refuses, with one sentence, a file that does not read
// or parse. Recorded additions are made when the snapshot is replayed; one whose bundles no
// longer read or fit the scene is skipped with a line.
LiveSnapshot readLiveSnapshotFile(const std::filesystem::path& path);
LiveSnapshot readLiveSnapshotJson(const nlohmann::json& live);

// Checks every transform, light and visibility entry before any applies, then applies them,
// lays the project's light overrides back on top and logs one "SEQUENCE LIVE" line.
void replayLiveSnapshot(Renderer& renderer, const StudioProject& project, const LiveSnapshot& snapshot);

// A sequence file's "live" object, parsed and replayed.
void replaySequenceLiveEdits(Renderer& renderer, const StudioProject& project, const nlohmann::json& live);

}  // namespace batch
