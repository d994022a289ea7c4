/*
 * Keeps video-memory totals per owner and turns a census snapshot into log, error and statistics
 * texts. track measures a resource, adds its size to the registry and attaches a sentinel to it;
 * when the resource drops that sentinel, its destructor subtracts the same amount, so owners need
 * no untrack call. The registry guards its map with a mutex, while the allocation in progress is
 * kept per thread. The text functions work on the values passed to them and share the rounding in
 * roundMiB.
 */
#include "gpu/vram_accounting.h"

#include <cstdio>

namespace vram_accounting {
namespace {

// Private-data key that marks a resource as tracked and holds its sentinel.
constexpr std::uint64_t kSentinelKey = 0x48414C4356524D31ull;  // "HALCVRM1"

// Lives as the resource's private data; its last release takes the bytes out again.
class Sentinel final : public sgpu::Object {
public:
    // Size and locality are stored at creation, so removal subtracts exactly what was added
    // without asking a resource that is being destroyed. The owner pointer serves as a map key and
    // is not dereferenced.
    Sentinel(const void* owner, std::uint64_t bytes, bool local) : owner_(owner), bytes_(bytes), local_(local) {}

protected:
    ~Sentinel() override { registry().remove(owner_, bytes_, local_); }

private:
    const void* owner_;
    std::uint64_t bytes_;
    bool local_;
};

// Zero bytes and a null name mean that no allocation is announced on this thread.
thread_local PendingAllocation::Record pending{};

// Indexed by category, so the order must match the category constants and kLabels. breakdownLine
// builds its field names from these, for example blas_mb.
constexpr const char* kKeys[kCategoryCount] = {
    "geometry", "blas", "tlas", "tex_albedo", "tex_surface", "tex_heap_free", "tex_reflection", "tex_streaming",
    "environment", "luts", "targets", "accumulation", "path_state", "dlss", "nrd", "oidn", "upscaler",
    "frame_generation", "staging", "other_buffers", "other_renderers"};
constexpr const char* kLabels[kCategoryCount] = {
    "Geometry and material buffers", "Geometry acceleration (BLAS)", "Scene acceleration (TLAS)", "Textures: color",
    "Textures: normal + roughness", "Textures: reserved, not in use", "Textures: reflection + lobe maps",
    "Texture streaming buffers", "Environment, sky, backplates", "Look-up tables", "Frame buffers",
    "Accumulation and history", "Path state", "Denoiser: DLSS-RR", "Denoiser: NRD", "Denoiser: OIDN",
    "Upscaler (FSR)", "Frame generation", "Upload / build leftovers", "Other renderer buffers",
    "Other scene still in memory"};

// A custom heap counts as video memory when it prefers pool L1, which in D3D12 is the memory of a
// discrete adapter; upload and readback heaps are non-local.
bool isLocal(const sgpu::HeapProperties& heap) {
    return heap.type == sgpu::HeapType::Default ||
           (heap.type == sgpu::HeapType::Custom && heap.memoryPoolPreference == sgpu::MemoryPool::L1);
}

std::string mb(std::uint64_t bytes) { return std::to_string(roundMiB(bytes)); }

}  // namespace

void Registry::add(const void* owner, std::uint64_t bytes, bool local) {
    std::lock_guard<std::mutex> lock(mutex_);
    OwnerTotals& t = owners_[owner];
    if (local) {
        t.localBytes += bytes;
        ++t.localCount;
    } else {
        t.nonLocalBytes += bytes;
        ++t.nonLocalCount;
    }
}

// An unknown owner is ignored and the subtraction stops at zero, so the unsigned totals cannot
// wrap. The entry goes with its last allocation, which keeps the map from collecting dead owners.
void Registry::remove(const void* owner, std::uint64_t bytes, bool local) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = owners_.find(owner);
    if (it == owners_.end()) return;
    OwnerTotals& t = it->second;
    std::uint64_t& total = local ? t.localBytes : t.nonLocalBytes;
    std::uint32_t& count = local ? t.localCount : t.nonLocalCount;
    total -= std::min(bytes, total);
    if (count > 0) --count;
    if (t.localCount == 0 && t.nonLocalCount == 0) owners_.erase(it);
}

OwnerTotals Registry::totalsFor(const void* owner) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = owners_.find(owner);
    return it == owners_.end() ? OwnerTotals{} : it->second;
}

// With owners A at 100 bytes and B at 50, asking for all except A gives 50. An owner not in the
// map excludes nothing.
OwnerTotals Registry::totalsExcept(const void* owner) const {
    std::lock_guard<std::mutex> lock(mutex_);
    OwnerTotals sum;
    for (const auto& [key, t] : owners_) {
        if (key == owner) continue;
        sum.localBytes += t.localBytes;
        sum.nonLocalBytes += t.nonLocalBytes;
        sum.localCount += t.localCount;
        sum.nonLocalCount += t.nonLocalCount;
    }
    return sum;
}

