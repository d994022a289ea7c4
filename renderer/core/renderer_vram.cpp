// Video memory: the census of the renderer's resources with the breakdown and status
// lines, the budget policy of interactive renderers, adaptive quality and the residency
// of bottom-level structures that only hidden instances use.

#include <cstdlib>
#include <set>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"

namespace {

using namespace vram_accounting;

// Time of the last breakdown line on this thread. Renderers updated on the same thread share it,
// so a line from one also postpones the periodic line of another.
thread_local std::int64_t lastBreakdownNs = 0;

std::int64_t nanoseconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Read once per process. 0, the result for an unset or non-numeric variable, turns the per-item
// lines off.
long long itemThresholdMiB() {
    static const long long value = [] {
        const char* text = std::getenv("HALCYTE_VRAM_ITEMS");
        return text ? std::atoll(text) : 0LL;
    }();
    return value;
}

double breakdownPeriodSeconds() {
    static const double value = [] {
        const char* text = std::getenv("HALCYTE_VRAM_BREAKDOWN_S");
        const double v = text ? std::atof(text) : 0.0;
        // The comparison also turns NaN into 0, and 0 means no periodic breakdown.
        return v > 0 ? v : 0.0;
    }();
    return value;
}

bool perfLog() {
    static const bool on = [] {
        const char* text = std::getenv("HALCYTE_PERF_LOG");
        return text && text[0] == '1';
    }();
    return on;
}

// Drops the fraction: 1.9 MiB prints as 1.
std::string mb(std::uint64_t bytes) { return std::to_string(bytes >> 20); }

// One census: every resource counted once, under the first category that reaches it.
struct VramCensus {
    sgpu::Device* device;
    Snapshot& snapshot;
    // In bytes; 0 disables the per-item lines.
    std::uint64_t threshold;
    // Identity is the resource's address. An entry can also be made directly, without `add`, to
    // keep a resource out of the count.
    std::set<const sgpu::Resource*> seen;
    // Bytes counted here that the registry tracks too. `collectVramSnapshot` subtracts them from
    // the registry's total to find what no category reached.
    std::uint64_t trackedCounted = 0;

    // `known`: the bytes a streamed scene's reserved buffer has committed (0: ask the device).
    void add(int category, sgpu::Resource* resource, std::uint64_t known = 0) {
        // The resource is marked before its size is known, so one that turns out empty or
        // non-local is not asked about again. The order of the `add` calls therefore decides the
        // category of a resource reachable from two places.
        if (!resource || !seen.insert(resource).second) return;
        bool local = true;
        // With `known` set the device is not asked and `local` stays true, so committed bytes
        // always count as local.
        const std::uint64_t bytes = known ? known : allocationBytes(device, resource, &local);
        if (bytes == 0 || !local) return;
        addToCategory(snapshot, category, bytes, 1);
        if (isTracked(resource)) trackedCounted += bytes;
        if (threshold != 0 && bytes >= threshold)
            log_stream::writeLine(std::string("VRAM ITEM category=") + categoryKey(category) +
                                  " mb=" + std::to_string(roundMiB(bytes)) +
                                  " name=" + log_stream::escapeValue(resource->name()));
    }
    void addAll(int category, const std::vector<ResourceRef>& resources) {
        for (const auto& r : resources) add(category, r.get());
    }
};

}  // namespace

// An installed clock replaces the steady clock, and the throttles and delays of the budget policy
// follow it.
std::chrono::steady_clock::time_point Renderer::now() const {
    return core_.clock ? core_.clock() : std::chrono::steady_clock::now();
}

