/*
 * Keeps one build job and the world it delivers, both in a single static Slot. replaceWalkJob
 * starts a new round, and pollWalkCollisionWorld has to be called repeatedly until the job is done
 * and its world can be installed. Visibility changes go straight to an installed world and are
 * queued before that. Nothing here locks, so all calls must come from one thread.
 */
#include "ui/navigation/walk/world_slot.h"

#include <vector>

#include "app/process/log_stream.h"

namespace walk {

namespace {

struct PendingVisibility {
    std::uint32_t first = 0, count = 0;
    bool hidden = false;
};

struct Slot {
    std::shared_ptr<WorldJob> job;
    std::shared_ptr<CollisionWorld> world;
    std::vector<PendingVisibility> pending;
    bool failureLogged = false;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

void replaceWalkJob(std::shared_ptr<WorldJob> job) {
    Slot& s = slot();
    s.job = std::move(job);
    s.world.reset();
    s.pending.clear();
    s.failureLogged = false;
}

void pollWalkCollisionWorld() {
    Slot& s = slot();
    // world and error are untouched until done reads true, because the build thread may still be
    // writing them.
    if (!s.job || s.world || !s.job->done.load()) return;
    if (!s.job->world) {
        // Later polls reach this branch again; the flag keeps the log to one line per job.
        if (!s.failureLogged) log_stream::writeLine("WALK WORLD failed: " + log_stream::escapeValue(s.job->error));
        s.failureLogged = true;
        return;
    }
    s.world = s.job->world;
    // Replayed in recorded order, so the latest of several overlapping changes wins.
    for (const PendingVisibility& p : s.pending) s.world->setInstancesEnabled(p.first, p.count, !p.hidden);
    s.pending.clear();
    const WorldStats& st = s.world->stats;
    log_stream::Line("WALK WORLD")
        .field("build_s", st.buildSeconds)
        .field("meshes", st.meshes)
        .field("triangles", st.triangles)
        .field("instances", st.instances)
        .field("scatter_skipped", st.scatterSkipped)
        .field("mb", double(st.memoryBytes) / 1048576.0)
        .write();
}

std::shared_ptr<CollisionWorld> installedWalkWorld() { return slot().world; }

std::shared_ptr<WorldJob> currentWalkJob() { return slot().job; }

void setWalkInstancesVisible(std::uint32_t first, std::uint32_t count, bool visible) {
    Slot& s = slot();
    if (s.world) s.world->setInstancesEnabled(first, count, visible);
    else s.pending.push_back({first, count, !visible});
}

}  // namespace walk
