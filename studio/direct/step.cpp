/*
 * Moves a streamed scene from the ingest server into the renderer in small steps, so that the loop
 * calling it keeps running. A step drains meshes, then replacements, then new instances, and a
 * commit at least 500 ms after the last one shows the batch. DirectState carries the progress
 * between calls: `changed` asks for a commit, `instancesSent` is both a count and the next index
 * to fetch, and `firstPicture` and `geometryComplete` open the later stages. Settling repeats full
 * drains until the server has nothing left.
 */
#include <algorithm>
#include <thread>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "studio/direct/face_table.h"
#include "studio/direct/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// With 4 takes a step, a drain that is not full moves at most 4 x 64 = 256 meshes; the rest stay
// with the server until the next step.
constexpr std::uint64_t kMeshesPerTake = 64;
constexpr std::uint64_t kTakeBudget = 256ull << 20;
constexpr int kTakesPerStep = 4;
constexpr std::uint32_t kInstancesPerTake = 1u << 20;
constexpr auto kCommitGap = std::chrono::milliseconds(500);
// 3000 waits of 10 ms give the settling about 30 seconds, not counting the time the drains
// themselves take.
constexpr int kSettleRounds = 3000;
constexpr auto kStatusGap = std::chrono::milliseconds(500);

// Serves the 500 ms gaps, so a test's clock can drive them. Durations for the log go through
// msSince, which reads the real clock whatever the context holds.
Clock::time_point now(const DirectContext& c) { return c.clock ? c.clock() : Clock::now(); }

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The cast drops the fraction: 12.9 is written as 12.
std::string ms(double v) { return std::to_string(static_cast<long long>(v)); }

// The mask is the caller's choice, while `moving` follows the host's shown flag. A hidden instance
// at level 2 therefore goes out with mask 0xFF and moving 1.
StreamInstance streamInstance(const scene_ingest::IngestInstance& in, std::uint8_t mask) {
    StreamInstance out;
    out.model = in.model;
    std::copy(in.transform.begin(), in.transform.end(), out.transform);
    out.mask = mask;
    out.moving = in.shown ? 0 : 1;
    return out;
}

// Hands one take to the renderer in a single call. It does not commit: it only sets `changed`, and
// runDirectStep commits once the gap has passed.
void appendMeshes(DirectContext& c, const std::vector<scene_ingest::IngestMesh>& taken) {
    std::vector<StreamMesh> meshes(taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const scene_ingest::IngestMesh& in = taken[i];
        StreamMesh& m = meshes[i];
        m.model = in.model;
        m.vertexCount = in.vertexCount;
        m.faceCount = in.faceCount;
        m.positions = in.positions;
        m.indices = in.faces;
        m.colours = in.faceLayers;
        m.faceRecords = nullptr;  // the face records come later as face patches
        m.normals = in.faceNormals;
        c.state.facesStreamed += in.faceCount;
    }
    const Clock::time_point t0 = Clock::now();
    c.renderer.appendStreamMeshes(meshes);
    // A running total over the session, unlike commit_ms in the log, which times one commit.
    c.state.appendMs += msSince(t0);
    c.state.meshesAppended += static_cast<std::uint32_t>(meshes.size());
    c.state.changed = true;
}

std::string statusText(const DirectContext& c, const scene_ingest::IngestProgress& p) {
    std::string text;
    if (p.failed)
        text = "Live Link  \xC2\xB7  the streamed picture stopped; the prepared scene follows";
    else if (c.state.geometryComplete)
        text = "Live Link  \xC2\xB7  all " + std::to_string(p.showable) + " objects are here; the materials follow";
    else
        text = "Live Link  \xC2\xB7  " + std::to_string(p.showable) +
               " objects streamed so far; materials follow with the prepared scene";
    if (!p.statusText.empty()) text += "  \xC2\xB7  " + p.statusText;
    return text;
}

