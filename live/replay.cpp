/*
 * Replays a recorded snapshot of live edits on a renderer in one of two ways. Without additions
 * the edits go straight in under their recorded ids, and a refusal reaches the caller as an
 * exception. With additions the recorded adds run first and fill a table of old and new id ranges;
 * instance ids are then translated through it, and each kind of edit passes a check-only call
 * before it is applied. Refused edits are counted and logged, and the returned entry holds what
 * was applied, in this renderer's ids. The adds must come first, because both the translation and
 * the instance bound depend on them.
 */
#include "live/replay.h"

#include <exception>
#include <optional>

#include "app/process/log_stream.h"
#include "live/material_apply.h"
#include "renderer/scene_build/instance_transform_checks.h"

namespace {

// The longest refused list that is still retried edit by edit; a longer one is dropped whole.
constexpr std::size_t kEditLimit = 4096;
// The most transforms handed to the renderer in one call.
constexpr std::size_t kTransformChunk = 4096;

// The replay's working state.
struct Replay {
    Renderer& renderer;
    LiveEditEntry entry;
    // One row for each recorded add that had instances, including failed ones. An id that no row
    // covers is taken as unchanged.
    std::vector<AddIdRemap> remap;
    ReplaySkipLog log;

    void skip(const std::string& kind, const std::string& text, const std::string& reason) {
        ++entry.editsSkipped;
        log.skip(kind, text, reason);
    }

    // The row that holds a recorded id, if any.
    const AddIdRemap* rowOf(std::uint32_t id) const {
        // The sum is 64-bit because a range can reach the end of the id space: first 4294967290
        // with count 10 would wrap to 4 in 32 bits and match nothing.
        for (const AddIdRemap& r : remap)
            if (id >= r.hostFirst && std::uint64_t(id) < std::uint64_t(r.hostFirst) + r.count) return &r;
        return nullptr;
    }

    // A recorded instance id as this renderer knows it, or none (skipped and logged).
    std::optional<std::uint32_t> mapInstance(const std::string& kind, std::uint32_t id, std::uint32_t bound) {
        std::uint32_t mapped = id;
        if (const AddIdRemap* r = rowOf(id)) {
            // The recorded instances have no counterpart here, and the same number may now belong
            // to something else, so the edit must not go through untranslated.
            if (!r->mapped) {
                skip(kind, "instance=" + std::to_string(id), "its add was not replayed");
                return std::nullopt;
            }
            // Keeps the offset within the add. With hostFirst 1000 and newFirst 1200, recorded id
            // 1003 becomes 1203.
            mapped = id - r->hostFirst + r->newFirst;
        }
        // Tests translated and unchanged ids alike, so an id from a larger scene is skipped here.
        if (mapped >= bound) {
            skip(kind, "instance=" + std::to_string(id), "not in this scene (" + std::to_string(bound) + " instances)");
            return std::nullopt;
        }
        return mapped;
    }

