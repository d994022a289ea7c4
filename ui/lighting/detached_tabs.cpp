/*
 * Holds back host changes for detached tabs and merges them so that re-attaching replays only the
 * net result. bufferDetachedTabChanges strips a detached tab's parts from an incoming delta and
 * folds them into that tab's buffers. reattachTabChanges later folds the buffers into one pending
 * delta, which takeReattachDelta hands out once. All of this state lives in function-local statics
 * with no locking of their own.
 */
#include "ui/lighting/detached_tabs.h"

#include <utility>

#include "app/process/log_stream.h"

// Indexed directly by tab number, which is why there are four slots for three tabs.
std::array<TabLock, 4>& tabLocks() {
    static std::array<TabLock, 4> locks;
    return locks;
}

DetachedTabBuffers& detachedTabBuffers() {
    static DetachedTabBuffers buffers;
    return buffers;
}

std::optional<LiveDelta>& pendingReattachDelta() {
    static std::optional<LiveDelta> delta;
    return delta;
}

// An edit carrying a full record replaces whatever was kept, because it describes the whole light.
// Any other edit overwrites only the fields it sets, so a colour change followed by an intensity
// change keeps both.
void bufferLightEdit(std::map<std::uint32_t, LiveLightEdit>& buffer, const LiveLightEdit& edit) {
    auto it = buffer.find(edit.id);
    if (it == buffer.end() || edit.record) {
        buffer[edit.id] = edit;
        return;
    }
    LiveLightEdit& kept = it->second;
    if (edit.enabled) kept.enabled = edit.enabled;
    if (edit.color) kept.color = edit.color;
    if (edit.intensityScale) kept.intensityScale = edit.intensityScale;
}

void bufferMaterialEdit(std::map<std::uint32_t, LiveMaterialEdit>& buffer, const LiveMaterialEdit& edit) {
    auto it = buffer.find(edit.layer);
    if (it == buffer.end()) {
        buffer[edit.layer] = edit;
        return;
    }
    LiveMaterialEdit& kept = it->second;
    // Colour and map exclude each other, and the later one must clear the earlier or both would be
    // replayed. When a merged edit brings both, the map wins because it is handled second.
    if (edit.color) {
        kept.color = edit.color;
        kept.map.reset();
    }
    if (edit.map) {
        kept.map = edit.map;
        kept.color.reset();
    }
    // The same rule holds for `metal` and `metalness`, with `metalness` winning when both arrive
    // together.
    if (edit.metal) {
        kept.metal = edit.metal;
        kept.metalness.reset();
    }
    if (edit.metalness) {
        kept.metalness = edit.metalness;
        kept.metal.reset();
    }
    if (edit.roughness) kept.roughness = edit.roughness;
    if (edit.ior) kept.ior = edit.ior;
    if (edit.reflectionIor) kept.reflectionIor = edit.reflectionIor;
    if (edit.transmission) kept.transmission = edit.transmission;
    if (edit.reflection) kept.reflection = edit.reflection;
    if (edit.normalScale) kept.normalScale = edit.normalScale;
    if (edit.emission) kept.emission = edit.emission;
    if (edit.opacity) kept.opacity = edit.opacity;
    if (edit.cc) kept.cc = edit.cc;
}

// `from` stays that of the first kept assignment, so the entry always describes the whole move
// since then. Instance 7 going from layer 2 to 5 and then to 9 is kept as 2 to 9.
void bufferAssignment(std::map<std::uint32_t, LiveAssignment>& buffer, const LiveAssignment& assignment) {
    auto it = buffer.find(assignment.instance);
    if (it == buffer.end()) {
        buffer[assignment.instance] = assignment;
        return;
    }
    it->second.layer = assignment.layer;
    // Back on the layer it started from, the instance has no net change and its entry goes: 2 to 5
    // and then 5 to 2 leaves nothing to replay.
    if (it->second.layer == it->second.from) buffer.erase(it);
}