// `p` was read before this step's drain, so its `showable` can lag behind the instances that the
// drain has just handed over.
void commit(DirectContext& c, const scene_ingest::IngestProgress& p) {
    DirectState& s = c.state;
    const Clock::time_point t0 = Clock::now();
    const bool changedScene = c.renderer.commitStreamBatch();
    const double commitMs = msSince(t0);
    // Stamped after the commit, so a slow one is still followed by a full gap: a commit ending at
    // 1200 ms lets the next start at 1700 ms. Changes in between gather into that one.
    s.lastCommit = now(c);
    s.changed = false;
    ++s.commits;
    const StreamSceneStats stats = c.renderer.streamSceneStats();
    if (changedScene) {
        // A commit that changed nothing, or that had no showable object, is not a picture. The
        // flag matters beyond the log: until it is set, a failed stream ends the session.
        if (p.showable > 0) s.firstPicture = true;
        if (c.changedScene) c.changedScene();
    }
    log_stream::writeLine("DIRECT COMMIT n=" + std::to_string(s.commits) + " meshes=" + std::to_string(s.meshesAppended) +
                          " faces=" + std::to_string(s.facesStreamed) + " instances=" + std::to_string(s.instancesSent) +
                          " showable=" + std::to_string(p.showable) + " changed=" + (changedScene ? "1" : "0") +
                          " commit_ms=" + ms(commitMs) + " append_ms=" + ms(s.appendMs) +
                          " geometry_mb=" + std::to_string(stats.geometryUsedBytes >> 20) +
                          " vram_peak_mb=" + std::to_string(stats.vramPeakBytes >> 20));
}

// The whole geometry is in the renderer when nothing is built, ready or waiting and every
// instance of the stream was handed over.
void checkGeometryComplete(DirectContext& c) {
    // Progress is read afresh because the caller's copy is older than its drain. All four
    // conditions must hold in the same reading; otherwise nothing is changed and a later step asks
    // again.
    DirectState& s = c.state;
    const scene_ingest::IngestProgress p = c.ingest.progress();
    const StreamSceneStats stats = c.renderer.streamSceneStats();
    if (p.buildsInFlight != 0 || p.readyMeshes != 0 || p.instances != s.instancesSent || stats.waiting != 0) return;
    s.geometryComplete = true;
    const long long sinceBegin =
        p.begun ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.begunAt).count() : -1;
    log_stream::writeLine("DIRECT GEOMETRY COMPLETE meshes=" + std::to_string(s.meshesAppended) +
                          " faces=" + std::to_string(s.facesStreamed) + " instances=" + std::to_string(s.instancesSent) +
                          " replaced=" + std::to_string(p.replaced) + " commits=" + std::to_string(s.commits) +
                          " geometry_mb=" + std::to_string(stats.geometryUsedBytes >> 20) +
                          " vram_peak_mb=" + std::to_string(stats.vramPeakBytes >> 20) +
                          " ms_after_begin=" + std::to_string(sinceBegin) +
                          " unix_ms=" + std::to_string(log_stream::unixMs()));
    // The table is allocated on another thread so the UI thread need not wait for it here. The
    // valid() test keeps a second job from replacing a pending one, since dropping a future made
    // by std::async blocks until its task ends.
    if (c.level >= 3 && !s.faceTableJob.valid()) {
        const std::uint64_t faces = c.ingest.wholeScene().faces;
        if (faces != 0) s.faceTableJob = std::async(std::launch::async, allocateDirectFaceTable, faces);
    }
}

}  // namespace

