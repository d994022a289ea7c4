/*
 * Rebuilds the live edits of a lost session in the new renderer and makes them the journal of this
 * session. replayRecoveryJournal has to run before addReplayedObjects, which reads the additions
 * from that shared journal.
 */
#include "studio/recovery/replay.h"

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "batch/live_snapshot_replay.h"
#include "live/addition_step.h"
#include "live/replay.h"
#include "live/snapshot_records.h"
#include "renderer/renderer.h"
#include "studio/live/journal.h"
#include "studio/session/steps.h"
#include "ui/objects/live_add_bundle.h"

void replayRecoveryJournal(Renderer& renderer, StudioShell& shell, const std::string& journal) {
    // Cleared before the early return, so a session without a replay does not inherit the edits of
    // the one before.
    sessionLiveJournal() = LiveSnapshot{};
    if (journal.empty()) return;
    runGuardedStep(SessionStep::RecoveryReplay, shell, [&] {
        const bool additions = batch::jobLiveAddsEnabled();
        // Malformed JSON throws here, inside the guarded step, and the session journal then stays
        // empty.
        const LiveSnapshot snapshot = parseLiveSnapshot(nlohmann::json::parse(journal), additions);
        const LiveEditEntry replayed = replayLiveEdits(renderer, snapshot, true, applyRecordedAddition);
        // What was applied is kept, rather than what was read, so skipped edits are not carried
        // on.
        const LiveSnapshot& applied = replayed.applied;
        // What this renderer now shows is the journal a later loss replays.
        sessionLiveJournal() = applied;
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

void addReplayedObjects() {
    for (const LiveAddition& addition : sessionLiveJournal().additions)
        applyLiveAddBundle(addition.bundles, addition.first, addition.count);
}
