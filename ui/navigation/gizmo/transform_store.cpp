/*
 * Owns the override sets and turns changes in them into instance and light transforms for the
 * scene. A new set is installed as live, then reportTransformOverrides works out which keys differ
 * and sends only those objects, each as override times cached base. While no scene can take a set
 * it waits as the held set, and bindGizmoSceneAccess installs it later; logGizmoFrameLatency
 * retries that once the model has appeared. The base cache and the list of pointers into it are
 * tied together by an epoch counter, which must grow whenever entries may have been removed.
 */
#include "ui/navigation/gizmo/transform_store.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "app/process/log_stream.h"
#include "ui/navigation/gizmo/maths.h"
#include "ui/navigation/gizmo/state.h"
#include "ui/navigation/gizmo/writeback.h"
#include "ui/states/undo_brackets.h"

namespace {

using ResolvedBase = std::pair<std::uint32_t, const std::array<float, 12>*>;

// The cache entries an object's instances resolved to last time; still good while no entry
// has left the cache since (a drag step then skips a lookup per instance).
struct ResolvedBases {
    std::string key;
    const SceneObjects* model = nullptr;
    std::uint64_t epoch = 0;
    // Points into the base cache. Growth leaves the pointers valid, but erasing an entry leaves
    // its pointer dangling, so the list may be used only while epoch equals the store's
    // cacheEpoch.
    std::vector<ResolvedBase> bases;
};

struct Store {
    TransformOverrides live;
    TransformOverrides heldSet;
    bool held = false;
    InstanceBaseCache baseCache;
    GizmoLatency latency;
    std::uint64_t bindings = 0;
    // Grows whenever cache entries may have gone (erased, cleared, or handed out for editing).
    std::uint64_t cacheEpoch = 0;
    ResolvedBases resolved;
    std::vector<InstanceTransform> outgoing;  // reused from step to step
};

Store& store() {
    static Store s;
    return s;
}

bool sameFloats(const Transform3x4& a, const Transform3x4& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;  // a NaN never compares equal
    return true;
}

Transform3x4d toDouble(const std::array<float, 12>& m) {
    Transform3x4d d{};
    for (std::size_t i = 0; i < m.size(); ++i) d[i] = m[i];
    return d;
}

// M x B in doubles, stored as floats: composeTransforms of the two, in the same order of
// operations, without the copies (it runs once per instance on every drag step).
inline void composeOntoBase(const Transform3x4d& m, const std::array<float, 12>& b, std::uint32_t id,
                            InstanceTransform& out) {
    out.instance = id;
    // The implied last row of B is 0 0 0 1, so M's own translation enters only column 3. With M
    // moving x by 2 and a base at x = 5, the result is 2 + 1 * 5 = 7.
    for (int row = 0; row < 3; ++row) {
        const double m0 = m[row * 4], m1 = m[row * 4 + 1], m2 = m[row * 4 + 2];
        for (int col = 0; col < 4; ++col) {
            double v = col == 3 ? m[row * 4 + 3] : 0.0;
            v += m0 * static_cast<double>(b[col]);
            v += m1 * static_cast<double>(b[4 + col]);
            v += m2 * static_cast<double>(b[8 + col]);
            out.worldFromObject[row * 4 + col] = static_cast<float>(v);
        }
    }
}

// An object without an entry counts as identity, which is how a dropped override becomes a return
// to the base. The reference may point into the set, so it must not outlive a change to that set.
const Transform3x4& overrideOf(const TransformOverrides& set, const std::string& key) {
    const Transform3x4* found = set.find(key);
    return found ? *found : kIdentityTransform;
}

}  // namespace

TransformOverrides& liveTransformOverrides() { return store().live; }
InstanceBaseCache& instanceBaseCache() {
    // The caller gets a reference it can edit, so the resolved list is given up in advance. Ask
    // for the cache again before each edit: changes through a kept reference don't move the epoch.
    ++store().cacheEpoch;
    return store().baseCache;
}
GizmoLatency& gizmoLatency() { return store().latency; }
std::uint64_t gizmoSceneBindings() { return store().bindings; }

bool transformSceneReady() {
    const SceneAccessCallbacks& a = gizmoSceneAccess();
    return a.sceneObjects && a.sceneObjects() && a.applyInstanceTransforms;
}

const TransformOverrides& currentTransformOverrides() {
    // A held set stops being reported as soon as the scene is ready, even before it has been
    // installed.
    return store().held && !transformSceneReady() ? store().heldSet : store().live;
}

bool equalObjectTransforms(const std::vector<ObjectTransformOverride>& a, const std::vector<ObjectTransformOverride>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || !sameFloats(a[i].delta, b[i].delta)) return false;
    return true;
}

bool equalLightTransforms(const std::vector<LightTransformOverride>& a, const std::vector<LightTransformOverride>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].source != b[i].source || !sameFloats(a[i].delta, b[i].delta)) return false;
    return true;
}

