#pragma once
// A session that reopens its scene after a lost GPU device replays the live edits the lost
// session had taken from the host into its new renderer.

#include <string>

class Renderer;
class StudioShell;

// Replays `journal` (a live snapshot as JSON; empty: nothing) into `renderer`; logs
// "GPU RECOVERY live edits replayed …", or "GPU RECOVERY live edits not replayed: <what>"
// when it cannot be read or applied, and the renderer then shows the scene without them.
void replayRecoveryJournal(Renderer& renderer, StudioShell& shell, const std::string& journal);
