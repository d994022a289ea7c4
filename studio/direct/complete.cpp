/*
 * Brings a streamed scene to its end in the renderer once the stream's materials can be built.
 * `applyDirectMaterials` settles and commits the stream, has the caller's builder make the asset
 * from the whole scene, then passes both to `completeDirectScene`, which patches the face records
 * in batches, checks and finishes the stream and restores the hidden instances. The order divides
 * the failures: up to the built asset an error is a refusal that returns normally, while an error
 * during the completion ends the session. Progress is kept in the context's `DirectState`, and the
 * asset moves there after success.
 */
#include "studio/direct/complete.h"

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "gpu/device_lost.h"
#include "live/ingest/session.h"
#include "renderer/live_scene_edits.h"
#include "renderer/renderer.h"
#include "scene/session_writer.h"
#include "studio/session/renderer_build.h"
#include "studio/session/diagnostics.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPatchModels = 64;
constexpr std::uint64_t kPatchBytes = 256ull << 20;

// Keeps fractions of a millisecond; `ms` cuts them off for the log, so 12.9 is printed as 12.
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
std::string ms(double v) { return std::to_string(static_cast<long long>(v)); }

}  // namespace

scene_ingest::WholeScene settledWholeScene(DirectContext& c) {
    settleDirectStream(c);
    // Settling may leave work that is not yet committed, so one last commit runs before the
    // waiting instances are counted. When it took something in, the state is brought in line:
    // nothing is left changed and the commit is counted.
    if (c.renderer.commitStreamBatch()) {
        c.state.changed = false;
        ++c.state.commits;
    }
    // After the last commit no further mesh is expected here, so an instance that still waits
    // makes the scene unusable for completion.
    if (c.renderer.streamSceneStats().waiting > 0)
        throw std::runtime_error("instances wait for a mesh that never arrived");
    scene_ingest::WholeScene scene = c.ingest.wholeScene();
    if (!scene.whole) throw std::runtime_error("the stream's scene is not whole");
    return scene;
}

std::vector<std::vector<StreamFacePatch>> directFacePatchBatches(const scene_ingest::WholeScene& scene) {
    // Starts with one empty batch so that `back()` is valid from the first model on. A scene
    // without meshes leaves that batch empty, and it is removed at the end, so the result is an
    // empty list.
    std::vector<std::vector<StreamFacePatch>> batches(1);
    std::uint64_t bytes = 0;
    for (const scene_ingest::WholeSceneMesh& m : scene.meshes) {
        // A face record is 16 bytes, four 32-bit words; the `ull` keeps the product in 64 bits for
        // large models.
        const std::uint64_t mine = 16ull * m.faceCount;
        // The emptiness test comes first so that a model above the limit gets a batch of its own
        // instead of leaving an empty one behind. Two models of 10,000,000 faces take 160,000,000
        // bytes each; together they pass 268,435,456, so the second opens a new batch. A sum of
        // exactly the limit still fits.
        if (!batches.back().empty() && (batches.back().size() == kPatchModels || bytes + mine > kPatchBytes)) {
            batches.emplace_back();
            bytes = 0;
        }
        // The patch borrows the scene's records without copying them, so the scene's face records
        // must outlive the batches.
        batches.back().push_back({m.model, reinterpret_cast<const std::uint32_t*>(m.faceRecords)});
        bytes += mine;
    }
    if (batches.back().empty()) batches.pop_back();
    return batches;
}

DirectCompletion completeDirectScene(DirectContext& c, Asset& asset, std::uint32_t revision,
                                     const scene_ingest::WholeScene& scene, bool offline,
                                     const DirectCompletionLabels& labels) {
    DirectCompletion done;
    if (c.viewerSettings) c.viewerSettings();
    // Read before the tables are applied and used after the live baseline, when these instances
    // have to be hidden again.
    const std::vector<std::uint32_t> hidden = c.renderer.movingStreamInstances();
    // Revision 0 is passed on as 1; other revisions go through unchanged.
    c.renderer.applyStreamTables(asset, revision == 0 ? 1 : revision);
    Clock::time_point t = Clock::now();
    for (const std::vector<StreamFacePatch>& batch : directFacePatchBatches(scene)) c.renderer.applyStreamFacePatch(batch);
    done.patchMs = msSince(t);
    t = Clock::now();
    c.renderer.checkStreamEnd(asset);
    done.assetMs = msSince(t);
    // Runs between the two timed spans, so its time counts in neither `assetMs` nor `endMs`.
    if (labels.beforeEnd) labels.beforeEnd(asset);
    t = Clock::now();
    c.renderer.finishStreamScene(asset);
    done.endMs = msSince(t);
    enableSceneEmitters(c.renderer, asset);
    if (c.atmosphereWanted && c.atmosphereWanted()) c.renderer.ensureAtmosphereKernels(false);
    if (!offline) {
        applyLiveBaselineTimed(c.renderer, asset, labels.baseline);
        if (!hidden.empty()) {
            std::vector<LiveVisibilityEdit> edits;
            edits.reserve(hidden.size());
            for (const std::uint32_t i : hidden) edits.push_back({i, false});
            try {
                c.renderer.applyLiveVisibility(edits, false);
            } catch (const gpu::DeviceLost&) {
                // Caught ahead of the general handler so that a lost device reaches the caller;
                // other errors here cost no more than the hiding and are logged.
                throw;
            } catch (const std::exception& e) {
                log_stream::writeLine(std::string(labels.visibilityFailure) + e.what());
            }
        }
    }
    // Counts the instances found hidden at the start, also for an offline run, which skips the
    // edit.
    done.hostHidden = hidden.size();
    return done;
}