Registry& registry() {
    // Never destroyed: sentinels may be released during process shutdown.
    static Registry* instance = new Registry;
    return *instance;
}

// A successful query returns a counted reference, which is released at once; the resource's own
// reference keeps the sentinel alive.
bool isTracked(sgpu::Resource* resource) {
    if (!resource) return false;
    sgpu::Object* object = nullptr;
    if (resource->getPrivateDataInterface(kSentinelKey, &object) < 0 || !object) return false;
    object->release();
    return true;
}

// The first owner stays: a later call for the same resource changes nothing, even with another
// owner. Resources without readable heap properties or with size 0 are left out.
void track(sgpu::Device* device, sgpu::Resource* resource, const void* owner) {
    if (!device || !resource || isTracked(resource)) return;
    sgpu::HeapProperties heap;
    if (resource->getHeapProperties(&heap, nullptr) < 0) return;
    const bool local = isLocal(heap);
    const std::uint64_t size = device->getResourceAllocationInfo(0, resource->getDesc()).sizeInBytes;
    if (size == 0) return;
    auto* sentinel = new Sentinel(owner, size, local);
    // The bytes are added before the sentinel is attached. If attaching fails, the release below
    // is the last one and the destructor takes them out again; on success it leaves the resource
    // as the sentinel's holder.
    registry().add(owner, size, local);
    resource->setPrivateDataInterface(kSentinelKey, sentinel);
    sentinel->release();
}

std::uint64_t allocationBytes(sgpu::Device* device, sgpu::Resource* resource, bool* local) {
    // The flag is written before any check, so a caller that gets 0 back reads true rather than an
    // unset value.
    if (local) *local = true;
    if (!device || !resource) return 0;
    sgpu::HeapProperties heap;
    if (resource->getHeapProperties(&heap, nullptr) < 0) return 0;
    if (local) *local = isLocal(heap);
    return device->getResourceAllocationInfo(0, resource->getDesc()).sizeInBytes;
}

// Buffers report their requested width, without allocation padding and without needing a device;
// textures need the device's figure. If the heap query fails, the resource is still counted as
// being in a default heap.
std::uint64_t defaultHeapBytes(sgpu::Device* device, sgpu::Resource* resource) {
    if (!resource) return 0;
    sgpu::HeapProperties heap;
    if (resource->getHeapProperties(&heap, nullptr) >= 0 && heap.type != sgpu::HeapType::Default) return 0;
    const sgpu::ResourceDesc& desc = resource->getDesc();
    if (desc.dimension == sgpu::ResourceDimension::Buffer) return desc.width;
    return device ? device->getResourceAllocationInfo(0, desc).sizeInBytes : 0;
}

// The outer record is saved here and restored by the destructor, so nested scopes must end in
// reverse order on the same thread. The name is kept as a pointer and has to outlive the scope.
PendingAllocation::PendingAllocation(std::uint64_t bytes, const char* name) : saved_(pending) {
    pending = Record{bytes, name};
}
PendingAllocation::~PendingAllocation() { pending = saved_; }
PendingAllocation::Record PendingAllocation::current() { return pending; }

// The category is used as an index unchecked, here and in the lookups below, so it must lie
// between 0 and kCategoryCount - 1.
void addToCategory(Snapshot& snapshot, int category, std::uint64_t bytes, std::uint32_t count) {
    snapshot.bytes[category] += bytes;
    snapshot.counts[category] += count;
}
const char* categoryKey(int category) { return kKeys[category]; }
const char* categoryLabel(int category) { return kLabels[category]; }

std::uint64_t categoryTotal(const Snapshot& s) {
    std::uint64_t total = 0;
    for (std::uint64_t b : s.bytes) total += b;
    return total;
}

std::uint64_t textureVramBytes(const Snapshot& s) {
    return s.bytes[kTexAlbedo] + s.bytes[kTexSurface] + s.bytes[kTexHeapFree] + s.bytes[kTexReflection] +
           s.bytes[kTexStreaming];
}

// Usage can exceed the budget; the result is then 0 instead of a wrapped unsigned difference.
std::uint64_t freeBytes(const Snapshot& s) { return s.usage < s.budget ? s.budget - s.usage : 0; }

// Adding 524288, half a MiB, rounds to nearest: 1572864 bytes (1.5 MiB) give 2, one byte less
// gives 1.
std::int64_t roundMiB(std::uint64_t bytes) { return static_cast<std::int64_t>((bytes + 524288) >> 20); }