Snapshot& Renderer::collectVramSnapshot(Snapshot& snapshot) {
    snapshot = Snapshot{};
    const long long items = itemThresholdMiB();
    // The threshold is converted from MiB to bytes: 5 gives 5242880. Zero and negative settings
    // become 0, which logs no items.
    VramCensus census{core_.device.get(), snapshot,
                      items > 0 ? (static_cast<std::uint64_t>(items) * 1048576ull) & ~65535ull : 0, {}, 0};
    // A streamed scene's buffers count what they committed, not the width of a reserved range.
    auto streamBytes = [&](const ResourceRef& r) { return streamGeometryCapacity(r.get(), nullptr, 1); };
    for (const ResourceRef* r : {&scene_.vertexBuffer, &scene_.indexBuffer, &scene_.faceColours, &scene_.materialFaces,
                                 &scene_.shadingNormals})
        census.add(kGeometry, r->get(), streamBytes(*r));
    for (std::size_t b = 0; b < scene_.blas.size(); ++b) {
        // An evicted structure is marked as seen without being counted, so the cull and rest lists
        // further down cannot bring its bytes back in. Indices past the end of `evicted` count as
        // resident.
        if (b < core_.evicted.size() && core_.evicted[b]) census.seen.insert(scene_.blas[b].get());
        else census.add(kBlas, scene_.blas[b].get());
    }
    for (const ResourceRef* r : {&scene_.meshFirstEntries, &scene_.instanceToMeshBuffer, &scene_.uv2Starts, &scene_.uv2Data})
        census.add(kGeometry, r->get());
    census.add(kTlas, scene_.tlas.get());
    for (const ResourceRef* r : {&scene_.top.dynamicTlas, &scene_.top.dynamicScratch, &scene_.top.dynamicDescBuffer,
                                 &scene_.top.staticDescBuffer, &scene_.top.staticUpdateScratch, &lights_.emitters.glassTlas,
                                 &scene_.top.pairStatic})
        census.add(kTlas, r->get());
    census.addAll(kBlas, scene_.shadowScenes.cullBlas);
    census.addAll(kBlas, scene_.shadowScenes.restBlas);
    // Textures: a streamer's tiles by kind and its own buffers; its arrays are its heaps.
    const TextureSets& sets = scene_.textures;
    const StreamerVramFigures streamer = streamerVramFigures();
    if (streamer.streaming) {
        addToCategory(snapshot, kTexAlbedo, streamer.albedoBytes, 1);
        addToCategory(snapshot, kTexSurface, streamer.surfaceBytes, 1);
        const std::uint64_t tiles = streamer.albedoBytes + streamer.surfaceBytes;
        // Heap space not covered by tiles is reported as free. With 1024 MiB of heaps and 700 MiB
        // of tiles it is 324 MiB; the test keeps the unsigned difference from wrapping when the
        // tiles report more than the heaps.
        addToCategory(snapshot, kTexHeapFree, streamer.heapBytes > tiles ? streamer.heapBytes - tiles : 0, 1);
        addToCategory(snapshot, kTexStreaming, streamer.localBufferBytes, 1);
        snapshot.texturesRamBytes = streamer.otherBufferBytes;
        snapshot.texturesFullBytes = streamer.fullBytes;
        snapshot.textures = streamer.layers;
        // The heap figures above already cover these arrays. Marking them as seen stops a later
        // `add` from counting them a second time.
        for (const ResourceRef* r : {&sets.fallback, &sets.firstSurface, &sets.roughnessArray}) census.seen.insert(r->get());
        for (const std::vector<ResourceRef>* list : {&sets.albedo, &sets.surface, &sets.roughness})
            for (const ResourceRef& r : *list) census.seen.insert(r.get());
    } else {
        census.add(kTexAlbedo, sets.fallback.get());
        census.addAll(kTexAlbedo, sets.albedo);
        census.add(kTexSurface, sets.firstSurface.get());
        census.add(kTexSurface, sets.roughnessArray.get());
        census.addAll(kTexSurface, sets.surface);
        census.addAll(kTexSurface, sets.roughness);
        snapshot.textures = sets.albedoLayerCount;
    }
    census.add(kTexReflection, sets.reflectionMaps.get());
    census.addAll(kTexReflection, sets.reflectionBitmaps);
    // The service can be present with or without a streamer, so its figures are added to the same
    // categories and not chosen instead of them.
    if (const ServiceVramFigures service = textureServiceVram(); service.present) {
        addToCategory(snapshot, kTexAlbedo, service.albedoBytes, 1);
        addToCategory(snapshot, kTexSurface, service.surfaceBytes, 1);
        addToCategory(snapshot, kTexReflection, service.reflectionBytes, 1);
        const std::uint64_t held = service.albedoBytes + service.surfaceBytes + service.reflectionBytes;
        addToCategory(snapshot, kTexHeapFree, service.heapBytes > held ? service.heapBytes - held : 0, 1);
    }
    census.add(kTargets, core_.rayOutput.get());
    census.add(kTargets, core_.backBuffers[0].get());
    census.add(kTargets, core_.backBuffers[1].get());
    census.add(kAccumulation, frame_.linearImage.get());
    census.add(kAccumulation, frame_.auxiliaryBuffer.get());
    census.addAll(kStaging, core_.uploadStaging);
    census.addAll(kStaging, core_.transient);
    census.addAll(kStaging, core_.keptAlive);
    // Must follow every `add`, since it needs the final `trackedCounted`. If the registry holds
    // 900 MiB for this renderer and 840 MiB were counted above, the remaining 60 MiB go to other
    // buffers. The resource count is passed as 0 because the remainder is known in bytes only.
    const OwnerTotals own = registry().totalsFor(this);
    addToCategory(snapshot, kOtherBuffers, own.localBytes > census.trackedCounted ? own.localBytes - census.trackedCounted : 0,
                  0);
    const OwnerTotals others = registry().totalsExcept(this);
    addToCategory(snapshot, kOtherRenderers, others.localBytes, others.localCount);
    snapshot.systemBytes = own.nonLocalBytes;
    // Without an adapter, or when a query fails, the matching fields keep the zeros of the fresh
    // snapshot. Each query is tested separately, so one failure does not discard the others.
    if (sgpu::Adapter* adapter = core_.device->adapter()) {
        sgpu::QueryVideoMemoryInfo info{};
        if (adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &info) >= 0) {
            snapshot.budget = info.budget;
            snapshot.usage = info.currentUsage;
        }
        if (adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::NonLocal, &info) >= 0) {
            snapshot.nonLocalBudget = info.budget;
            snapshot.nonLocalUsage = info.currentUsage;
        }
        sgpu::AdapterDesc desc;
        if (adapter->getDesc(&desc) >= 0) {
            snapshot.dedicatedVideoMemory = desc.dedicatedVideoMemory;
            snapshot.sharedSystemMemory = desc.sharedSystemMemory;
        }
    }
    snapshot.meshes = scene_.meshCount;
    snapshot.blas = static_cast<std::uint32_t>(scene_.blas.size());
    snapshot.blasEvicted = static_cast<std::uint32_t>(core_.evictedCount);
    snapshot.instances = static_cast<std::uint32_t>(scene_.staticInstances.size());
    snapshot.outputWidth = snapshot.traceWidth = static_cast<std::uint32_t>(core_.width);
    snapshot.outputHeight = snapshot.traceHeight = static_cast<std::uint32_t>(core_.height);
    return snapshot;
}

