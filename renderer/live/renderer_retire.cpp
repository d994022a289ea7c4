// Instances leaving the live scene for good (the host deleted them) and the user's own
// hiding of objects in the studio; both through the instance masks.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"

// Both methods expand runs of instances into single ids, clip them to the static instance count
// and record the result as one byte per instance in the live scene state. Only ids whose byte
// changes go on to refreshInstanceMasks, and their combined dependency flags then go to
// refreshLiveDependents. Retiring also takes the ids out of the dynamic list and returns how many
// left it; nothing here clears a retired byte, while viewer hiding can be switched both ways.
std::uint64_t Renderer::retireLiveInstances(const std::vector<InstanceRun>& runs) {
    if (runs.empty() || !live_.liveScene) return 0;
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t n = scene_.staticInstances.size();
    std::vector<std::uint32_t> ids;
    for (const InstanceRun& run : runs)
        for (std::uint64_t i = run.first; i < std::uint64_t(run.first) + run.count && i < n; ++i)
            if (i != scene_.top.movingInstance) ids.push_back(static_cast<std::uint32_t>(i));
    // Runs may overlap, so duplicates are removed; the sorted order is also what the binary search
    // over the dynamic list needs.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Without an updatable static part the instances are only hidden as a visibility edit: no
    // retired byte is set and the dynamic list stays as it is.
    if (!scene_.top.staticUpdatable) {
        std::vector<LiveVisibilityEdit> hide;
        for (std::uint32_t i : ids) hide.push_back({i, false});
        applyLiveVisibility(hide, false);
        return 0;
    }
    LiveSceneState& s = *live_.liveScene;
    if (s.retiredInstances.size() < n) s.retiredInstances.resize(n, 0);
    std::vector<std::uint32_t> fresh;
    std::uint8_t flags = 0;
    for (std::uint32_t i : ids) {
        // An instance retired by an earlier call is skipped, so repeating a request refreshes no
        // masks.
        if (s.retiredInstances[i]) continue;
        s.retiredInstances[i] = 1;
        fresh.push_back(i);
        if (i < lights_.emitters.dependencyFlags.size()) flags |= lights_.emitters.dependencyFlags[i];
    }
    if (!fresh.empty()) {
        refreshInstanceMasks(fresh);
        refreshLiveDependents(flags, true);
    }
    std::vector<std::uint32_t> keptIds;
    std::vector<RaytracingInstanceDesc> keptDescs;
    std::uint64_t dropped = 0;
    for (std::size_t k = 0; k < scene_.top.dynamicIds.size(); ++k) {
        const std::uint32_t id = scene_.top.dynamicIds[k];
        // The test uses all requested ids, not just the fresh ones, so an instance retired earlier
        // but still listed as dynamic is dropped too.
        if (id != scene_.top.movingInstance && std::binary_search(ids.begin(), ids.end(), id)) {
            ++dropped;
            if (id < scene_.top.staticCount) markStaticInstanceDirty(id);
            continue;
        }
        keptIds.push_back(id);
        keptDescs.push_back(scene_.top.dynamicDescs[k]);
    }
    if (dropped) {
        // Ids and descriptors are filtered in step, because the same index must name the same
        // instance in both.
        scene_.top.dynamicIds = std::move(keptIds);
        scene_.top.dynamicDescs = std::move(keptDescs);
        // Dropping entries shifts the slots behind them. With ids {3, 7, 9} and 9 moving, retiring
        // 7 leaves {3, 9} and the slot goes from 2 to 1. The search relies on ascending ids, which
        // the filter preserves.
        scene_.top.movingSlot = static_cast<std::uint64_t>(
            std::lower_bound(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), scene_.top.movingInstance) - scene_.top.dynamicIds.begin());
        writeDynamicDescriptors();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    log_stream::writeLine("LIVE RETIRE instances=" + std::to_string(ids.size()) + " dynamic_removed=" +
                          std::to_string(dropped) + " dynamic=" + std::to_string(scene_.top.dynamicIds.size()) +
                          " ms=" + log_stream::formatDefault(ms));
    return dropped;
}

std::uint64_t Renderer::setViewerVisibility(const std::vector<InstanceRun>& runs, bool hidden) {
    if (!live_.liveScene || !scene_.top.staticUpdatable)
        throw std::runtime_error("Object visibility needs a live session (the viewer was started with --offline)");
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t n = scene_.staticInstances.size();
    LiveSceneState& s = *live_.liveScene;
    if (s.viewerHidden.size() < n) s.viewerHidden.resize(n, 0);
    std::vector<std::uint32_t> changed;
    std::uint8_t flags = 0;
    for (const InstanceRun& run : runs) {
        // The sum is taken in 64 bits so that a run near the top of the 32-bit range cannot wrap
        // to a small end before it is clipped to n.
        const std::uint64_t end = std::min<std::uint64_t>(n, std::uint64_t(run.first) + run.count);
        for (std::uint64_t i = run.first; i < end; ++i) {
            // Instances already in the wanted state are left out, which also keeps an id from
            // overlapping runs from being listed twice.
            if (s.viewerHidden[i] == (hidden ? 1 : 0)) continue;
            s.viewerHidden[i] = hidden ? 1 : 0;
            changed.push_back(static_cast<std::uint32_t>(i));
            if (i < lights_.emitters.dependencyFlags.size()) flags |= lights_.emitters.dependencyFlags[i];
        }
    }
    if (changed.empty()) return 0;
    refreshInstanceMasks(changed);
    refreshLiveDependents(flags, true);
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.2f",
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Bit 0 of the flags is logged as glass_shadow and bit 1 as emitters, so flags of 2 print 0
    // and 1.
    log_stream::writeLine(std::string("VIEWER VISIBILITY hidden=") + (hidden ? "1" : "0") + " instances=" +
                          std::to_string(changed.size()) + " refused=0 glass_shadow=" + std::to_string(flags & 1) +
                          " emitters=" + std::to_string((flags >> 1) & 1) + " ms=" + ms);
    return 0;
}
