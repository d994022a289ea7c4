#pragma once
// A session that reopens its scene after a lost GPU device replays the live edits the lost
// session had taken from the host into its new renderer.

#include <string>

class Renderer;
class StudioShell;

// Starts the session's live-edit journal: empty, or, with a `journal` to replay (a live
// snapshot as JSON), what of it was replayed into `renderer`. Logs "GPU RECOVERY live edits
// replayed …", or "GPU RECOVERY live edits not replayed: <what>" when it cannot be read, and
// the renderer then shows the scene without them. Recorded additions are made again unless
// HALCYTE_JOB_LIVE_ADDS is off; an edit that no longer fits is skipped with its line.
void replayRecoveryJournal(Renderer& renderer, StudioShell& shell, const std::string& journal);

// Adds the objects of the additions the journal replayed to the scene's objects model, once
// that model is installed, so that a reopened scene lists them again.
void addReplayedObjects();