Snapshot& Renderer::logVramBreakdown(Snapshot& snapshot, const char* reason) {
    collectVramSnapshot(snapshot);
    log_stream::writeLine(breakdownLine(snapshot, reason));
    return snapshot;
}

// Chooses at most one reason per call, in the order of the tests: an explicit request, the first
// line, a size change, the follow-up, then the period.
void Renderer::checkVramBreakdown() {
    const double period = breakdownPeriodSeconds();
    const std::int64_t t = nanoseconds(now());
    const char* pending = core_.pendingBreakdownReason;
    // Cleared whether or not it is used, so a request produces one line.
    core_.pendingBreakdownReason = nullptr;
    const char* reason = nullptr;
    if (pending) reason = pending;
    else if (core_.lastBreakdownWidth == 0 && core_.lastBreakdownHeight == 0) reason = "first-frame";
    else if (core_.lastBreakdownWidth != static_cast<std::uint32_t>(core_.width) ||
             core_.lastBreakdownHeight != static_cast<std::uint32_t>(core_.height))
        reason = "resize";
    else if (core_.nextFollowUpNs != 0 && t >= core_.nextFollowUpNs) reason = "10s-later";
    else if (period > 0 && static_cast<double>(t - lastBreakdownNs) >= period * 1e9) reason = "periodic";
    if (!reason) return;
    // Stored for every reason, so a line written for a request also settles a size change that
    // happened at the same time.
    core_.lastBreakdownWidth = static_cast<std::uint32_t>(core_.width);
    core_.lastBreakdownHeight = static_cast<std::uint32_t>(core_.height);
    lastBreakdownNs = t;
    const std::string r(reason);
    // A first, resize or requested line schedules one more line ten seconds later. Follow-up and
    // periodic lines store 0, which ends the chain; otherwise each follow-up would schedule the
    // next. A periodic line thereby also drops a follow-up still waiting.
    core_.nextFollowUpNs = (r == "10s-later" || r == "periodic") ? 0 : t + 10'000'000'000LL;
    Snapshot snapshot;
    logVramBreakdown(snapshot, reason);
}