    // The edits of a list that pass their check: the whole list, or edit by edit.
    template <typename T, typename Check, typename Describe>
    std::vector<T> filter(const std::string& kind, const std::vector<T>& list, std::size_t limit, Check check,
                          Describe describe) {
        // An empty list returns before the check is called. For others the check must throw to
        // refuse and must change nothing, since it can run on the same edit up to three times.
        if (list.empty()) return {};
        std::string reason;
        try {
            check(list);
            return list;
        } catch (const std::exception& e) {
            reason = e.what();
        }
        // Avoids thousands of single checks and log lines. A limit of 0 turns the retry off,
        // because this point is reached only with a list that is not empty.
        if (list.size() > limit) {
            entry.editsSkipped += list.size();
            log.skip(kind, std::to_string(list.size()) + " edits", reason);
            return {};
        }
        std::vector<T> kept;
        for (const T& edit : list) {
            try {
                check(std::vector<T>{edit});
                kept.push_back(edit);
            } catch (const std::exception& e) {
                skip(kind, describe(edit), e.what());
            }
        }
        if (kept.empty()) return kept;
        try {
            // Edits that pass alone can still be refused together, such as two edits of the same
            // material layer. The survivors are therefore checked once more as a list, and if that
            // fails all of them are dropped and counted.
            check(kept);
        } catch (const std::exception& e) {
            entry.editsSkipped += kept.size();
            log.skip(kind, std::to_string(kept.size()) + " edits together", e.what());
            return {};
        }
        return kept;
    }
};

void checkTransforms(Renderer& renderer, const std::vector<InstanceTransform>& transforms) {
    // Gets the whole list, because a chunk below shows the renderer only its own part and cannot
    // reveal an id repeated in another chunk.
    distinctInstanceIds(transforms);
    for (std::size_t first = 0; first < transforms.size(); first += kTransformChunk) {
        // The last chunk may be short: 10000 transforms are checked as 4096, 4096 and 1808.
        const std::size_t end = std::min(first + kTransformChunk, transforms.size());
        renderer.checkLiveTransforms(std::vector<InstanceTransform>(transforms.begin() + first, transforms.begin() + end));
    }
}

// Run the check on the full list first where refusals are expected: an exception in a later chunk
// leaves the earlier chunks applied.
void applyTransforms(Renderer& renderer, const std::vector<InstanceTransform>& transforms) {
    for (std::size_t first = 0; first < transforms.size(); first += kTransformChunk) {
        const std::size_t end = std::min(first + kTransformChunk, transforms.size());
        renderer.applyInstanceTransforms(std::vector<InstanceTransform>(transforms.begin() + first, transforms.begin() + end));
    }
}

// Gives the log a short label, the folder that holds the first bundle: "a/b/c.bin" gives "b".
std::string folderName(const LiveAddition& a) {
    if (a.bundles.empty()) return "";
    return a.bundles.front().parent_path().filename().string();
}

// Recorded ids of retire runs in this renderer's ids, gathered into runs in the order met.
std::vector<InstanceRun> translateRetire(const Replay& replay, const std::vector<InstanceRun>& runs) {
    std::vector<InstanceRun> out;
    for (const InstanceRun& run : runs)
        for (std::uint64_t k = 0; k < run.count; ++k) {
            std::uint32_t id = static_cast<std::uint32_t>(run.first + k);
            if (const AddIdRemap* r = replay.rowOf(id)) {
                // Instances of an add that was not replayed do not exist here, so there is nothing
                // to retire; they are left out without a log line.
                if (!r->mapped) continue;
                id = id - r->hostFirst + r->newFirst;
            }
            // Grows the last run only when the id follows it directly: 5, 6, 9 becomes {5, 2} and
            // {9, 1}. Order is kept and nothing is sorted, so 6, 5 stays two runs.
            if (!out.empty() && std::uint64_t(out.back().first) + out.back().count == id) ++out.back().count;
            else out.push_back({id, 1});
        }
    return out;
}

}  // namespace

void ReplaySkipLog::skip(const std::string& kind, const std::string& text, const std::string& reason) {
    line(kind + (text.empty() ? "" : " " + log_stream::escapeValue(text)) + " (" + log_stream::escapeValue(reason) + ")");
}

void ReplaySkipLog::line(const std::string& body) {
    // Counts suppressed lines too. Requests 1 to 24 are written, the 25th writes the one notice
    // and later ones write nothing.
    ++requests_;
    if (requests_ <= 24) log_stream::writeLine("LIVE REPLAY SKIPPED " + body);
    else if (requests_ == 25) log_stream::writeLine("LIVE REPLAY SKIPPED ... (more lines left out)");
}

