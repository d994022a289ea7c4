/*
 * Keeps the linked host and the local transform overrides in step. applyGizmoWritebackResult takes
 * in results, expires old requests, then sends each settled change as a delta against base, the
 * part of the override the host is believed to hold. When the host's own update arrives,
 * applyHostTransformEcho or applyHostLightTransforms takes that part out of the override, so the
 * picture stays put. They share the records in the write-back tables, and in their products
 * composeTransforms(a, b) applies b first.
 */
#include "ui/navigation/gizmo/writeback_pump.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "batch/transform_helpers.h"
#include "batch/view_state_moves.h"
#include "renderer/core/parallel.h"
#include "ui/navigation/gizmo/overlay.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/navigation/gizmo/state.h"
#include "ui/navigation/gizmo/writeback.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/states/state_rebase.h"
#include "ui/states/undo_brackets.h"

namespace {

// Not reset with a new project, so a late result for an earlier project's request matches nothing
// in the cleared table.
std::uint64_t g_nextId = kFirstWritebackId;

// When the user was last told that the host moved an object that carries an override.
std::map<std::string, std::uint64_t>& hostMoveNoticeTimes() {
    static std::map<std::string, std::uint64_t> times;
    return times;
}

Transform3x4d toDouble(const std::array<float, 12>& m) {
    Transform3x4d d{};
    for (std::size_t i = 0; i < m.size(); ++i) d[i] = m[i];
    return d;
}

bool invertible(const Transform3x4d& m) {
    const double det = determinant3x3(m);
    return std::isfinite(det) && std::abs(det) > 1e-12;
}

Transform3x4d inverse(const Transform3x4d& m) { return batch::invertAffine(m); }

// Within `linear` of the identity, `translation` in the fourth column.
bool nearIdentity(const Transform3x4d& m, double linear, double translation) {
    for (std::size_t i = 0; i < 12; ++i)
        if (!(std::abs(m[i] - kIdentity3x4d[i]) <= (i % 4 == 3 ? translation : linear))) return false;
    return true;
}

// The product of the deltas still awaiting an echo or a result, in send order.
Transform3x4d rebuiltBase(const GizmoWriteback& r) {
    Transform3x4d base = kIdentity3x4d;
    for (const auto& [id, delta] : r.sent) base = composeTransforms(delta, base);
    return base;
}

void settleIfHome(GizmoWriteback& r) {
    // Snapping to the exact identity keeps rounding from repeated products from holding a finished
    // round trip in flight.
    if (nearIdentity(r.base, 1e-5, 1e-3)) {
        r.base = kIdentity3x4d;
        r.inFlight = false;
        r.sent.clear();
    }
}

void gizmoWritebackPumpStatus(const std::string& text) {
    if (gizmoSceneAccess().setStatus) gizmoSceneAccess().setStatus(text);
}

void sendOne(std::uint64_t now, const WritebackSender& sender, bool light, const std::string& key, std::uint32_t lightId,
             GizmoWriteback& r, const std::array<float, 12>& current) {
    if (!r.dirty || now - r.changedTick < kWritebackSettleMs) return;
    // Cleared before the checks below, so a change too small to send isn't tried again until
    // another commit marks it.
    r.dirty = false;
    const Transform3x4d m = toDouble(current);
    // Only what the host lacks is sent: with base at x +2 and the override at +5, d is +3, and
    // base becomes +5 below. A singular base can't be divided out, so the whole override goes
    // instead.
    const Transform3x4d d = invertible(r.base) ? composeTransforms(m, inverse(r.base)) : m;
    if (nearIdentity(d, 1e-6, 1e-4)) return;
    const std::uint64_t id = g_nextId++;
    nlohmann::json request = {{"id", id}, {"kind", "transform"}, {"target", light ? "light" : "object"}};
    const SceneAccessCallbacks& a = gizmoSceneAccess();
    if (light) {
        request["light"] = lightId;
        const std::string source = a.lightRowName ? a.lightRowName(static_cast<int>(lightId)) : std::string();
        if (!source.empty()) request["source"] = source;
    } else {
        const SceneObjects* model = a.sceneObjects ? a.sceneObjects() : nullptr;
        const int item = model ? model->findItem(key) : -1;
        if (item < 0) return;
        const ObjectItem& object = model->items[static_cast<std::size_t>(item)];
        request["key"] = key;
        request["name"] = object.name;
        if (!object.ranges.empty()) request["instance"] = object.ranges[0].first;
        request["instances"] = object.instanceCount;
    }
    request["delta"] = d;
    // The replace handler substitutes invalid UTF-8 in a name, where the default handler would
    // throw.
    sender(id, request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // The order matters: rebuiltBase multiplies in it, and an echo retires the oldest entry first.
    r.sent.emplace_back(id, d);
    r.base = composeTransforms(d, r.base);
    r.inFlight = true;
    r.sentTick = now;
    writebacksInFlight()[id] = {light, light ? std::string() : key, lightId, d};
    log_stream::Line("GIZMO WRITEBACK SEND")
        .field("id", id)
        .field("target", light ? "light" : "object")
        .text("key", light ? std::to_string(lightId) : key)
        .write();
}

void handleResult(const std::string& text) {
    const nlohmann::json result = nlohmann::json::parse(text, nullptr, false);
    if (!result.is_object()) return;
    const auto idField = result.find("id");
    if (idField == result.end() || !idField->is_number()) return;
    std::uint64_t id = 0;
    if (idField->is_number_unsigned()) {
        id = idField->get<std::uint64_t>();
    } else if (idField->is_number_integer()) {
        if (idField->get<std::int64_t>() < 0) return;
        id = static_cast<std::uint64_t>(idField->get<std::int64_t>());
    } else {
        // An id may come back in floating form, such as 2e12. It has to be whole and below 2^64,
        // since casting a larger value is undefined.
        const double v = idField->get<double>();
        if (!(v >= 0 && v < 18446744073709551616.0) || std::floor(v) != v) return;
        id = static_cast<std::uint64_t>(v);
    }
    const auto entry = writebacksInFlight().find(id);
    if (entry == writebacksInFlight().end()) return;
    const auto textOf = [&](const char* name) {
        const auto it = result.find(name);
        return it != result.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string statusText = textOf("status"), message = textOf("message");
    GizmoWriteback& r = entry->second.light ? pendingLightWritebacks()[entry->second.lightId]
                                            : pendingObjectWritebacks()[entry->second.key];
    // An applied result leaves base and inFlight alone, because the echo or the timeout settles
    // them. Anything else, a missing status included, is a refusal: with +2 and +3 sent, refusing
    // the first takes base from +5 to +3. The override isn't touched, so the next committed change
    // carries the refused part again.
    if (statusText != "applied") {
        // Only the refused delta leaves the base; later sends still in flight stay in it.
        std::erase_if(r.sent, [id](const auto& s) { return s.first == id; });
        r.base = rebuiltBase(r);
        settleIfHome(r);
        gizmoWritebackPumpStatus("Live Link: the transform stays in Halcyte (" + message + ").");
    }
    log_stream::Line("GIZMO WRITEBACK RESULT").field("id", id).text("status", statusText).text("message", message).write();
    writebacksInFlight().erase(entry);
}

template <typename Table>
void timeOut(Table& table, std::uint64_t now) {
    for (auto& [key, r] : table) {
        // The time runs from the latest send. Giving up returns base to identity, so the next
        // change sends the full override. The writebacksInFlight entry stays, and a late result is
        // still matched and logged.
        if (r.inFlight && now - r.sentTick > kWritebackTimeoutMs) {
            r.inFlight = false;
            r.base = kIdentity3x4d;
            r.sent.clear();
        }
    }
}

}  // namespace

std::uint64_t peekWritebackId() { return g_nextId; }

void applyProjectTransformOverrides(const TransformOverrides& project) {
    loadGizmoSettings();
    gizmoState() = GizmoState{};
    hoverHandle() = kHandleNone;
    clearWritebackTables();
    hostMoveNoticeTimes().clear();
    gizmoSelectionMemory() = GizmoSelectionMemory{};
    holdProjectTransformOverrides(project);
    forgetGizmoOverlayPicture();
}

void applyGizmoWritebackResult(bool allowSend, const WritebackSender& sender, const std::vector<std::string>& results,
                               bool mouseButtonDown) {
    // Results and timeouts are handled even when sending is off, and first, so that the deltas
    // below are measured against an up-to-date base.
    for (const std::string& text : results) handleResult(text);
    const std::uint64_t now = gizmoTickMs();
    timeOut(pendingObjectWritebacks(), now);
    timeOut(pendingLightWritebacks(), now);
    if (!allowSend || !sender || !loadGizmoSettings().writeBack || gizmoState().active || mouseButtonDown) return;
    const TransformOverrides& live = liveTransformOverrides();
    for (auto& [key, r] : pendingObjectWritebacks()) {
        const Transform3x4* m = live.find(key);
        // An object without an override counts as identity, so a reset is sent too: with base at
        // +5 the delta is -5.
        sendOne(now, sender, false, key, 0, r, m ? *m : kIdentityTransform);
    }
    for (auto& [id, r] : pendingLightWritebacks()) {
        Transform3x4 m = kIdentityTransform;
        for (const LightTransformOverride& l : live.lights)
            if (l.id == id) m = l.delta;
        sendOne(now, sender, true, {}, id, r, m);
    }
}

void applyHostTransformEcho(std::vector<InstanceTransform>& list) {
    const SceneAccessCallbacks& a = gizmoSceneAccess();
    const SceneObjects* model = a.sceneObjects ? a.sceneObjects() : nullptr;
    auto& cache = instanceBaseCache();
    if (!model || cache.empty() || list.empty()) return;
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!cache.count(list[i].instance)) continue;
        const int item = model->itemOfInstance(list[i].instance);
        if (item >= 0) groups[model->items[static_cast<std::size_t>(item)].key].push_back(i);
    }
    if (groups.empty()) return;
    // The early returns all come before this, since an opened bracket has to reach
    // endUnrecordedChange.
    beginUnrecordedChange();
    TransformOverrides& live = liveTransformOverrides();
    std::vector<InstanceTransform> appended;
    for (const auto& [key, positions] : groups) {
        const Transform3x4* found = live.find(key);
        const Transform3x4d m = toDouble(found ? *found : kIdentityTransform);
        GizmoWriteback& r = pendingObjectWritebacks()[key];
        const bool echo = r.inFlight;
        // b is the host's old transform and n its new one; the first listed instance stands for
        // the whole object. b must be read before the cache is overwritten below.
        const Transform3x4d b = toDouble(cache[list[positions[0]].instance]);
        const Transform3x4d n = toDouble(list[positions[0]].worldFromObject);
        Transform3x4d next = m;
        if (echo) {
            if (invertible(b) && invertible(n)) {
                const Transform3x4d c = composeTransforms(n, inverse(b));
                if (invertible(c)) {
                    r.base = composeTransforms(r.base, inverse(c));
                    // The stored states' overrides of the object stay on top of the host's move.
                    rebaseStatesForHostTransform(key, batch::toFloatTransform(c));
                }
                if (!r.sent.empty()) r.sent.erase(r.sent.begin());
                // Chosen so that next applied to n equals m applied to b, which keeps the object
                // where it is drawn. Say +5 was sent and the user has gone on to +8: the host
                // moves by +5, base falls to identity, next is +3, and 5 + 3 is still 8.
                next = composeTransforms(composeTransforms(m, b), inverse(n));
            }
            settleIfHome(r);
        } else {
            // With nothing in flight the host moved the object itself. The override stays on top
            // of the new placement, and the user is told only if it does more than the identity.
            const std::uint64_t now = gizmoTickMs();
            std::uint64_t& noticed = hostMoveNoticeTimes()[key];
            if (!nearIdentity(m, 1e-7, 1e-5) && now - noticed >= kHostMoveNoticeMs) {
                noticed = now;
                const int owner = model->findItem(key);
                const std::string name = owner >= 0 ? model->items[static_cast<std::size_t>(owner)].name : key;
                gizmoWritebackPumpStatus("Live Link: the host moved " + name +
                       "; the Halcyte transform stays on top (Reset transform to follow the host).");
            }
            log_stream::Line("GIZMO HOST CHANGED").text("key", key).write();
        }
        if (nearIdentity(next, 1e-5, 1e-3)) next = kIdentity3x4d;
        // The cache takes the host's plain transforms before the override is composed into the
        // list; the other way round, the next update would count the override twice.
        for (std::size_t p : positions) cache[list[p].instance] = list[p].worldFromObject;
        live.set(key, batch::toFloatTransform(next));
        const bool settled = nearIdentity(next, 1e-7, 1e-5);
        if (!settled)
            for (std::size_t p : positions)
                list[p].worldFromObject = batch::toFloatTransform(composeTransforms(next, toDouble(list[p].worldFromObject)));
        const int item = model->findItem(key);
        if (item >= 0) {
            const ObjectItem& object = model->items[static_cast<std::size_t>(item)];
            for (const InstanceRange& range : object.ranges) {
                for (std::uint32_t id = range.first; id < range.first + range.count; ++id) {
                    const bool inGroup = std::any_of(positions.begin(), positions.end(),
                                                     [&](std::size_t p) { return list[p].instance == id; });
                    const auto cached = cache.find(id);
                    // An echo changes the override, so the object's instances that the host didn't
                    // list need new transforms too, built from their cached bases. Without an echo
                    // the override stays the same and they need none.
                    if (echo && !inGroup && cached != cache.end())
                        appended.push_back({id, settled ? cached->second
                                                        : batch::toFloatTransform(composeTransforms(next, toDouble(cached->second)))});
                }
            }
            // An identity override needs no bases, so they go once the loop above has read them.
            // Later host updates of these instances then pass through unchanged.
            if (settled)
                for (const InstanceRange& range : object.ranges)
                    for (std::uint32_t id = range.first; id < range.first + range.count; ++id) cache.erase(id);
        }
        log_stream::Line("GIZMO HOST TRANSFORM")
            .text("key", key)
            .field("echo", echo ? 1 : 0)
            .field("settled", settled ? 1 : 0)
            .field("in_flight", r.inFlight ? 1 : 0)
            .write();
    }
    list.insert(list.end(), appended.begin(), appended.end());
    // The stable sort keeps the list's own entries ahead of appended ones for the same instance,
    // and unique keeps the first, leaving one entry per instance in ascending order.
    std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.instance < y.instance; });
    list.erase(std::unique(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.instance == y.instance; }),
               list.end());
    if (a.refreshOverlay) a.refreshOverlay();
    endUnrecordedChange();
}