// Builds the line and returns it; `updateVramBudget` does the writing. It sums resource sizes
// itself instead of running the census, and the budget and usage come from the last adapter query
// kept in `core_`.
std::string Renderer::logVramStatus() {
    auto heapBytes = [&](const ResourceRef& r) {
        bool streamed = false;
        const std::uint64_t committed = streamGeometryCapacity(r.get(), &streamed, 1);
        // A streamed buffer reserves more range than it fills, so its committed bytes are used
        // even when they are 0.
        return streamed ? committed : defaultHeapBytes(core_.device.get(), r.get());
    };
    std::uint64_t geometry = heapBytes(scene_.vertexBuffer) + heapBytes(scene_.indexBuffer);
    std::uint64_t blas = 0;
    for (std::size_t b = 0; b < scene_.blas.size(); ++b)
        if (b >= core_.evicted.size() || !core_.evicted[b]) blas += heapBytes(scene_.blas[b]);
    const std::uint64_t tlas = heapBytes(scene_.tlas) + heapBytes(scene_.top.dynamicTlas) + heapBytes(scene_.top.dynamicScratch) +
                               heapBytes(scene_.top.staticUpdateScratch) + heapBytes(lights_.emitters.glassTlas) +
                               heapBytes(scene_.top.pairStatic);
    const std::uint64_t frame = heapBytes(core_.rayOutput) + heapBytes(frame_.linearImage) + heapBytes(frame_.auxiliaryBuffer);
    // Textures: the streamer's heaps hold its arrays (reserved, so not counted again), else
    // the uploaded arrays past each list's first (the fallback) one; the service's heaps hold
    // only its bitmaps, so the arrays beside them count too.
    const StreamerVramFigures streamer = streamerVramFigures();
    const ServiceVramFigures service = textureServiceVram();
    const TextureSets& sets = scene_.textures;
    std::uint64_t textures = streamer.heapBytes + service.heapBytes;
    if (!streamer.streaming) {
        for (const ResourceRef* r : {&sets.fallback, &sets.firstSurface, &sets.roughnessArray}) textures += heapBytes(*r);
        for (const std::vector<ResourceRef>* list : {&sets.albedo, &sets.surface, &sets.roughness})
            for (std::size_t i = 1; i < list->size(); ++i) textures += heapBytes((*list)[i]);
    }
    textures += heapBytes(sets.reflectionMaps);
    for (const ResourceRef& r : sets.reflectionBitmaps) textures += heapBytes(r);
    std::string adapterText = "?";
    sgpu::AdapterDesc desc;
    if (core_.device->adapter() && core_.device->adapter()->getDesc(&desc) >= 0) {
        adapterText = desc.description.substr(0, 127);
        // Fields are separated by spaces, so the adapter's name has to become a single word to
        // keep the line splittable.
        for (char& c : adapterText)
            if (c == ' ') c = '_';
        adapterText = log_stream::escapeValue(adapterText) + " dedicated_mb=" + mb(desc.dedicatedVideoMemory);
    }
    const sgpu::Luid luid = core_.device->getAdapterLuid();
    char luidText[32];
    std::snprintf(luidText, sizeof luidText, "%08lx:%08lx", static_cast<unsigned long>(static_cast<std::uint32_t>(luid.highPart)),
                  static_cast<unsigned long>(luid.lowPart));
    const std::uint64_t budget = core_.localInfo.budget, usage = core_.localInfo.currentUsage;
    // Whatever the adapter reports beyond this sum appears as `other_mb`, held at 0 when the sum
    // is larger than the usage.
    const std::uint64_t used = geometry + blas + tlas + textures + frame;
    std::uint64_t hidden = 0;
    // The entries are 0 or 1 flags per instance, so their sum is the number of hidden instances.
    for (std::uint8_t h : scene_.top.hiddenForEviction) hidden += h;
    auto r = [](std::uint64_t v) { return std::to_string(roundMiB(v)); };
    return "VRAM adapter=" + adapterText + " luid=" + luidText + " budget_mb=" + r(budget) + " usage_mb=" + r(usage) +
           " nonlocal_mb=" + r(core_.nonLocalInfo.currentUsage) + " over_budget=" +
           (budget != 0 && usage > budget ? "1" : "0") + " geometry_mb=" + r(geometry) + " blas_mb=" + r(blas) +
           " blas_count=" + std::to_string(scene_.blas.size()) + " tlas_mb=" + r(tlas) + " textures_mb=" + r(textures) +
           " texture_cap_mb=" + (streamer.textureBudget < 0 ? std::string("-1") : r(static_cast<std::uint64_t>(streamer.textureBudget))) +
           " texture_floor_mb=" + r(streamer.residentBytes) + " frame_mb=" + r(frame) + " other_mb=" +
           r(usage > used ? usage - used : 0) + " instances=" + std::to_string(scene_.staticInstances.size()) +
           " hidden_inactive=" + std::to_string(hidden) + " evicted_blas_mb=" + r(core_.evictedBytes) +
           " adaptive=" + (core_.interactive && core_.adaptive.enabled ? "1" : "0");
}

