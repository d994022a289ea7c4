#pragma once
// The Direct stream's part of the studio session: its start, one call per loop iteration,
// one after each presented frame, and the studio mode's answer to a Direct session that
// failed. The per-iteration calls do nothing unless the running session is a Direct one.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/records/studio_project.h"

class Asset;
class LiveLinkSession;
class Renderer;
struct DirectState;
struct SessionInputs;

// A streamed scene adopted at a host switch: its renderer and asset wait here for the next
// session, which attaches them instead of building its own.
struct DirectHandOver {
    bool pending = false;  // the switch handed the scene over; the session's renderer follows
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<Asset> asset;
};
DirectHandOver& directHandOver();

// The running Direct session's state (reset when a Direct session starts).
DirectState& directSessionState();

// At the session's start: true when the empty studio opened this session for the stream
// (the holder's flags say so from here on). Throws DirectSessionFailure when the stream
// already stopped.
bool startDirectSession();
// The session's renderer exists: the streamed scene begins in it and the view is capped
// at 64 samples while it grows.
void beginDirectSessionScene(Renderer& renderer);
// The host view of the session folder (the BEGIN record's camera), when it names one.
std::optional<CameraState> directSessionHostCamera(const StudioProject& project);

// What a scene takes from Preferences before its renderer is built or its tables are applied
// (every opening, a completed or refined streamed scene): the texture size limit, texture
// streaming and the composited presentation.
void applyDirectViewerSettings();

// The Direct step of one loop iteration, with the completion by the stream's materials. A
// drain or commit failure is reported to the producer and the session goes on; a stream
// that failed before its first picture throws DirectSessionFailure for the session to end.
void runDirectSessionStep(Renderer& renderer, bool highQualityRender, bool offline);

// After a presented frame: the session's first frame, then the first picture's line and
// FIRST_FRAME.
void directSessionFramePresented(Renderer& renderer);

// The host's switch to `project` in a Direct session: 1 when the streamed scene was adopted
// (the switch answered, `keepShellFrame` ran, the scene waits in the hand-over); 0 when the
// scene is to be read from its files; 2 when the refine failed after the switch was answered.
int switchDirectSession(Renderer& renderer, LiveLinkSession& link, const StudioProject& project, int seq, bool offline,
                        const std::function<void()>& keepShellFrame);

// The session ended normally (quit or switch): it no longer counts as a Direct session.
void endDirectSession();

// A session that ended with `text`: true when it was a Direct session; the producer learns
// why, the studio drops its GPU state as needed and goes back to the empty studio (`current`
// cleared). A recovery state captured as it unwound is kept for a later recovery.
bool handleDirectSessionFailure(const std::string& text, SessionInputs& in, std::optional<StudioProject>& current);