void applyHostLightTransforms(const std::vector<std::uint32_t>& placedLightIds) {
    beginUnrecordedChange();
    bool any = false;
    TransformOverrides& live = liveTransformOverrides();
    for (std::uint32_t id : placedLightIds) {
        const auto it = pendingLightWritebacks().find(id);
        if (it == pendingLightWritebacks().end() || !it->second.inFlight) continue;
        GizmoWriteback& r = it->second;
        Transform3x4d o = kIdentity3x4d;
        std::string name;
        for (const LightTransformOverride& l : live.lights)
            if (l.id == id) {
                o = toDouble(l.delta);
                name = l.source;
            }
        // No old placement is kept for lights to measure the host's move by, so all of base is
        // taken to have landed. With +5 sent and the override now at +8, +3 remains; if the
        // override was reset meanwhile, -5 remains.
        if (invertible(r.base)) o = composeTransforms(o, inverse(r.base));
        r.base = kIdentity3x4d;
        r.inFlight = false;
        r.sent.clear();
        if (nearIdentity(o, 1e-5, 1e-3)) o = kIdentity3x4d;
        live.setLight(id, name, batch::toFloatTransform(o));
        log_stream::Line("GIZMO HOST LIGHT").field("id", id).field("settled", nearIdentity(o, 1e-7, 1e-5) ? 1 : 0).write();
        any = true;
    }
    std::string error;
    if (any && !applyLightOverridesToScene(error)) gizmoWritebackPumpStatus("Light transforms: " + error);
    endUnrecordedChange();
}
