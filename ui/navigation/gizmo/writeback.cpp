/*
 * Holds the shared write-back tables and the clock their ticks come from. markWritebackPending
 * flags a committed change here; the pump reads the same records, sends what is dirty and tracks
 * it until the host answers. Each table is built on first use.
 */
#include "ui/navigation/gizmo/writeback.h"

#include <chrono>

namespace {

std::uint64_t (*g_tickSource)() = nullptr;

}  // namespace

std::map<std::string, GizmoWriteback>& pendingObjectWritebacks() {
    static std::map<std::string, GizmoWriteback> table;
    return table;
}

std::map<std::uint32_t, GizmoWriteback>& pendingLightWritebacks() {
    static std::map<std::uint32_t, GizmoWriteback> table;
    return table;
}

std::map<std::uint64_t, WritebackInFlight>& writebacksInFlight() {
    static std::map<std::uint64_t, WritebackInFlight> table;
    return table;
}

void clearWritebackTables() {
    pendingObjectWritebacks().clear();
    pendingLightWritebacks().clear();
    writebacksInFlight().clear();
}

std::uint64_t gizmoTickMs() {
    if (g_tickSource) return g_tickSource();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void setGizmoTickSource(std::uint64_t (*source)()) { g_tickSource = source; }

void markWritebackPending(const GizmoTarget& target) {
    const std::uint64_t now = gizmoTickMs();
    if (target.kind == kTargetObjects) {
        for (const std::string& key : targetObjectKeys(target)) {
            // Indexing creates a record with an identity base for an object not yet tracked and
            // leaves base and sent alone otherwise. The new tick restarts the pump's settle delay,
            // so quick edits go out as one request.
            GizmoWriteback& r = pendingObjectWritebacks()[key];
            r.dirty = true;
            r.changedTick = now;
        }
    } else if (target.kind == kTargetSceneLight) {
        GizmoWriteback& r = pendingLightWritebacks()[target.lightId];
        r.dirty = true;
        r.changedTick = now;
    }
}
