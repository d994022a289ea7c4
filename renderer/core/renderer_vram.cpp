// Video memory: the census of the renderer's resources with the breakdown and status
// lines, the budget policy of interactive renderers, adaptive quality and the residency
// of bottom-level structures that only hidden instances use.

#include <set>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"

namespace {

using namespace vram_accounting;

thread_local std::int64_t lastBreakdownNs = 0;

std::int64_t nanoseconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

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

std::string mb(std::uint64_t bytes) { return std::to_string(bytes >> 20); }

// One census: every resource counted once, under the first category that reaches it.
struct VramCensus {
    sgpu::Device* device;
    Snapshot& snapshot;
    std::uint64_t threshold;
    std::set<const sgpu::Resource*> seen;
    std::uint64_t trackedCounted = 0;

    void add(int category, sgpu::Resource* resource) {
        if (!resource || !seen.insert(resource).second) return;
        bool local = true;
        const std::uint64_t bytes = allocationBytes(device, resource, &local);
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

std::chrono::steady_clock::time_point Renderer::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

Snapshot& Renderer::collectVramSnapshot(Snapshot& snapshot) {
    snapshot = Snapshot{};
    const long long items = itemThresholdMiB();
    VramCensus census{device_.get(), snapshot,
                      items > 0 ? (static_cast<std::uint64_t>(items) * 1048576ull) & ~65535ull : 0, {}, 0};
    census.add(kGeometry, vertexBuffer_.get());
    census.add(kGeometry, indexBuffer_.get());
    for (std::size_t b = 0; b < blas_.size(); ++b) {
        if (b < evicted_.size() && evicted_[b]) census.seen.insert(blas_[b].get());
        else census.add(kBlas, blas_[b].get());
    }
    for (const ResourceRef* r : {&faceColours_, &materialFaces_, &shadingNormals_, &meshFirstEntries_,
                                 &instanceToMeshBuffer_, &uv2Starts_, &uv2Data_})
        census.add(kGeometry, r->get());
    census.add(kTlas, tlas_.get());
    for (const ResourceRef* r : {&top_.dynamicTlas, &top_.dynamicScratch, &top_.dynamicDescBuffer,
                                 &top_.staticDescBuffer, &top_.staticUpdateScratch, &emitters_.glassTlas})
        census.add(kTlas, r->get());
    census.addAll(kBlas, shadowScenes_.cullBlas);
    census.addAll(kBlas, shadowScenes_.restBlas);
    census.add(kTargets, rayOutput_.get());
    census.add(kTargets, backBuffers_[0].get());
    census.add(kTargets, backBuffers_[1].get());
    census.add(kAccumulation, linearImage_.get());
    census.add(kAccumulation, auxiliaryBuffer_.get());
    census.addAll(kStaging, uploadStaging_);
    census.addAll(kStaging, transient_);
    census.addAll(kStaging, keptAlive_);
    const OwnerTotals own = registry().totalsFor(this);
    addToCategory(snapshot, kOtherBuffers, own.localBytes > census.trackedCounted ? own.localBytes - census.trackedCounted : 0,
                  0);
    const OwnerTotals others = registry().totalsExcept(this);
    addToCategory(snapshot, kOtherRenderers, others.localBytes, others.localCount);
    snapshot.systemBytes = own.nonLocalBytes;
    if (sgpu::Adapter* adapter = device_->adapter()) {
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
    snapshot.meshes = meshCount_;
    snapshot.blas = static_cast<std::uint32_t>(blas_.size());
    snapshot.blasEvicted = static_cast<std::uint32_t>(evictedCount_);
    snapshot.instances = static_cast<std::uint32_t>(staticInstances_.size());
    snapshot.outputWidth = snapshot.traceWidth = static_cast<std::uint32_t>(width_);
    snapshot.outputHeight = snapshot.traceHeight = static_cast<std::uint32_t>(height_);
    return snapshot;
}

Snapshot& Renderer::logVramBreakdown(Snapshot& snapshot, const char* reason) {
    collectVramSnapshot(snapshot);
    log_stream::writeLine(breakdownLine(snapshot, reason));
    return snapshot;
}

void Renderer::checkVramBreakdown() {
    const double period = breakdownPeriodSeconds();
    const std::int64_t t = nanoseconds(now());
    const char* pending = pendingBreakdownReason_;
    pendingBreakdownReason_ = nullptr;
    const char* reason = nullptr;
    if (pending) reason = pending;
    else if (lastBreakdownWidth_ == 0 && lastBreakdownHeight_ == 0) reason = "first-frame";
    else if (lastBreakdownWidth_ != static_cast<std::uint32_t>(width_) ||
             lastBreakdownHeight_ != static_cast<std::uint32_t>(height_))
        reason = "resize";
    else if (nextFollowUpNs_ != 0 && t >= nextFollowUpNs_) reason = "10s-later";
    else if (period > 0 && static_cast<double>(t - lastBreakdownNs) >= period * 1e9) reason = "periodic";
    if (!reason) return;
    lastBreakdownWidth_ = static_cast<std::uint32_t>(width_);
    lastBreakdownHeight_ = static_cast<std::uint32_t>(height_);
    lastBreakdownNs = t;
    const std::string r(reason);
    nextFollowUpNs_ = (r == "10s-later" || r == "periodic") ? 0 : t + 10'000'000'000LL;
    Snapshot snapshot;
    logVramBreakdown(snapshot, reason);
}

std::string Renderer::logVramStatus() {
    auto heapBytes = [&](const ResourceRef& r) { return defaultHeapBytes(device_.get(), r.get()); };
    std::uint64_t geometry = heapBytes(vertexBuffer_) + heapBytes(indexBuffer_);
    std::uint64_t blas = 0;
    for (std::size_t b = 0; b < blas_.size(); ++b)
        if (b >= evicted_.size() || !evicted_[b]) blas += heapBytes(blas_[b]);
    const std::uint64_t tlas = heapBytes(tlas_) + heapBytes(top_.dynamicTlas) + heapBytes(top_.dynamicScratch) +
                               heapBytes(top_.staticUpdateScratch) + heapBytes(emitters_.glassTlas);
    const std::uint64_t frame = heapBytes(rayOutput_) + heapBytes(linearImage_) + heapBytes(auxiliaryBuffer_);
    std::string adapterText = "?";
    sgpu::AdapterDesc desc;
    if (device_->adapter() && device_->adapter()->getDesc(&desc) >= 0) {
        adapterText = desc.description.substr(0, 127);
        for (char& c : adapterText)
            if (c == ' ') c = '_';
        adapterText = log_stream::escapeValue(adapterText) + " dedicated_mb=" + mb(desc.dedicatedVideoMemory);
    }
    const sgpu::Luid luid = device_->getAdapterLuid();
    char luidText[32];
    std::snprintf(luidText, sizeof luidText, "%08lx:%08lx", static_cast<unsigned long>(static_cast<std::uint32_t>(luid.highPart)),
                  static_cast<unsigned long>(luid.lowPart));
    const std::uint64_t budget = localInfo_.budget, usage = localInfo_.currentUsage;
    const std::uint64_t used = geometry + blas + tlas + frame;
    std::uint64_t hidden = 0;
    for (std::uint8_t h : top_.hiddenForEviction) hidden += h;
    auto r = [](std::uint64_t v) { return std::to_string(roundMiB(v)); };
    return "VRAM adapter=" + adapterText + " luid=" + luidText + " budget_mb=" + r(budget) + " usage_mb=" + r(usage) +
           " nonlocal_mb=" + r(nonLocalInfo_.currentUsage) + " over_budget=" +
           (budget != 0 && usage > budget ? "1" : "0") + " geometry_mb=" + r(geometry) + " blas_mb=" + r(blas) +
           " blas_count=" + std::to_string(blas_.size()) + " tlas_mb=" + r(tlas) + " textures_mb=0" +
           " texture_cap_mb=-1 texture_floor_mb=0 frame_mb=" + r(frame) + " other_mb=" +
           r(usage > used ? usage - used : 0) + " instances=" + std::to_string(staticInstances_.size()) +
           " hidden_inactive=" + std::to_string(hidden) + " evicted_blas_mb=" + r(evictedBytes_) +
           " adaptive=" + (interactive_ && adaptive_.enabled ? "1" : "0");
}

void Renderer::updateVramBudget() {
    const bool active = interactive_ && adaptive_.enabled && adaptive_.vram;
    const auto t = now();
    const std::int64_t ns = nanoseconds(t);
    if (lastUpdateNs_ != 0 && ns - lastUpdateNs_ < 500'000'000LL) return;
    lastUpdateNs_ = ns;
    if (!interactive_) return;  // batch renders never run the policy
    checkVramBreakdown();
    sgpu::Adapter* adapter = device_->adapter();
    if (!adapter || adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &localInfo_) < 0) return;
    adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::NonLocal, &nonLocalInfo_);
    const std::uint64_t budget = localInfo_.budget, usage = localInfo_.currentUsage;
    if (budget != 0) {
        reserve_ = std::max<std::uint64_t>(budget * 6 / 100, 536870912ull);
        const std::uint64_t other = usage;  // no texture streamer: everything is "other"
        const std::uint64_t available = reserve_ + other < budget ? budget - other - reserve_ : 0;
        textureTarget_ = available;
        overBudget_ = usage > budget;
    } else {
        textureTarget_ = ~0ull;
        overBudget_ = false;
        reserve_ = 0;
    }
    const double nowMs = std::chrono::duration<double, std::milli>(t - constructed_).count();
    overBudgetSince_ = overBudget_ ? (overBudgetSince_ >= 0 ? overBudgetSince_ : nowMs) : -1;
    applyVramPressure(active, nowMs);

    // The status line: first update, budget crossings, or every 10 s with the performance log.
    const bool changed = !statusWritten_ || overBudget_ != lastStatusOverBudget_;
    if (!changed && !(perfLog() && ns - lastStatusNs_ >= 10'000'000'000LL)) return;
    statusWritten_ = true;
    lastStatusOverBudget_ = overBudget_;
    lastStatusNs_ = ns;
    log_stream::writeLine(logVramStatus());
}

void Renderer::applyVramPressure(bool active, double nowMs) {
    // Without a texture streamer the textures are always at their floor, and with no DLSS
    // feature on this platform there is nothing to release before the scene counts as too large.
    overAtFloorSince_ = (active && overBudget_) ? (overAtFloorSince_ >= 0 ? overAtFloorSince_ : nowMs) : -1;
    if (!sceneTooLarge_) {
        if (overAtFloorSince_ >= 0 && nowMs - overAtFloorSince_ >= 5000) {
            sceneTooLarge_ = true;
            fitsSince_ = -1;
            log_stream::writeLine("ADAPTIVE SCENE TOO LARGE budget_mb=" + mb(localInfo_.budget) +
                                  " usage_mb=" + mb(localInfo_.currentUsage));
        }
        if (!sceneTooLarge_) return;
    }
    fitsSince_ = !overBudget_ ? (fitsSince_ >= 0 ? fitsSince_ : nowMs) : -1;
    if (fitsSince_ >= 0 && nowMs - fitsSince_ >= 10000) {
        sceneTooLarge_ = false;
        log_stream::writeLine("ADAPTIVE SCENE fits the VRAM budget again");
    }
}

void Renderer::setInteractive(bool on) {
    interactive_ = on;
    governor_.configure(adaptive_);
    textureCensusRequested_ = true;
    if (!on) {
        governor_.endSession();
    }
}

void Renderer::setAdaptiveSettings(const AdaptiveSettings& settings) {
    if (settings == adaptive_) return;
    adaptive_ = settings;
    governor_.configure(adaptive_);
    textureCensusRequested_ = true;
}

void Renderer::adaptiveStatus(AdaptiveStatus& status) const {
    status = AdaptiveStatus{};
    status.adaptive = interactive_ && adaptive_.enabled;
    status.overBudget = overBudget_;
    status.step = governor_.settings.enabled ? governor_.level : 0;
    status.budget = localInfo_.budget;
    status.usage = localInfo_.currentUsage;
    status.nonLocalUsage = nonLocalInfo_.currentUsage;
    for (std::uint8_t h : top_.hiddenForEviction) status.hiddenInactive += h;
    status.evictedBlasCount = evictedCount_;
    status.evictedBlasBytes = evictedBytes_;
    status.sceneTooLarge = sceneTooLarge_;
}

bool Renderer::adaptiveHiddenEvictionActive() const { return interactive_ && adaptive_.enabled && adaptive_.hidden; }

void Renderer::updateBlasResidency(bool afterSubmit) {
    evicted_.resize(blas_.size(), 0);
    std::vector<sgpu::Object*> resident, evict;
    const bool hiding = adaptiveHiddenEvictionActive();
    // A BLAS shared with another renderer stays while that renderer may still trace it.
    const bool sharedInUse = blasBook_.ownToken || !blasBook_.donorToken.expired();
    std::vector<std::uint32_t> users(blas_.size(), 0);
    for (std::size_t i = 0; i < instanceMesh_.size() && i < staticInstances_.size(); ++i) {
        const bool hidden = hiding && i < top_.hiddenForEviction.size() && top_.hiddenForEviction[i];
        if (!hidden && instanceMesh_[i] < blas_.size()) ++users[instanceMesh_[i]];
    }
    for (std::size_t b = 0; b < blas_.size(); ++b) {
        if (!blas_[b]) continue;
        const bool needed = users[b] > 0;
        const bool shared = b < blasBook_.shared.size() && blasBook_.shared[b];
        if (afterSubmit && !needed && !evicted_[b] && !(shared && sharedInUse)) {
            evict.push_back(blas_[b].get());
            evicted_[b] = 1;
        } else if (needed && evicted_[b]) {
            resident.push_back(blas_[b].get());
            evicted_[b] = 0;
        }
    }
    if (!resident.empty())
        gpu::throwIfFailed(device_->makeResident(static_cast<std::uint32_t>(resident.size()), resident.data()),
                           "BLAS make resident");
    if (!evict.empty())
        gpu::throwIfFailed(device_->evict(static_cast<std::uint32_t>(evict.size()), evict.data()), "BLAS evict");
    evictedCount_ = evictedBytes_ = 0;
    for (std::size_t b = 0; b < blas_.size(); ++b)
        if (evicted_[b]) {
            ++evictedCount_;
            evictedBytes_ += blas_[b]->getDesc().width;
        }
    if (!resident.empty() || !evict.empty())
        log_stream::writeLine("BLAS RESIDENCY evicted=" + std::to_string(evict.size()) +
                              " resident=" + std::to_string(resident.size()) +
                              " evicted_total=" + std::to_string(evictedCount_) + " evicted_mb=" + mb(evictedBytes_));
}

void Renderer::refreshResidencyAfterSubmit() {
    if (!top_.residencyRefresh) return;
    top_.residencyRefresh = false;
    updateBlasResidency(true);
}