// When the scene isn't ready, the held set is replaced and the live set is left alone.
void setTransformOverrides(const TransformOverrides& set, const std::string& reason) {
    TransformOverrides copy = set;
    copy.normalize();
    Store& s = store();
    if (!transformSceneReady()) {
        s.heldSet = std::move(copy);
        s.held = true;
        return;
    }
    // The lists are compared position by position, hence the normalize() above. An equal set
    // returns without sending anything or refreshing the overlay.
    if (equalObjectTransforms(copy.objects, s.live.objects) && equalLightTransforms(copy.lights, s.live.lights)) return;
    // The old set has to be kept until the report: it is the only record of objects whose override
    // has just vanished and which must go back to their bases.
    TransformOverrides previous = std::move(s.live);
    s.live = std::move(copy);
    reportTransformOverrides(previous, reason);
}

void bindGizmoSceneAccess(SceneAccessCallbacks bundle) {
    Store& s = store();
    GizmoState& state = gizmoState();
    // A gesture can't carry over to another scene, so it is ended and its undo step closed before
    // the callbacks change.
    if (state.active) {
        state.active = false;
        endUndoStep();
    }
    gizmoSceneAccess() = std::move(bundle);
    // Instance ids mean something else in the next scene, so the old bases must not be multiplied
    // into it. The epoch grows with the clear because the resolved list still points at the
    // removed entries.
    s.baseCache.clear();
    ++s.cacheEpoch;
    clearWritebackTables();
    ++s.bindings;
    if (!gizmoSceneAccess().applyInstanceTransforms || !s.held) return;
    s.held = false;
    // An applier can be bound before the objects model exists. The set then stays held for a later
    // attempt.
    if (!transformSceneReady()) {
        s.held = true;
        return;
    }
    beginUnrecordedChange();
    // A copy, since only the two lists of the live set are replaced below. It must be taken before
    // they are.
    TransformOverrides previous = s.live;
    s.live.objects = std::move(s.heldSet.objects);
    s.live.lights = std::move(s.heldSet.lights);
    s.heldSet = {};
    s.live.normalize();
    reportTransformOverrides(previous, "project");
    log_stream::Line("GIZMO PROJECT")
        .field("objects", s.live.objects.size())
        .field("lights", s.live.lights.size())
        .write();
    endUnrecordedChange();
}

bool applyObjectOverridesToInstances(const std::vector<std::string>& keys, std::string& error) {
    Store& s = store();
    const SceneAccessCallbacks& access = gizmoSceneAccess();
    const SceneObjects* model = access.sceneObjects ? access.sceneObjects() : nullptr;
    // With no scene to send to, the call succeeds only if there was nothing to send.
    if (!model || !access.applyInstanceTransforms) return keys.empty();
    std::vector<InstanceTransform>& outgoing = s.outgoing;
    outgoing.clear();
    std::vector<std::uint32_t> forget;
    for (const std::string& key : keys) {
        const int item = model->findItem(key);
        if (item < 0) continue;
        const ObjectItem& object = model->items[static_cast<std::size_t>(item)];
        const Transform3x4& m = overrideOf(s.live, key);
        // Identity means the object goes back to its base. Its cached bases are sent once more
        // unchanged and then forgotten; an instance without a cached base is skipped, as there is
        // nothing to put back.
        const bool identity = isIdentityTransform(m);
        const Transform3x4d md = toDouble(m);
        // The bases first (the cache fills on this thread), then the products, in parallel for
        // large objects: the cache's elements keep their addresses while it grows.
        const ResolvedBases& last = s.resolved;
        // The store remembers one object's list. Dragging a single object reuses it from step to
        // step, while a drag of several replaces it for each key and looks the bases up again. The
        // count check rejects a list that no longer fits the object.
        const bool reuse = !identity && last.model == model && last.epoch == s.cacheEpoch && last.key == key &&
                           last.bases.size() == object.instanceCount;
        std::vector<ResolvedBase> fresh;
        if (!reuse) {
            fresh.reserve(object.instanceCount);
            for (const InstanceRange& range : object.ranges) {
                for (std::uint32_t i = 0; i < range.count; ++i) {
                    const std::uint32_t id = range.first + i;
                    auto cached = s.baseCache.find(id);
                    if (cached == s.baseCache.end()) {
                        std::array<float, 12> base{};
                        // An instance whose base can't be read is left out. The list is then
                        // shorter than instanceCount, so it is not kept and the next step tries
                        // again.
                        if (identity || !access.instanceBaseTransform || !access.instanceBaseTransform(id, base)) continue;
                        cached = s.baseCache.emplace(id, base).first;
                    }
                    fresh.emplace_back(id, &cached->second);
                    if (identity) forget.push_back(id);
                }
            }
        }
        // Every instance resolved: the list is kept for the next step.
        const bool keep = !reuse && !identity && fresh.size() == object.instanceCount;
        if (keep) s.resolved = {key, model, s.cacheEpoch, std::move(fresh)};
        // After a keep, fresh has been moved from, so the products must read the stored list.
        const std::vector<ResolvedBase>& bases = reuse || keep ? s.resolved.bases : fresh;
        const std::size_t at = outgoing.size();
        // The list gets its full size before the parallel part, so no task reallocates it and each
        // writes only its own slots. If the first object has 3 instances and the second 5, the
        // second fills slots 3 to 7.
        outgoing.resize(at + bases.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bases.size(), kComposeGrain), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t k = r.begin(); k != r.end(); ++k)
                composeOntoBase(md, *bases[k].second, bases[k].first, outgoing[at + k]);
        });
    }
    // Erasing waits until the products are done, because the lists built in the loop point at
    // these entries.
    for (std::uint32_t id : forget) s.baseCache.erase(id);
    if (!forget.empty()) ++s.cacheEpoch;
    try {
        if (outgoing.size() <= kInstanceChunk) {
            if (!outgoing.empty()) access.applyInstanceTransforms(outgoing);
        } else {
            // 10000 transforms go out as 4096, 4096 and 1808. The copies this makes are avoided
            // above, where a short list is passed as it is.
            for (std::size_t at = 0; at < outgoing.size(); at += kInstanceChunk) {
                const auto first = outgoing.begin() + static_cast<std::ptrdiff_t>(at);
                const auto last = outgoing.begin() + static_cast<std::ptrdiff_t>(std::min(outgoing.size(), at + kInstanceChunk));
                access.applyInstanceTransforms({first, last});
            }
        }
    } catch (const std::exception& e) {
        // The applier's exception becomes the error text. Chunks sent before it have already been
        // handed over, and no latency stamp is set.
        error = e.what();
        return false;
    }
    if (!outgoing.empty()) {
        s.latency.sent = std::chrono::steady_clock::now();
        s.latency.pending = true;
    }
    return true;
}