void applyDirectMaterials(DirectContext& c, bool offline, const DirectMaterialsBuilder& build) {
    DirectState& s = c.state;
    const Clock::time_point t0 = Clock::now();
    // Declared outside the `try` because the refusal handler still needs the folder to record its
    // state.
    const scene_ingest::IngestTables tables = c.ingest.tables();
    scene_ingest::WholeScene scene;
    std::unique_ptr<Asset> asset;
    try {
        if (tables.folder.empty()) throw std::runtime_error("the stream named no session folder");
        scene = settledWholeScene(c);
        if (c.activity) c.activity("Live Link  \xC2\xB7  applying the materials (the view stays)");
        std::vector<std::uint32_t> faceTable;
        // Captures locals by reference, and `asset` is read right after the call, so `runWorker`
        // must not return before the work has finished.
        auto work = [&] {
            // A failed allocation leaves the table empty; the build allocates it then.
            if (s.faceTableJob.valid()) faceTable = s.faceTableJob.get();
            asset = build(tables, scene, faceTable);
        };
        if (c.runWorker)
            c.runWorker(work);
        else
            work();
        // The version is known once the asset is built, yet the test still comes before
        // `completeDirectScene`, so a mismatch is a refusal and not a failed completion.
        if (asset->materialVersion >= 5)
            throw std::runtime_error("the stream's materials are of another generation than its normals");
    } catch (const std::exception& e) {
        // A JSON or system error speaks for itself; a reason says what follows.
        const bool bare = dynamic_cast<const nlohmann::json::exception*>(&e) || dynamic_cast<const std::system_error*>(&e);
        log_stream::writeLine(std::string("DIRECT MATERIALS refused: ") + e.what() +
                              (bare ? "" : " (the final scene refines the stream scene from its files)"));
        writeSessionWriterState(tables.folder, "refused", e.what());
        s.materialsAttempted = true;
        return;
    }
    const double tablesMs = msSince(t0);
    const std::string writer = startSessionWriter(tables.folder, c.ingest,
                                                  session_writer::MaterialHead{tables.magic, tables.textureSize, tables.layers});
    // A prefix test: "failed: disk full" matches, "not failed" does not. A writer that could not
    // start is recorded as refused, but the completion goes on without it.
    const bool writerFailed = writer.rfind("failed", 0) == 0;
    writeSessionWriterState(tables.folder, writerFailed ? "refused" : "applied", writer);
    DirectCompletion done;
    try {
        done = completeDirectScene(c, *asset, tables.revision, scene, offline,
                                   {"direct-materials", "DIRECT MATERIALS host-hidden instances not hidden: ", {}});
    } catch (const gpu::DeviceLost&) {
        throw;
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("DIRECT MATERIALS failed: ") + e.what());
        // Replaces the writer's own text with the reason the completion failed.
        if (writerFailed) writeSessionWriterState(tables.folder, "refused", e.what());
        s.materialsAttempted = true;
        c.ingest.fail("materials", e.what());
        // The failed end may have rebuilt part of the renderer: it is not drawn again.
        throw DirectSessionFailure(std::string("the streamed scene could not be completed: ") + e.what());
    }
    // Copied, not moved, because the log line below still reads the scene's counts. These fields
    // are set after the completion has succeeded, so `materialsDone` implies that `streamAsset`
    // holds the finished asset.
    s.keptTables = scene;
    s.streamAsset = std::move(asset);
    s.materialsDone = true;
    if (c.changedScene) c.changedScene();
    log_stream::writeLine("DIRECT MATERIALS done models=" + std::to_string(scene.meshes.size()) +
                          " faces=" + std::to_string(scene.faces) + " instances=" + std::to_string(scene.instances) +
                          " layers=" + std::to_string(tables.layers) + " tables_ms=" + ms(tablesMs) +
                          " patch_ms=" + ms(done.patchMs) + " asset_ms=" + ms(done.assetMs) + " end_ms=" + ms(done.endMs) +
                          " ms=" + ms(msSince(t0)) + " host_hidden=" + std::to_string(done.hostHidden) +
                          " unix_ms=" + std::to_string(log_stream::unixMs()));
    if (c.activity) c.activity("");
}
