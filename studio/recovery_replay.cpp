/*
 * Parses a journal of live edits and applies it to a new renderer inside a guarded step, then logs
 * how many edits of each kind were applied.
 */
#include "studio/recovery_replay.h"

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "live/live_replay.h"
#include "live/live_snapshot_records.h"
#include "renderer/renderer.h"
#include "studio/session_steps.h"

void replayRecoveryJournal(Renderer& renderer, StudioShell& shell, const std::string& journal) {
    // An empty journal means there were no edits, and it would not parse as JSON.
    if (journal.empty()) return;
    runGuardedStep(SessionStep::RecoveryReplay, shell, [&] {
        // Additions need the bundles' own road; the edits of the scene's objects replay here.
        const LiveSnapshot snapshot = parseLiveSnapshot(nlohmann::json::parse(journal), false);
        // Additions are off in the parse above, so no callback for making them is passed. The
        // counts logged below come from what the replay applied.
        const LiveEditEntry replayed = replayLiveEdits(renderer, snapshot, false, nullptr);
        const LiveSnapshot& applied = replayed.applied;
        log_stream::Line("GPU RECOVERY live edits replayed")
            .field("additions", replayed.additions.size())
            .field("transforms", applied.transforms.size())
            .field("materials", applied.delta.materials.size())
            .field("lights", applied.delta.lights.size())
            .field("visibility", applied.delta.visibility.size())
            .field("assign_batches", applied.assignBatches.size())
            .write();
    });
}