std::string breakdownLine(const Snapshot& s, const char* reason) {
    std::string line = std::string("VRAM BREAKDOWN reason=") + (reason ? reason : "") + " budget_mb=" + mb(s.budget) +
                       " usage_mb=" + mb(s.usage) + " free_mb=" + mb(freeBytes(s)) + " nonlocal_mb=" +
                       mb(s.nonLocalUsage) + " dedicated_mb=" + mb(s.dedicatedVideoMemory);
    for (int c = 0; c < kCategoryCount; ++c) line += std::string(" ") + kKeys[c] + "_mb=" + mb(s.bytes[c]);
    const std::uint64_t accounted = categoryTotal(s);
    // The difference can be negative, so the larger value is put first and the sign added
    // afterwards: 100 MiB used with 130 MiB accounted prints -30. Each field is rounded on its
    // own, so the printed categories may not add up to accounted_mb.
    const std::string unaccounted =
        s.usage >= accounted ? mb(s.usage - accounted) : std::to_string(-roundMiB(accounted - s.usage));
    line += " accounted_mb=" + mb(accounted) + " unaccounted_mb=" + unaccounted + " system_mb=" + mb(s.systemBytes) +
            " textures_vram_mb=" + mb(textureVramBytes(s)) + " textures_full_mb=" + mb(s.texturesFullBytes) +
            " textures_ram_mb=" + mb(s.texturesRamBytes) + " textures=" + std::to_string(s.textures) +
            " meshes=" + std::to_string(s.meshes) + " blas=" + std::to_string(s.blas) +
            " blas_evicted=" + std::to_string(s.blasEvicted) + " instances=" + std::to_string(s.instances) +
            " size=" + std::to_string(s.outputWidth) + "x" + std::to_string(s.outputHeight) +
            " trace=" + std::to_string(s.traceWidth) + "x" + std::to_string(s.traceHeight);
    return line;
}

// Builds sentences to append to a message, hence the leading space. A zero need or budget drops
// its part, and with both zero the text is empty.
std::string outOfMemoryDetails(std::uint64_t needed, const char* name, std::uint64_t budget, std::uint64_t usage,
                               std::uint64_t nonLocalBudget, std::uint64_t nonLocalUsage) {
    std::string text;
    if (needed != 0) {
        text += " It needed " + formatByteSizeNarrow(needed) + " more";
        if (name && *name) text += std::string(" for ") + name;
        text += ";";
    }
    if (budget != 0) {
        text += " Halcyte uses " + formatByteSizeNarrow(usage) + " of the " + formatByteSizeNarrow(budget) +
                " of graphics memory the system allows it right now (" +
                formatByteSizeNarrow(usage < budget ? budget - usage : 0) + " free)";
        if (nonLocalBudget != 0)
            text += " and " + formatByteSizeNarrow(nonLocalUsage) + " of " + formatByteSizeNarrow(nonLocalBudget) +
                    " of shared system memory";
        text += ".";
    } else if (!text.empty()) {
        // Without a budget sentence the semicolon becomes the full stop: 512 MiB needed for BLAS
        // reads " It needed 512 MB more for BLAS."
        text.back() = '.';
    }
    return text;
}

std::pair<std::string, std::string> statisticsText(const Snapshot& s, int category) {
    std::string value = formatByteSize(s.bytes[category]);
    if (category == kBlas) {
        value += "  (" + std::to_string(s.blas) + " BLAS";
        if (s.blasEvicted != 0) value += ", " + std::to_string(s.blasEvicted) + " hidden, evicted";
        value += ")";
    } else if (category == kOtherRenderers && s.bytes[category] != 0) {
        value += "  (released when the switch finishes)";
    } else if (s.counts[category] > 1 && category != kTexAlbedo && category != kTexSurface) {
        value += "  (" + std::to_string(s.counts[category]) + " buffers)";
    }
    return {kLabels[category], value};
}

std::string statisticsBlock(const Snapshot& s) {
    std::string block;
    for (int c = 0; c < kCategoryCount; ++c) {
        const auto [label, value] = statisticsText(s, c);
        block += label + ": " + value + "\n";
    }
    return block;
}

}  // namespace vram_accounting

// The limit is tested on the exact bytes, before rounding, so one byte under 1 GiB prints 1024 MB,
// while 1.5 GiB prints 1.50 GB.
std::string formatByteSizeNarrow(std::uint64_t bytes) {
    char buffer[48];
    if (bytes < (1ull << 30))
        std::snprintf(buffer, sizeof buffer, "%lld MB", static_cast<long long>(vram_accounting::roundMiB(bytes)));
    else
        std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / (1ull << 30));
    return buffer;
}

std::string formatByteSize(std::uint64_t bytes) { return formatByteSizeNarrow(bytes); }