// High-quality accumulation suspends the policy. `updateVramBudget` asks again on each call, so
// the policy starts and stops without any further notice.
bool Renderer::vramPolicyActive() const {
    return core_.interactive && core_.adaptive.enabled && core_.adaptive.vram && !frame_.accumulation.highQuality;
}

void Renderer::resetTextureBudget() {
    // -1 stands for no applied budget and, in the timers, for not running. The next target
    // `moveTextureBudget` receives is then taken at once instead of after a delay.
    core_.textureApplied = -1;
    core_.raiseSince = core_.lowerSince = -1;
    setStreamerTextureBudget(-1);
}

// Follows the target with a delay in each direction, so short swings in usage do not resize the
// textures. Example: with 1000 MiB applied, a target of 800 starts the lowering timer; if the
// target is still below 1000 once `lowerDelayMs` has passed, the target of that moment is applied.
std::int64_t Renderer::moveTextureBudget(double nowMs) {
    const std::uint64_t target = core_.textureTarget;
    std::int64_t& applied = core_.textureApplied;
    // The all-ones target means the adapter gave no budget, and it is passed on as -1. The first
    // real target is applied without delay.
    if (target == ~0ull || applied < 0) {
        applied = target == ~0ull ? -1 : static_cast<std::int64_t>(target);
        core_.raiseSince = core_.lowerSince = -1;
    } else if (target < static_cast<std::uint64_t>(applied)) {
        // The two timers exclude each other: a target on one side of the applied value cancels the
        // wait on the other side, so a delay must pass without the target crossing over.
        core_.raiseSince = -1;
        if (core_.lowerSince < 0) {
            core_.lowerSince = nowMs;
        } else if (nowMs - core_.lowerSince >= core_.lowerDelayMs) {
            applied = static_cast<std::int64_t>(target);
            core_.lowerSince = -1;
        }
    } else {
        core_.lowerSince = -1;
        // Reaching the applied value ends both waits, and a later difference has to last its full
        // delay again.
        if (target == static_cast<std::uint64_t>(applied)) {
            core_.raiseSince = -1;
        } else if (core_.raiseSince < 0) {
            core_.raiseSince = nowMs;
        } else if (nowMs - core_.raiseSince >= core_.raiseDelayMs) {
            applied = static_cast<std::int64_t>(target);
            core_.raiseSince = -1;
        }
    }
    setStreamerTextureBudget(applied);
    return applied;
}