LiveEditEntry replayLiveEdits(Renderer& renderer, const LiveSnapshot& snapshot, bool replayAdditions,
                              const LiveAdditionApplier& applyAddition) {
    const LiveDelta& delta = snapshot.delta;
    // Direct path: no translation, no filtering and no skip log. The snapshot is recorded as
    // applied only if no call above that point has thrown.
    if (!replayAdditions) {
        LiveEditEntry entry;
        applyLiveMaterials(renderer, delta.materials, false);
        for (const auto& batch : snapshot.assignBatches) renderer.applyLiveAssignments(batch, false);
        if (!snapshot.transforms.empty()) applyTransforms(renderer, snapshot.transforms);
        renderer.applyLiveLights(delta.lights, false);
        renderer.applyLiveVisibility(delta.visibility, false);
        if (delta.environmentMap) renderer.loadLiveEnvironment(*delta.environmentMap, false);
        entry.applied = snapshot;
        return entry;
    }

    Replay replay{renderer, {}, {}, {}};
    // A reference into the replay state, so skips counted by its helpers show up in the entry
    // returned at the end.
    LiveEditEntry& entry = replay.entry;
    // 1. Additions, in recorded order.
    for (const LiveAddition& a : snapshot.additions) {
        LiveAdditionResult result;
        try {
            // Thrown inside the try, so a missing applier counts as a skipped add and the
            // remaining edits are still replayed.
            if (!applyAddition) throw std::runtime_error("Adding objects live is not available for this scene");
            result = applyAddition(renderer, a);
        } catch (const std::exception& e) {
            ++entry.addsSkipped;
            // The unmapped row is what makes later edits of these ids skip; without it they would
            // pass as unchanged ids and could hit other instances.
            if (a.count > 0) replay.remap.push_back({a.first, a.count, 0, false});
            replay.log.skip("add", folderName(a) + " (" + std::to_string(a.bundles.size()) + " bundle(s))", e.what());
            continue;
        }
        entry.lightMaterials.insert(entry.lightMaterials.end(), result.lightMaterials.begin(), result.lightMaterials.end());
        if (a.count > 0) {
            // Offsets can be trusted only if the add gave as many instances as recorded. Otherwise
            // the new objects stay in the scene, but the row is unmapped and edits of them are
            // skipped.
            replay.remap.push_back({a.first, a.count, result.first, result.count == a.count});
            if (result.count != a.count)
                replay.log.line("add ids " + std::to_string(a.count) + " viewer instances (the add gave " +
                                std::to_string(result.count) + " here: edits of them are left out)");
        }
        // Must follow the row added above, so that the runs can name instances of this add as well
        // as of earlier ones.
        const std::vector<InstanceRun> retire = translateRetire(replay, a.retire);
        if (!retire.empty()) renderer.retireLiveInstances(retire);
        // Stores the ids and retire runs as they are in this renderer, not as recorded.
        entry.additions.push_back({a.bundles, a.hidden, result.first, result.count, retire});
        log_stream::writeLine("LIVE REPLAY ADD bundles=" + std::to_string(a.bundles.size()) + " instances=" +
                              std::to_string(result.count) + " first=" + std::to_string(result.first) +
                              " viewer_first=" + std::to_string(a.first) + (a.hidden ? " hidden=1" : ""));
    }

    // 2-3. Recorded instance ids in this renderer's ids.
    const std::uint32_t bound = renderer.instanceCount();
    // The bound was read after the adds, so it covers the instances they created.
    std::vector<InstanceTransform> transforms;
    for (const InstanceTransform& t : snapshot.transforms)
        if (const auto id = replay.mapInstance("transform", t.instance, bound)) {
            transforms.push_back(t);
            transforms.back().instance = *id;
        }
    std::vector<LiveVisibilityEdit> visibility;
    for (const LiveVisibilityEdit& v : delta.visibility)
        if (const auto id = replay.mapInstance("visibility", v.instance, bound)) visibility.push_back({*id, v.visible});
    std::vector<std::vector<LiveAssignment>> batches;
    for (const auto& recorded : snapshot.assignBatches) {
        std::vector<LiveAssignment> batch;
        for (const LiveAssignment& a : recorded)
            if (const auto id = replay.mapInstance("assignment", a.instance, bound)) batch.push_back({*id, a.from, a.layer});
        // A batch whose edits were all skipped is dropped, while the others keep their recorded
        // order and grouping.
        if (!batch.empty()) batches.push_back(std::move(batch));
    }

    // 4-9. Each kind checked, then applied.
    LiveSnapshot& applied = entry.applied;
    // Materials are named by layer, not by instance, so they need no id translation.
    applied.delta.materials = replay.filter(
        "material", delta.materials, kEditLimit,
        [&](const std::vector<LiveMaterialEdit>& l) { applyLiveMaterials(renderer, l, true); },
        [](const LiveMaterialEdit& e) { return "layer=" + std::to_string(e.layer); });
    applyLiveMaterials(renderer, applied.delta.materials, false);
    // Each batch is checked and applied before the next one is looked at, so its check sees the
    // assignments made by the earlier batches.
    for (const auto& batch : batches) {
        std::vector<LiveAssignment> kept = replay.filter(
            "assignment", batch, kEditLimit,
            [&](const std::vector<LiveAssignment>& l) { renderer.applyLiveAssignments(l, true); },
            [](const LiveAssignment& a) {
                return "instance=" + std::to_string(a.instance) + " layer=" + std::to_string(a.layer);
            });
        if (kept.empty()) continue;
        renderer.applyLiveAssignments(kept, false);
        applied.assignBatches.push_back(std::move(kept));
    }
    applied.transforms = replay.filter(
        "transform", transforms, kEditLimit, [&](const std::vector<InstanceTransform>& l) { checkTransforms(renderer, l); },
        [](const InstanceTransform& t) { return "instance=" + std::to_string(t.instance); });
    // The filter has already checked the full list, so a refusal by the check comes before the
    // first chunk changes anything.
    if (!applied.transforms.empty()) applyTransforms(renderer, applied.transforms);
    applied.delta.lights = replay.filter(
        "light", delta.lights, kEditLimit, [&](const std::vector<LiveLightEdit>& l) { renderer.applyLiveLights(l, true); },
        [](const LiveLightEdit& e) { return "id=" + std::to_string(e.id); });
    renderer.applyLiveLights(applied.delta.lights, false);
    // Limit 0: if the check refuses the visibility list, all of it is dropped and reported in one
    // line.
    applied.delta.visibility = replay.filter(
        "visibility", visibility, 0,
        [&](const std::vector<LiveVisibilityEdit>& l) { renderer.applyLiveVisibility(l, true); },
        [](const LiveVisibilityEdit& v) { return "instance=" + std::to_string(v.instance); });
    renderer.applyLiveVisibility(applied.delta.visibility, false);
    if (delta.environmentMap) {
        bool passed = false;
        // Only the check-only load is guarded. An exception from the real load below goes to the
        // caller, and the map is recorded as applied only after that load returns.
        try {
            renderer.loadLiveEnvironment(*delta.environmentMap, true);
            passed = true;
        } catch (const std::exception& e) {
            replay.skip("environment map", "", e.what());
        }
        if (passed) {
            renderer.loadLiveEnvironment(*delta.environmentMap, false);
            applied.delta.environmentMap = delta.environmentMap;
        }
    }
    // Copied so that the applied snapshot carries its additions with the new ids that its edits
    // refer to.
    applied.additions = entry.additions;

    // 11.
    bool identity = true;
    // Stays true when there are no rows. One failed add, or one that landed at another first id,
    // makes the summary say "mapped".
    for (const AddIdRemap& r : replay.remap) identity = identity && r.mapped && r.newFirst == r.hostFirst;
    log_stream::writeLine("LIVE REPLAY adds=" + std::to_string(entry.additions.size()) + "/" +
                          std::to_string(snapshot.additions.size()) + " adds_skipped=" +
                          std::to_string(entry.addsSkipped) + " edits_skipped=" + std::to_string(entry.editsSkipped) +
                          " transforms=" + std::to_string(applied.transforms.size()) +
                          " materials=" + std::to_string(applied.delta.materials.size()) +
                          " visibility=" + std::to_string(applied.delta.visibility.size()) +
                          " remap=" + (identity ? "identity" : "mapped"));
    return entry;
}