// What is moved out is also cleared from `delta`, so the caller is left with only the parts of
// attached tabs.
void bufferDetachedTabChanges(LiveDelta& delta) {
    std::array<TabLock, 4>& locks = tabLocks();
    DetachedTabBuffers& b = detachedTabBuffers();
    if (locks[1].detached && !delta.lights.empty()) {
        for (const LiveLightEdit& e : delta.lights) bufferLightEdit(b.lights, e);
        // Counts the changes that arrived, not the merged entries: two edits of one light add 2
        // here but fill one buffer slot. It has to run before the clear.
        locks[1].pending += delta.lights.size();
        delta.lights.clear();
        log_stream::writeLine("LIVE LOCK buffered lights count=" + std::to_string(locks[1].pending));
    }
    if (locks[2].detached && (!delta.materials.empty() || !delta.assignments.empty())) {
        for (const LiveMaterialEdit& e : delta.materials) bufferMaterialEdit(b.materialEdits, e);
        for (const LiveAssignment& a : delta.assignments) bufferAssignment(b.assignments, a);
        locks[2].pending += delta.materials.size() + delta.assignments.size();
        delta.materials.clear();
        delta.assignments.clear();
        log_stream::writeLine("LIVE LOCK buffered materials count=" + std::to_string(locks[2].pending));
    }
    if (locks[3].detached && !delta.visibility.empty()) {
        for (const LiveVisibilityEdit& v : delta.visibility) b.visibility[v.instance] = v.visible;
        locks[3].pending += delta.visibility.size();
        delta.visibility.clear();
        log_stream::writeLine("LIVE LOCK buffered visibility count=" + std::to_string(locks[3].pending));
    }
}

// For each kind of change the pending delta is merged first and the buffer second, so buffered
// values win. Earlier re-attachments not yet taken by the session are therefore kept and extended.
// The tab's `detached` flag and `pending` count are not touched here.
void reattachTabChanges(int tab) {
    std::optional<LiveDelta>& pending = pendingReattachDelta();
    if (!pending) pending.emplace();
    LiveDelta& d = *pending;
    DetachedTabBuffers& b = detachedTabBuffers();
    if (tab == 1) {
        std::map<std::uint32_t, LiveLightEdit> merged;
        for (const LiveLightEdit& e : d.lights) bufferLightEdit(merged, e);
        for (const auto& [id, e] : b.lights) bufferLightEdit(merged, e);
        d.lights.clear();
        // Rebuilding from the map leaves one edit per light, in ascending id order.
        for (auto& [id, e] : merged) d.lights.push_back(std::move(e));
        b.lights.clear();
    } else if (tab == 2) {
        std::map<std::uint32_t, LiveMaterialEdit> edits;
        for (const LiveMaterialEdit& e : d.materials) bufferMaterialEdit(edits, e);
        for (const auto& [layer, e] : b.materialEdits) bufferMaterialEdit(edits, e);
        d.materials.clear();
        for (auto& [layer, e] : edits) d.materials.push_back(std::move(e));
        std::map<std::uint32_t, LiveAssignment> assignments;
        for (const LiveAssignment& a : d.assignments) bufferAssignment(assignments, a);
        // A move still pending and its buffered reversal cancel out here as well, since the
        // session has taken neither.
        for (const auto& [instance, a] : b.assignments) bufferAssignment(assignments, a);
        d.assignments.clear();
        for (const auto& [instance, a] : assignments) d.assignments.push_back(a);
        b.materialEdits.clear();
        b.assignments.clear();
    } else if (tab == 3) {
        std::map<std::uint32_t, bool> visible;
        for (const LiveVisibilityEdit& v : d.visibility) visible[v.instance] = v.visible;
        for (const auto& [instance, v] : b.visibility) visible[instance] = v;
        d.visibility.clear();
        for (const auto& [instance, v] : visible) d.visibility.push_back({instance, v});
        b.visibility.clear();
    }
    // An empty delta is removed, so takeReattachDelta answers nullopt instead of handing the
    // session nothing to do.
    if (d == LiveDelta{}) pending.reset();
}

// The exchange empties the slot in the same step, so no delta is handed out twice.
std::optional<LiveDelta> takeReattachDelta() { return std::exchange(pendingReattachDelta(), std::nullopt); }

// Only the kept changes go. The lock's flags and count, and a delta already pending, stay as they
// are.
void dropTabBuffers(int tab) {
    DetachedTabBuffers& b = detachedTabBuffers();
    if (tab == 1) b.lights.clear();
    if (tab == 2) {
        b.materialEdits.clear();
        b.assignments.clear();
    }
    if (tab == 3) b.visibility.clear();
}

void resetDetachedTabs() {
    // Fields are reset one by one because the lock also holds the window handles of its banner and
    // buttons, which must survive.
    for (TabLock& lock : tabLocks()) {
        lock.detached = lock.lockedToHost = false;
        lock.pending = 0;
    }
    detachedTabBuffers() = DetachedTabBuffers{};
    pendingReattachDelta().reset();
}

bool lightsLockedToHost() { return tabLocks()[1].lockedToHost; }
bool materialsLockedToHost() { return tabLocks()[2].lockedToHost; }
bool objectsLockedToHost() { return tabLocks()[3].lockedToHost; }