void Renderer::updateVramBudget() {
    const bool active = vramPolicyActive();
    // Runs before the throttle, so a policy that has just been switched off gives up its texture
    // budget on this call and not up to half a second later.
    if (!active) resetTextureBudget();
    const auto t = now();
    const std::int64_t ns = nanoseconds(t);
    // At most one update per 500 ms; 0 marks that none has run yet.
    if (core_.lastUpdateNs != 0 && ns - core_.lastUpdateNs < 500'000'000LL) return;
    core_.lastUpdateNs = ns;
    if (!core_.interactive) return;  // batch renderers never run the policy
    // Depends on interactivity alone, so breakdown lines are still written while the policy is
    // switched off or suspended.
    checkVramBreakdown();
    sgpu::Adapter* adapter = core_.device->adapter();
    // The result is kept in `core_`, where `hasVramHeadroom`, the status line and `adaptiveStatus`
    // read it between updates.
    if (!adapter || adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &core_.localInfo) < 0) return;
    adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::NonLocal, &core_.nonLocalInfo);
    const std::uint64_t budget = core_.localInfo.budget, usage = core_.localInfo.currentUsage;
    // The streamer's heaps are the textures' share of the usage; what is resident is the floor.
    const StreamerVramFigures streamer = streamerVramFigures();
    if (budget != 0) {
        // Keeps back 6 % of the budget, but at least 512 MiB. For 8192 MiB, 6 % is about 491, so
        // 512 applies; for 16384 MiB it is about 983.
        core_.reserve = std::max<std::uint64_t>(budget * 6 / 100, 536870912ull);
        const std::uint64_t other = usage > streamer.heapBytes ? usage - streamer.heapBytes : 0;
        // What the textures may use after everything else and the reserve. Budget 8192 MiB, usage
        // 6000 and streamer heaps 3000 leave 3000 for the rest, so 8192 - 3000 - 512 = 4680 MiB.
        // The test avoids wrapping when nothing is left.
        const std::uint64_t available = core_.reserve + other < budget ? budget - other - core_.reserve : 0;
        // Never goes below what is resident, so the target does not ask the streamer for less than
        // its floor.
        core_.textureTarget = std::max(available, streamer.residentBytes);
        core_.overBudget = usage > budget;
    } else {
        core_.textureTarget = ~0ull;
        core_.overBudget = false;
        core_.reserve = 0;
    }
    const double nowMs = std::chrono::duration<double, std::milli>(t - core_.constructed).count();
    // Keeps the time of the first over-budget update while the state lasts; -1 means within
    // budget.
    core_.overBudgetSince = core_.overBudget ? (core_.overBudgetSince >= 0 ? core_.overBudgetSince : nowMs) : -1;
    const std::int64_t applied = active && streamer.streaming ? moveTextureBudget(nowMs) : -1;
    // The target is never below the resident bytes, so this test holds when the two are equal: the
    // textures have nothing left to give. Without a streamer there is nothing to shrink, which
    // counts as being at the floor.
    applyVramPressure(active, nowMs, !streamer.streaming || streamer.residentBytes >= core_.textureTarget);
    logTextureIdle(usage);

    // The status line: first update, budget crossings, an applied texture budget moved by
    // 256 MiB or more, or every 10 s with the performance log.
    const std::int64_t b = applied < 0 ? 0 : applied;
    const bool changed = !core_.statusWritten || core_.overBudget != core_.lastStatusOverBudget ||
                         std::llabs(b - core_.lastStatusBudget) >= 268435456LL;
    if (!changed && !(perfLog() && ns - core_.lastStatusNs >= 10'000'000'000LL)) return;
    core_.statusWritten = true;
    core_.lastStatusOverBudget = core_.overBudget;
    core_.lastStatusBudget = b;
    core_.lastStatusNs = ns;
    log_stream::writeLine(logVramStatus());
}

// Sets and clears `sceneTooLarge` with different delays: five seconds over budget with the
// textures at their floor to set it, ten seconds within budget to clear it. A scene near the limit
// therefore does not flip on each update.
void Renderer::applyVramPressure(bool active, double nowMs, bool texturesAtFloor) {
    // With no DLSS feature on this platform there is nothing to release before the scene
    // counts as too large.
    core_.overAtFloorSince = (active && core_.overBudget && texturesAtFloor)
                                 ? (core_.overAtFloorSince >= 0 ? core_.overAtFloorSince : nowMs)
                                 : -1;
    if (!core_.sceneTooLarge) {
        if (core_.overAtFloorSince >= 0 && nowMs - core_.overAtFloorSince >= 5000) {
            core_.sceneTooLarge = true;
            core_.fitsSince = -1;
            log_stream::writeLine("ADAPTIVE SCENE TOO LARGE budget_mb=" + mb(core_.localInfo.budget) +
                                  " usage_mb=" + mb(core_.localInfo.currentUsage));
        }
        // On the update that sets the flag, control goes on to the recovery part, which changes
        // nothing yet because the budget is still exceeded.
        if (!core_.sceneTooLarge) return;
    }
    // Recovery looks at the budget alone, so the flag can also clear while the policy is inactive.
    // Any over-budget update restarts the ten seconds.
    core_.fitsSince = !core_.overBudget ? (core_.fitsSince >= 0 ? core_.fitsSince : nowMs) : -1;
    if (core_.fitsSince >= 0 && nowMs - core_.fitsSince >= 10000) {
        core_.sceneTooLarge = false;
        log_stream::writeLine("ADAPTIVE SCENE fits the VRAM budget again");
    }
}

void Renderer::setInteractive(bool on) {
    // Assigned first because `vramPolicyActive` below reads it; turning interactivity off
    // therefore always drops the texture budget.
    core_.interactive = on;
    frame_.governor.configure(core_.adaptive);
    core_.textureCensusRequested = true;
    if (!on) {
        frame_.governor.endSession();
    }
    if (!vramPolicyActive()) resetTextureBudget();
}

void Renderer::setAdaptiveSettings(const AdaptiveSettings& settings) {
    // Equal settings return early, so repeated calls neither reconfigure the governor nor request
    // another texture census.
    if (settings == core_.adaptive) return;
    core_.adaptive = settings;
    frame_.governor.configure(core_.adaptive);
    core_.textureCensusRequested = true;
    if (!vramPolicyActive()) resetTextureBudget();
}

void Renderer::adaptiveStatus(AdaptiveStatus& status) const {
    status = AdaptiveStatus{};
    status.adaptive = core_.interactive && core_.adaptive.enabled;
    status.overBudget = core_.overBudget;
    // A disabled governor may still hold a level from before, so 0 is reported instead.
    status.step = frame_.governor.settings.enabled ? frame_.governor.level : 0;
    status.movingFrame = status.adaptive && frame_.quality.lastFrameMoving;
    status.scale = frame_.quality.lastFrameScale;
    status.depthCap = frame_.quality.lastDepthCap;
    status.frameMs = frame_.governor.lastFrameMs;
    status.budget = core_.localInfo.budget;
    status.usage = core_.localInfo.currentUsage;
    status.nonLocalUsage = core_.nonLocalInfo.currentUsage;
    for (std::uint8_t h : scene_.top.hiddenForEviction) status.hiddenInactive += h;
    status.evictedBlasCount = core_.evictedCount;
    status.evictedBlasBytes = core_.evictedBytes;
    status.sceneTooLarge = core_.sceneTooLarge;
    const StreamerVramFigures streamer = streamerVramFigures();
    // Without a streamer the texture fields keep the defaults of the fresh status.
    if (!streamer.streaming) return;
    status.streaming = true;
    status.textureBudget = streamer.textureBudget;
    status.streamerHeapBytes = streamer.heapBytes;
    status.residentTextureBytes = streamer.residentBytes;
    status.textureMaxPx = streamer.largestPx;
    status.textureTypicalPx = streamer.typicalPx;
    status.textureBias = streamer.bias;
}

bool Renderer::adaptiveHiddenEvictionActive() const { return core_.interactive && core_.adaptive.enabled && core_.adaptive.hidden; }

// Brings back structures that a visible instance needs and, when `afterSubmit` is true, evicts
// those nobody needs. A call with false can therefore only add residency and never takes a
// structure away.
void Renderer::updateBlasResidency(bool afterSubmit) {
    // Flags already set survive, and new structures start out as resident.
    core_.evicted.resize(scene_.blas.size(), 0);
    std::vector<sgpu::Object*> resident, evict;
    const bool hiding = adaptiveHiddenEvictionActive();
    // A BLAS shared with another renderer stays while that renderer may still trace it.
    const bool sharedInUse = scene_.blasBook.ownToken || !scene_.blasBook.donorToken.expired();
    // Counts the visible instances of each structure. If two of three instances of a mesh are
    // hidden, its count is 1 and it stays. With hidden eviction off, every instance counts as
    // visible.
    std::vector<std::uint32_t> users(scene_.blas.size(), 0);
    for (std::size_t i = 0; i < scene_.instanceMesh.size() && i < scene_.staticInstances.size(); ++i) {
        // An instance without an entry in `hiddenForEviction` counts as visible, so a short list
        // keeps structures resident.
        const bool hidden = hiding && i < scene_.top.hiddenForEviction.size() && scene_.top.hiddenForEviction[i];
        if (!hidden && scene_.instanceMesh[i] < scene_.blas.size()) ++users[scene_.instanceMesh[i]];
    }
    for (std::size_t b = 0; b < scene_.blas.size(); ++b) {
        if (!scene_.blas[b]) continue;
        const bool needed = users[b] > 0;
        const bool shared = b < scene_.blasBook.shared.size() && scene_.blasBook.shared[b];
        // A structure with no instances at all is treated like one whose instances are hidden. The
        // evicted flag keeps it from being passed to `evict` again on the next call.
        if (afterSubmit && !needed && !core_.evicted[b] && !(shared && sharedInUse)) {
            evict.push_back(scene_.blas[b].get());
            core_.evicted[b] = 1;
        } else if (needed && core_.evicted[b]) {
            resident.push_back(scene_.blas[b].get());
            core_.evicted[b] = 0;
        }
    }
    if (!resident.empty())
        gpu::throwIfFailed(core_.device->makeResident(static_cast<std::uint32_t>(resident.size()), resident.data()),
                           "BLAS make resident");
    if (!evict.empty())
        gpu::throwIfFailed(core_.device->evict(static_cast<std::uint32_t>(evict.size()), evict.data()), "BLAS evict");
    // Counted afresh from the flags rather than adjusted, so the totals also cover structures
    // evicted by earlier calls.
    core_.evictedCount = core_.evictedBytes = 0;
    for (std::size_t b = 0; b < scene_.blas.size(); ++b)
        if (core_.evicted[b]) {
            ++core_.evictedCount;
            core_.evictedBytes += scene_.blas[b]->getDesc().width;
        }
    // Silent when nothing changed. `evicted` and `resident` give this call's moves, while the
    // totals describe the state after it.
    if (!resident.empty() || !evict.empty())
        log_stream::writeLine("BLAS RESIDENCY evicted=" + std::to_string(evict.size()) +
                              " resident=" + std::to_string(resident.size()) +
                              " evicted_total=" + std::to_string(core_.evictedCount) + " evicted_mb=" + mb(core_.evictedBytes));
}

void Renderer::refreshResidencyAfterSubmit() {
    if (!scene_.top.residencyRefresh) return;
    // Cleared before the work, so one request leads to one pass; later submits return early until
    // the flag is set again.
    scene_.top.residencyRefresh = false;
    updateBlasResidency(true);
}