void drainDirectStream(DirectContext& c, bool full) {
    DirectState& s = c.state;
    // Taken before the first mesh goes out and kept in the state, because the mapping must outlive
    // this call.
    if (!s.store) s.store = c.ingest.store();
    // A full drain ignores the take limit and ends only when the server has no ready mesh left.
    for (int takes = 0; full || takes < kTakesPerStep; ++takes) {
        const std::vector<scene_ingest::IngestMesh> taken = c.ingest.takeReadyMeshes(kMeshesPerTake, kTakeBudget);
        if (taken.empty()) break;
        appendMeshes(c, taken);
    }
    if (c.level >= 2) {
        for (const scene_ingest::ReplacedInstance& r : c.ingest.takeReplacedInstances()) {
            // A replacement of an instance not yet sent arrives with the instance itself.
            if (r.index >= s.instancesSent) continue;
            c.renderer.replaceStreamInstance(r.index, streamInstance(r.instance, 0xFF));
            s.changed = true;
        }
    }
    // `instancesSent` is the index to read from and the index to append at, so both sides number
    // the instances alike. If 2,500,000 are waiting and each call fills its limit, three steps
    // send 1,048,576, 1,048,576 and 402,848; a full drain loops through them at once.
    for (;;) {
        const std::vector<scene_ingest::IngestInstance> batch = c.ingest.instances(s.instancesSent, kInstancesPerTake);
        if (batch.empty()) break;
        std::vector<StreamInstance> records(batch.size());
        // Below level 2 a hidden instance is still sent, with mask 0: leaving it out would shift
        // the index of the instances after it.
        for (std::size_t i = 0; i < batch.size(); ++i)
            records[i] = streamInstance(batch[i], batch[i].shown || c.level >= 2 ? 0xFF : 0);
        c.renderer.appendStreamInstances(s.instancesSent, records);
        s.instancesSent += static_cast<std::uint32_t>(records.size());
        s.changed = true;
        if (!full) break;
    }
}

void runDirectStep(DirectContext& c) {
    DirectState& s = c.state;
    const scene_ingest::IngestProgress p = c.ingest.progress();
    // With a picture already on screen a failure does not throw: the step stops draining and the
    // status text reports it.
    if (p.failed && !s.firstPicture) throw DirectSessionFailure("the stream stopped before its picture: " + p.failure);
    if (!p.failed && !p.retired && !s.materialsDone) {
        drainDirectStream(c, false);
        if (s.changed && now(c) - s.lastCommit >= kCommitGap) commit(c, p);
        // `changed` must be clear, so completion is not declared while drained data still waits
        // for its commit.
        if (c.level >= 2 && !s.geometryComplete && !s.changed && p.whole && p.buildsInFlight == 0)
            checkGeometryComplete(c);
    }
    if (!s.materialsDone && c.activity) {
        // Static because the session builds a new context for each step, which could not remember
        // the time of the last text.
        static Clock::time_point lastStatus{};
        const Clock::time_point t = now(c);
        // A time before the last one is another clock's (a test's): it starts afresh.
        if (lastStatus == Clock::time_point{} || t < lastStatus || t - lastStatus >= kStatusGap) {
            lastStatus = t;
            c.activity(statusText(c, c.ingest.progress()));
        }
    }
}

// The flags are tested first, so the server is asked only when a completion is still open.
bool directMaterialsDue(const DirectContext& c) {
    const DirectState& s = c.state;
    if (c.level < 3 || !s.geometryComplete || s.materialsDone || s.materialsAttempted) return false;
    const scene_ingest::IngestProgress p = c.ingest.progress();
    return !p.failed && !p.retired && c.ingest.tables().plansCover;
}

void settleDirectStream(DirectContext& c) {
    for (int round = 0;; ++round) {
        drainDirectStream(c, true);
        const scene_ingest::IngestProgress p = c.ingest.progress();
        if (p.failed) throw std::runtime_error(p.failure);
        if (p.buildsInFlight == 0 && p.readyMeshes == 0 && p.instances == c.state.instancesSent) return;
        // Tested after the drain and the success check, so the last wait is still followed by one
        // more try.
        if (round >= kSettleRounds) throw std::runtime_error("the stream's meshes are still being built");
        if (c.settleRound)
            c.settleRound();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void directFramePresented(DirectContext& c) {
    DirectState& s = c.state;
    if (!s.firstPicture || s.firstPictureLogged) return;
    // Set before the report, so later frames return early and the producer is told once.
    s.firstPictureLogged = true;
    const scene_ingest::IngestProgress p = c.ingest.progress();
    const long long sinceBegin =
        p.begun ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.begunAt).count() : -1;
    log_stream::writeLine("DIRECT FIRST PICTURE meshes=" + std::to_string(s.meshesAppended) +
                          " faces=" + std::to_string(s.facesStreamed) + " instances=" + std::to_string(s.instancesSent) +
                          " showable=" + std::to_string(p.showable) + " ms_after_begin=" + std::to_string(sinceBegin) +
                          " unix_ms=" + std::to_string(log_stream::unixMs()));
    c.ingest.firstFrameShown();
}
