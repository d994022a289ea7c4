/*
 * Folds each applied update into one running snapshot, so replaying it gives the end result
 * without the steps between. Transforms, lights, materials and visibility sit in lists sorted by
 * id, where a binary search finds the entry to overwrite or merge into. Assignment batches and
 * additions are appended instead, in the order they arrive. The text form is built from the
 * snapshot on request.
 */
#include "live/edit_journal.h"

#include <algorithm>

namespace {

// The entry of `id` in a list kept in id order, inserted when new.
template <typename T, typename Id>
T& entryFor(std::vector<T>& list, std::uint32_t id, Id idOf, bool& created) {
    // The search needs the list already sorted by id, and inserting at the found position keeps it
    // so. A new entry starts as a default value without the id, so the caller must assign a whole
    // record to it before the next search. With ids 2 and 7 stored, id 5 lands between them.
    auto at = std::lower_bound(list.begin(), list.end(), id, [&](const T& e, std::uint32_t v) { return idOf(e) < v; });
    created = at == list.end() || idOf(*at) != id;
    if (created) {
        at = list.insert(at, T{});
    }
    return *at;
}

template <typename T>
void take(std::optional<T>& stored, const std::optional<T>& edit) {
    if (edit) stored = edit;
}

void mergeLight(LiveLightEdit& stored, const LiveLightEdit& edit) {
    if (edit.record) {
        // The parts are cleared before the new ones are taken below, so a part sent together with
        // a whole record still applies on top of it.
        stored.record = edit.record;
        stored.enabled.reset();
        stored.color.reset();
        stored.intensityScale.reset();
    }
    take(stored.enabled, edit.enabled);
    take(stored.color, edit.color);
    take(stored.intensityScale, edit.intensityScale);
    // Empty text means the edit did not send the part, so a recorded profile or name can be
    // replaced but not cleared.
    if (!edit.profile.empty()) stored.profile = edit.profile;
    if (!edit.name.empty()) stored.name = edit.name;
}

void mergeMaterial(LiveMaterialEdit& stored, const LiveMaterialEdit& edit) {
    // A colour and a texture map exclude each other: the newer one stays.
    if (edit.color) stored.map.reset();
    // Both resets come before the takes: a stored map followed by an edit with only a colour
    // leaves the colour alone.
    if (edit.map) stored.color.reset();
    take(stored.color, edit.color);
    take(stored.map, edit.map);
    take(stored.roughness, edit.roughness);
    take(stored.metal, edit.metal);
    take(stored.ior, edit.ior);
    take(stored.reflectionIor, edit.reflectionIor);
    take(stored.metalness, edit.metalness);
    take(stored.transmission, edit.transmission);
    take(stored.reflection, edit.reflection);
    take(stored.normalScale, edit.normalScale);
    take(stored.emission, edit.emission);
    take(stored.opacity, edit.opacity);
    take(stored.cc, edit.cc);
}

}  // namespace

void recordLiveEdits(LiveSnapshot& journal, const std::vector<InstanceTransform>& transforms, const LiveDelta* delta) {
    bool created = false;
    for (const InstanceTransform& t : transforms)
        entryFor(journal.transforms, t.instance, [](const InstanceTransform& e) { return e.instance; }, created) = t;
    // A null delta is an update of transforms only.
    if (!delta) return;
    for (const LiveLightEdit& edit : delta->lights) {
        LiveLightEdit& stored = entryFor(journal.delta.lights, edit.id, [](const LiveLightEdit& e) { return e.id; }, created);
        if (created) stored = edit;
        else mergeLight(stored, edit);
    }
    for (const LiveMaterialEdit& edit : delta->materials) {
        LiveMaterialEdit& stored =
            entryFor(journal.delta.materials, edit.layer, [](const LiveMaterialEdit& e) { return e.layer; }, created);
        if (created) stored = edit;
        else mergeMaterial(stored, edit);
    }
    // Pairs are unique only within one batch, so a later batch may name the same pair again;
    // batches are therefore kept apart and in order.
    if (!delta->assignments.empty()) journal.assignBatches.push_back(delta->assignments);
    for (const LiveVisibilityEdit& edit : delta->visibility)
        entryFor(journal.delta.visibility, edit.instance, [](const LiveVisibilityEdit& e) { return e.instance; },
                 created) = edit;
    if (delta->environmentMap) journal.delta.environmentMap = delta->environmentMap;
}

void recordLiveAddition(LiveSnapshot& journal, const LiveAddition& addition) {
    if (!addition.bundles.empty()) journal.additions.push_back(addition);
}

std::string liveSnapshotText(const LiveSnapshot& journal) {
    if (journal == LiveSnapshot{}) return {};
    return writeLiveSnapshot(journal).dump();
}