std::map<std::uint32_t, Transform3x4> lightOverrideMap() {
    std::map<std::uint32_t, Transform3x4> transforms;
    // If an id occurs twice, the later entry wins.
    for (const LightTransformOverride& l : store().live.lights) transforms[l.id] = l.delta;
    return transforms;
}

bool applyLightOverridesToScene(std::string& error) {
    Store& s = store();
    if (!gizmoSceneAccess().applyLightTransforms) return s.live.lights.empty();
    try {
        // The whole map is sent each time, not a difference: a light whose override was removed is
        // simply absent from it.
        gizmoSceneAccess().applyLightTransforms(lightOverrideMap());
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

void reportTransformOverrides(const TransformOverrides& previous, const std::string& reason) {
    Store& s = store();
    std::vector<std::string> keys;
    for (const auto& o : previous.objects) keys.push_back(o.key);
    // Keys come from both sets, so removed overrides are seen too. With A and B before and B and C
    // now, the union is A, B, C; if B's matrix is unchanged it is dropped, A is sent back to its
    // base and C is moved.
    for (const auto& o : s.live.objects) keys.push_back(o.key);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::erase_if(keys, [&](const std::string& k) { return sameFloats(overrideOf(previous, k), overrideOf(s.live, k)); });
    std::string error;
    const auto status = [&](const std::string& text) {
        if (gizmoSceneAccess().setStatus) gizmoSceneAccess().setStatus(text);
    };
    if (!applyObjectOverridesToInstances(keys, error)) status("Transforms (" + reason + "): " + error);
    // Cleared so that a message from the objects can't show up in the one for the lights.
    error.clear();
    if (!equalLightTransforms(previous.lights, s.live.lights) && !applyLightOverridesToScene(error))
        status("Light transforms (" + reason + "): " + error);
    if (gizmoSceneAccess().refreshOverlay) gizmoSceneAccess().refreshOverlay();
}

// Sends nothing to the scene. The set is stored as given; bindGizmoSceneAccess normalizes it when
// it becomes live.
void holdProjectTransformOverrides(const TransformOverrides& set) {
    Store& s = store();
    s.live = {};
    s.baseCache.clear();
    ++s.cacheEpoch;
    s.heldSet = set;
    s.held = true;
}

void logGizmoFrameLatency(bool framePresented) {
    Store& s = store();
    // Each stamp is reported at most once. Several sends before one frame overwrite the stamp, so
    // the time runs from the last of them.
    if (framePresented && s.latency.pending) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s.latency.sent).count();
        log_stream::Line("GIZMO FRAME")
            .field("latency_ms", formatFixed(ms, 2))
            .field("apply_ms", formatFixed(s.latency.lastApplyMs, 3))
            .write();
        s.latency.pending = false;
    }
    if (s.held && transformSceneReady()) {
        // Binding the same callbacks again is what installs the held set. It works on a copy
        // because the bind assigns to the very record read here, and it also empties the caches
        // and counts as a new binding.
        SceneAccessCallbacks bound = gizmoSceneAccess();
        bindGizmoSceneAccess(std::move(bound));
    }
    if (gizmoSceneAccess().refreshOverlay) gizmoSceneAccess().refreshOverlay();
}

void resetTransformStore() {
    // The resolved list goes together with the epoch, so a counter starting again at 0 can't match
    // an old list.
    store() = Store{};
    gizmoSceneAccess() = {};
}
