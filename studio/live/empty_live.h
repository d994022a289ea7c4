#pragma once
// The empty studio's Live Link sources: a host's switch to a prepared project, and a
// Direct stream that has enough of its scene to be shown.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/records/studio_project.h"

class LiveLinkSession;
struct SessionInputs;

namespace scene_ingest {
struct IngestProgress;
}

// The Live pending text: the status file of a host's export that the pending screen shows.
// The first empty studio of the process takes it from the environment; a host may name
// another with its "pending" request; later empty studios show it again while a stream
// server runs (the host is still sending the scene).
struct LivePendingText {
    bool started = false;  // an empty studio has started in this process
    std::filesystem::path text;
};
LivePendingText& livePendingText();
// At an empty studio's start: the status file to show, if any (`fromEnvironment` is the
// environment's, read once per process).
std::optional<std::filesystem::path> pendingTextAtStart(LivePendingText& pending, bool offline, bool streamServer,
                                                        const std::optional<std::filesystem::path>& fromEnvironment);
// In the empty studio's loop: the status file a host's "pending" request named, remembered.
std::optional<std::filesystem::path> takeHostPendingText(LiveLinkSession& link, LivePendingText& pending);

// The empty studio's scene key ("empty", or none offline): hosts may open a stream here.
void beginEmptyLiveLink(LiveLinkSession& link, bool offline);

// The project a waiting host switch names (its request id in `id`); none when no switch
// waits. A switch without a path, or a project that cannot be read, is refused to the host.
std::optional<StudioProject> takeEmptyLiveSwitch(LiveLinkSession& link, std::int32_t& id);

// The stream has begun, a mesh is built, it neither failed nor was retired, and its
// producers are still there (or, when `openEnded`, it ended with its whole geometry).
bool directStreamReady(const scene_ingest::IngestProgress& p, bool openEnded);

// When the process's stream is ready: the Direct session's project (its scene the stream's
// folder), an empty placeholder scene for the session and "DIRECT OPEN"; none otherwise.
std::optional<StudioProject> openReadyDirectStream(SessionInputs& in);
