#pragma once
// The journal of a studio session's live edits: everything the host changed on the scene
// since it was opened, folded so that the newest value of each thing wins. A GPU recovery
// writes it beside the captured project and replays it into the reopened scene.

#include <string>
#include <vector>

#include "live/snapshot_records.h"

// Records one applied update: each transform replaces the instance's last one; a light or
// material edit merges into the recorded edit part by part (a whole light record drops the
// recorded enabled, colour and intensity parts); an assignment list is one more batch;
// visibility is per instance; an environment map replaces the recorded one.
void recordLiveEdits(LiveSnapshot& journal, const std::vector<InstanceTransform>& transforms, const LiveDelta* delta);

// Records one applied addition (nothing when it has no bundles).
void recordLiveAddition(LiveSnapshot& journal, const LiveAddition& addition);

// The journal as the live snapshot's JSON text; empty when nothing was recorded.
std::string liveSnapshotText(const LiveSnapshot& journal);
