/*
 * Creates a software device whose GPU memory is host memory, and makes the queues, lists,
 * resources, heaps and fences that belong to it. An adapter holds at most one live device, found
 * or made under the adapter's lock. Most create calls follow one path: stop if the device is
 * removed, check the arguments, charge the adapter for memory, map it, then register the address
 * range so that GPU addresses lead back to resources. What was charged has to be refunded if a
 * later step fails. Removal runs once and in a fixed order: pending work is dropped, running work
 * finishes, the reason is published and then the fences are told.
 */
#include "platform/sgpu/device.h"

#include <sys/mman.h>
#include <unistd.h>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/os/page_populate.h"
#include "platform/sgpu/accel.h"  // circle: the device makes its acceleration structures, which point back to it
#include "platform/sgpu/command_list.h"  // circle: the device makes its command lists, which point back to it
#include "platform/sgpu/descriptors.h"  // circle: the device makes its descriptor heaps, which point back to it
#include "platform/sgpu/freed_memory_cache.h"
#include "platform/sgpu/memory_pool.h"
#include "platform/sgpu/pipeline.h"  // circle: the device makes its pipelines, which point back to it
#include "platform/sgpu/queue.h"  // circle: the device makes its queues, which point back to it
#include "platform/sgpu/resource.h"  // circle: the device makes its resources, which point back to it
#include "platform/sgpu/sync.h"  // circle: the device makes its fences, which point back to it

namespace sgpu {

namespace {

// Guards settingsSlot(), the process-wide defaults. It is not recursive, so defaultKernelFolder,
// which locks it, must not be called while it is held.
std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}
// Access this with settingsMutex() held. Devices copy the value when they are made, so later
// changes do not reach them.
DeviceSettings& settingsSlot() {
    static DeviceSettings s;
    return s;
}

std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Fresh anonymous memory reads as zero and takes host pages when first touched. Failure is turned
// from MAP_FAILED into null, which is what the callers test for.
std::uint8_t* mapMemory(std::uint64_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}

// Committed resources are written whole and then read at scattered places (texture
// samples, ray data): large ones ask the host for huge pages, which spares a page walk
// on most scattered reads and most page faults on the first write. Advice only: a host
// without them keeps small pages. Upload buffers made without zeroing (staging areas and
// rings that are written and copied from in order) stay on small pages: a huge page spares
// them no walk, and a host that backs its memory on first touch (a virtual machine) hands
// out a fresh huge page several times slower than the same bytes in small pages. Heaps stay
// on small pages.
constexpr std::uint64_t kHugePageBytes = 2ull << 20;

std::uint8_t* mapCommittedMemory(std::uint64_t bytes) {
    // Below 4 MiB the alignment would cost too much for the one huge page it might win, so the
    // plain mapping is used.
    if (bytes < 2 * kHugePageBytes) return mapMemory(bytes);
    // Reserve one huge page more so the span can start on a huge-page boundary.
    std::uint8_t* raw = mapMemory(bytes + kHugePageBytes);
    if (!raw) return nullptr;
    auto at = reinterpret_cast<std::uintptr_t>(raw);
    // Rounds up to the next 2 MiB boundary. A mapping at 3 MiB is moved to 4 MiB, giving a head of
    // 1 MiB and a tail of 1 MiB; one already aligned has a head of 0 and a tail of 2 MiB.
    auto aligned = (at + kHugePageBytes - 1) & ~static_cast<std::uintptr_t>(kHugePageBytes - 1);
    std::uint64_t head = aligned - at, tail = kHugePageBytes - head;
    // Both spare ends are given back, so what remains is exactly the requested size and can later
    // be freed with munmap(data, bytes). The head is tested because munmap refuses a length of 0.
    // The size must be a whole number of pages, which callers ensure by rounding to 64 KiB.
    if (head) munmap(raw, head);
    if (tail) munmap(reinterpret_cast<std::uint8_t*>(aligned) + bytes, tail);
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<std::uint8_t*>(aligned);
}

// How many freed allocations noteFreed keeps before it drops the oldest.
constexpr std::size_t kFreedRemembered = 64;

// Writes the pages of a fresh mapping in, one 2 MiB span (one page table) a task on the
// device's threads. Threads that fault small pages of the same span one by one wait for each
// other on that table's lock in the kernel, which a heap filled tile by tile on many threads
// does. Advice only: a kernel without it leaves the pages to their first write.
void writePagesIn(tbb::task_arena& arena, std::uint8_t* data, std::uint64_t bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data), end = begin + bytes;
    // Spans follow the 2 MiB boundaries of the address space, not the start of the mapping, so two
    // tasks do not share a page table. A mapping from 3 to 7 MiB is cut from 2 MiB into three
    // spans.
    const std::uintptr_t first = begin & ~static_cast<std::uintptr_t>(kHugePageBytes - 1);
    const std::uint64_t spans = (end - first + kHugePageBytes - 1) / kHugePageBytes;
    // Isolated: a caller waiting for the spans runs none of the arena's other work meanwhile.
    arena.execute([&] {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::uint64_t{0}, spans, [&](std::uint64_t k) {
                // The first and last spans are trimmed to the mapping: in that example the tasks
                // fill 3 to 4, 4 to 6 and 6 to 7 MiB.
                const std::uintptr_t from = std::max(begin, first + k * kHugePageBytes);
                const std::uintptr_t to = std::min(end, first + (k + 1) * kHugePageBytes);
                os_memory::populateForWrite(reinterpret_cast<void*>(from), to - from);
            });
        });
    });
}

} // namespace

// --- Defaults -------------------------------------------------------------------------

std::filesystem::path defaultKernelFolder() {
    {
        // The lock covers the settings alone and is released before the file system is asked.
        std::lock_guard<std::mutex> lock(settingsMutex());
        if (!settingsSlot().kernelFolder.empty()) return settingsSlot().kernelFolder;
    }
    std::error_code ec;
    // Without a configured folder, the kernels are looked for beside the running program. If the
    // link cannot be read, a path relative to the working directory is returned.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "kernels";
    return exe.parent_path() / "kernels";
}

// Takes effect for devices created afterwards. An adapter that already has a live device goes on
// handing out that one, with the settings it was made with.
void setDefaultDeviceSettings(DeviceSettings settings) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    settingsSlot() = std::move(settings);
}

// --- Device children --------------------------------------------------------------------

DeviceChild::DeviceChild(Device* device) : device_(Ref<Device>::share(device)) {}

// --- Creation ---------------------------------------------------------------------------

HRESULT createDevice(Adapter* adapter, FeatureLevel minimumLevel, Device** device) {
    // Without an adapter, the first one a new factory lists is used. The reference held in chosen
    // keeps it alive until the device has taken its own.
    Ref<Adapter> chosen = Ref<Adapter>::share(adapter);
    if (!chosen) {
        Ref<Factory> factory;
        if (HRESULT r = createFactory(nullptr, factory.put()); failed(r)) return r;
        if (HRESULT r = factory->enumAdapters(0, chosen.put()); failed(r)) {
            detail::setLastFailure("createDevice: no adapter is configured");
            return r;
        }
    }
    // Compares the levels by their numeric values, so the enumeration must grow with capability.
    if (static_cast<std::uint32_t>(minimumLevel) > static_cast<std::uint32_t>(chosen->config().maxFeatureLevel)) {
        detail::setLastFailure("createDevice: the adapter does not reach the requested feature level");
        return hr::Unsupported;
    }
    // Held through both the lookup and the creation, so two threads asking at once get the same
    // device instead of making two.
    std::lock_guard<std::mutex> lock(chosen->deviceMutex_);
    // tryAddRef fails when the last reference is already gone and the destructor is merely waiting
    // for this lock. The old pointer is then passed over and a new device takes its place.
    if (chosen->device_ && chosen->device_->tryAddRef()) {
        if (device) *device = chosen->device_;
        else chosen->device_->release();
        return hr::Ok;
    }
    if (!device) return hr::False; // the adapter can make a device
    DeviceSettings settings;
    {
        // The settings are copied in a scope of their own, because defaultKernelFolder below takes
        // the same lock again.
        std::lock_guard<std::mutex> slock(settingsMutex());
        settings = settingsSlot();
    }
    if (settings.kernelFolder.empty()) settings.kernelFolder = defaultKernelFolder();
    auto* d = new Device(chosen.get(), settings);
    // The adapter keeps a plain pointer, while the device holds a reference to the adapter. A
    // reference in both directions would keep the two alive for good.
    chosen->device_ = d;
    *device = d;
    return hr::Ok;
}

// Reads a comma-separated list of key=value items: "remove_after=5,budget_mb=0x100" sets 5 and
// 256. The result is reset first, and after a failure it may hold the items read before the bad
// one, so use it only when true is returned.
bool parseFaultSettings(const std::string& text, FaultSettings* out, std::string* reason) {
    *out = FaultSettings{};
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        start = end + 1;
        // Empty items are skipped, so doubled or trailing commas do no harm.
        if (item.empty()) continue;
        auto eq = item.find('=');
        // An item without an equals sign gets an empty value, which both branches below refuse.
        std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (key == "qa") {
            if (value.empty() || value.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
                *reason = "'" + item + "' needs a phase word";
                return false;
            }
            // The studio's own drill (gpu/qa_faults): the device leaves it alone.
            if (end == text.size()) break;
            continue;
        }
        std::uint64_t n = 0;
        // from_chars does not accept a 0x prefix, so it is skipped by hand and selects base 16. A
        // bare "0x" leaves no digits and is refused.
        int base = value.rfind("0x", 0) == 0 ? 16 : 10;
        const char* first = value.data() + (base == 16 ? 2 : 0);
        auto r = std::from_chars(first, value.data() + value.size(), n, base);
        // The number must use up the whole value, so "12ms" is refused, as is a number too large
        // for 64 bits.
        if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size()) {
            *reason = "'" + item + "' needs a number";
            return false;
        }
        // A removal reason must have its top bit set, the mark of a failing HRESULT. "reason=5"
        // therefore ends in the last branch and is refused along with unknown keys.
        if (key == "remove_after") out->removeAfterLists = n;
        else if (key == "hang_at") out->hangAtList = n;
        else if (key == "hang_ms") out->hangMs = n;
        else if (key == "budget_mb") out->budgetMb = n;
        else if (key == "oom_past_budget") out->oomPastBudget = n != 0;
        else if (key == "once") out->removeOnce = n != 0;
        else if (key == "reason" && n >= 0x80000000u && n <= 0xFFFFFFFFu) out->reason = static_cast<HRESULT>(static_cast<std::uint32_t>(n));
        else {
            *reason = "unknown or out-of-range fault '" + item + "'";
            return false;
        }
        if (end == text.size()) break;
    }
    return true;
}

// True for the first caller in the process and false from then on, whichever device asks. exchange
// reads and sets in one step, so two threads cannot both win.
bool claimOnceOnlyRemoval() {
    static std::atomic<bool> taken{false};
    return !taken.exchange(true);
}

Device::Device(Adapter* adapter, DeviceSettings settings)
    : adapter_(Ref<Adapter>::share(adapter)), settings_(std::move(settings)) {
    // The text is applied as a whole or not at all: a single bad item leaves the fault settings
    // untouched and prints the reason.
    if (const char* text = std::getenv("HALCYTE_SGPU_FAULTS"); text && *text) {
        FaultSettings f;
        std::string reason;
        if (parseFaultSettings(text, &f, &reason)) {
            faults_.removeAfterLists = f.removeAfterLists;
            faults_.removeOnce = f.removeOnce;
            faults_.hangAtList = f.hangAtList;
            faults_.hangTimeoutMs = static_cast<std::uint32_t>(f.hangMs);
            faults_.removeReason = f.reason;
            faults_.failPastBudget = f.oomPastBudget;
            // Megabytes become bytes by the shift, so 512 gives 536870912. A budget of 0 means
            // none was given and keeps the adapter's own.
            if (f.budgetMb) adapter_->setBudget(MemorySegmentGroup::Local, f.budgetMb << 20);
        } else {
            std::fprintf(stderr, "HALCYTE_SGPU_FAULTS ignored: %s\n", reason.c_str());
        }
    }
    // Overrides the level from the settings. "baseline" selects level 1, and text that
    // parseProcessorLevel does not know leaves the setting as it was.
    if (const char* isa = std::getenv("HALCYTE_SGPU_KERNEL_ISA"); isa && *isa) {
        std::uint32_t level = 0;
        if (std::string(isa) == "baseline") settings_.kernelLevel = 1;
        else if (parseProcessorLevel(isa, &level)) settings_.kernelLevel = level;
        else std::fprintf(stderr, "HALCYTE_SGPU_KERNEL_ISA ignored: '%s' is neither baseline nor x86-64, x86-64-v2, x86-64-v3 or x86-64-v4\n", isa);
    }
    // These two exist only when their debug switch is on as the device is created; message() tests
    // for the queue, so turning the switch on later does not affect this device.
    if (debug::debugLayerEnabled()) infoQueue_ = Ref<InfoQueue>::adopt(new InfoQueue());
    if (debug::removedDataEnabled()) removedData_ = Ref<RemovedData>::adopt(new RemovedData());
    // Must come after the override above, because the cache is given the kernel level here.
    modules_ = std::make_unique<KernelModuleCache>(settings_.kernelFolder, settings_.kernelLevel);
    rayDevice_ = createRayDevice();
    smallMemory_ = std::make_unique<SmallMemoryPool>();
    freedMemory_ = std::make_unique<FreedMemoryCache>();
}

// Mirrors the choice made in createCommittedResource, so bytes has to be the rounded allocation
// size, not the size asked for. Small blocks go back to the pool even when reusable is false,
// since they were cut from it and cannot be unmapped one by one.
void Device::releaseCommittedMemory(std::uint8_t* data, std::uint64_t bytes, bool reusable) {
    if (SmallMemoryPool::serves(bytes)) smallMemory_->give(data, bytes);
    else if (reusable && FreedMemoryCache::keeps(bytes)) freedMemory_->give(data, bytes);
    else munmap(data, bytes);
}

std::uint64_t Device::releaseKeptFreedMemory() { return freedMemory_->releaseAll(); }

Device::~Device() {
    {
        // Compared under the lock because createDevice may already have put a newer device in this
        // place; clearing it blindly would lose that one. The adapter is still alive here through
        // adapter_, which is released after this body.
        std::lock_guard<std::mutex> lock(adapter_->deviceMutex_);
        if (adapter_->device_ == this) adapter_->device_ = nullptr;
    }
    releaseRayDevice(rayDevice_);
}

// Built on first use, so a device that runs no work starts no arena. A thread count of 0 or less
// in the settings means as many as the host offers, and at least one.
tbb::task_arena& Device::arena() {
    std::call_once(arenaOnce_, [this] {
        int n = settings_.dispatchThreads > 0 ? settings_.dispatchThreads
                                              : std::max(1, tbb::info::default_concurrency());
        arena_ = std::make_unique<tbb::task_arena>(n);
    });
    return *arena_;
}

DispatchPool& Device::dispatchPool() {
    // Calls arena() inside its own once-block. That works because the two use separate flags, and
    // it gives the pool as many threads as the arena.
    std::call_once(dispatchPoolOnce_, [this] {
        dispatchPool_ = std::make_unique<DispatchPool>(static_cast<unsigned>(arena().max_concurrency()));
    });
    return *dispatchPool_;
}

HRESULT Device::createCommandQueue(const CommandQueueDesc& desc, CommandQueue** queue) {
    // The create calls test for removal before anything else, so on a removed device they return
    // DeviceRemoved even for bad arguments.
    if (HRESULT r = failIfRemoved("createCommandQueue"); failed(r)) return r;
    if (!queue) return fail(hr::InvalidArg, MessageCategory::StateCreation, "createCommandQueue: null output");
    if (desc.type == CommandListType::Bundle)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createCommandQueue: bundles have no queue");
    *queue = new CommandQueue(this, desc);
    return hr::Ok;
}

HRESULT Device::createCommandAllocator(CommandListType type, CommandAllocator** allocator) {
    if (HRESULT r = failIfRemoved("createCommandAllocator"); failed(r)) return r;
    if (!allocator) return fail(hr::InvalidArg, MessageCategory::StateCreation, "createCommandAllocator: null output");
    *allocator = new CommandAllocator(this, type);
    return hr::Ok;
}

HRESULT Device::createCommandList(std::uint32_t, CommandListType type, CommandAllocator* allocator,
                                  PipelineState* initialState, CommandList** list) {
    // The unnamed first parameter is ignored, and initialState may be null as it is passed on
    // unchecked.
    if (HRESULT r = failIfRemoved("createCommandList"); failed(r)) return r;
    if (!list || !allocator)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createCommandList: allocator and output required");
    // Lists record into memory owned by the allocator, so the types have to agree here, before a
    // list exists.
    if (allocator->type() != type)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createCommandList: the allocator was made for another list type");
    *list = new CommandList(this, type, allocator, initialState);
    return hr::Ok;
}

HRESULT Device::createFence(std::uint64_t initialValue, FenceFlags, Fence** fence) {
    if (HRESULT r = failIfRemoved("createFence"); failed(r)) return r;
    if (!fence) return fail(hr::InvalidArg, MessageCategory::StateCreation, "createFence: null output");
    *fence = new Fence(this, initialValue);
    return hr::Ok;
}

HRESULT Device::createCommittedResource(const HeapProperties& heap, HeapFlags heapFlags, const ResourceDesc& desc,
                                        ResourceStates initialState, const void*, Resource** resource) {
    if (HRESULT r = failIfRemoved("createCommittedResource"); failed(r)) return r;
    if (!resource)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createCommittedResource: null output");
    *resource = nullptr;
    LinearLayout layout;
    std::string reason;
    // Doubles as the validation of the description: on failure it supplies the reason, on success
    // the offsets and the total size used below.
    if (!linearLayout(desc, &layout, &reason))
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createCommittedResource: " + reason);
    if (heap.type == HeapType::Custom)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createCommittedResource: custom heaps are not supported");
    if (heap.type != HeapType::Default && desc.dimension != ResourceDimension::Buffer)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createCommittedResource: textures live in default heaps only");
    // The two CPU-visible heap types accept one starting state each, matching the direction in
    // which their data flows.
    if (heap.type == HeapType::Upload && initialState != ResourceStates::GenericRead)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createCommittedResource: upload-heap resources start in the generic read state");
    if (heap.type == HeapType::Readback && initialState != ResourceStates::CopyDest)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createCommittedResource: readback-heap resources start in the copy destination state");
    // Rounded to 64 KiB, so a layout of 100000 bytes takes 131072. The same figure is charged,
    // mapped and later released.
    std::uint64_t bytes = alignUp(layout.totalBytes, kDefaultResourcePlacementAlignment);
    MemorySegmentGroup group = heap.type == HeapType::Default ? MemorySegmentGroup::Local : MemorySegmentGroup::NonLocal;
    // Charged before mapping, so a resource over the limit takes no host memory. Every failure
    // after this point has to refund the amount.
    if (HRESULT r = chargeMemory(group, bytes, "committed resource of " + std::to_string(bytes) + " bytes"); failed(r))
        return r;
    // Memory a freed resource of the same size left serves one made without zeroing (its
    // creator overwrites what it reads); everything else starts on zero pages.
    std::uint8_t* data = nullptr;
    if (SmallMemoryPool::serves(bytes)) {
        data = smallMemory_->take(bytes);
    } else {
        // A kept mapping still holds the old contents, which is why it is offered only to
        // resources that declare they need no zeroing.
        if (any(heapFlags & HeapFlags::CreateNotZeroed) && FreedMemoryCache::keeps(bytes)) data = freedMemory_->take(bytes);
        const bool staging = heap.type == HeapType::Upload && any(heapFlags & HeapFlags::CreateNotZeroed);
        if (!data) data = staging ? mapMemory(bytes) : mapCommittedMemory(bytes);
    }
    if (!data) {
        // Undoes the charge above; otherwise the adapter would count memory that nobody holds.
        refundMemory(group, bytes);
        return fail(hr::OutOfMemory, MessageCategory::StateCreation,
                    "createCommittedResource: the host could not reserve " + std::to_string(bytes) + " bytes");
    }
    auto* res = new Resource(this, desc, heap.type, initialState);
    res->heapFlags_ = heapFlags;
    res->data_ = data;
    res->allocation_ = bytes;
    // Tells evict and makeResident that this resource carries its own charge. Placed resources do
    // not set it, because their heap carries it.
    res->ownsMemory_ = true;
    // Reads the layout, so it must come before the two moves that empty it.
    res->blocks_ = blockTiledLayout(desc, layout, bytes);
    res->layout_ = std::move(layout.subresources);
    res->rows_ = std::move(layout.rows);
    // Done last, since from here on other threads can find the resource by address and must see
    // its data and layout complete.
    registerAddressRange(res, reinterpret_cast<std::uintptr_t>(data), bytes);
    *resource = res;
    return hr::Ok;
}

HRESULT Device::createHeap(const HeapDesc& desc, Heap** heap) {
    if (HRESULT r = failIfRemoved("createHeap"); failed(r)) return r;
    if (!heap) return fail(hr::InvalidArg, MessageCategory::StateCreation, "createHeap: null output");
    *heap = nullptr;
    if (desc.sizeInBytes == 0)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createHeap: a heap of 0 bytes");
    if (desc.properties.type == HeapType::Custom)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createHeap: custom heaps are not supported");
    // Heap memory is committed by the host lazily, page by page, as tiles are touched (small
    // pages: a tile touched commits no more than its own 64 KiB), but for a resident
    // texture-only heap made without zeroing, whose pages are all written in at once.
    std::uint64_t bytes = alignUp(desc.sizeInBytes, kDefaultResourcePlacementAlignment);
    MemorySegmentGroup group =
        desc.properties.type == HeapType::Default ? MemorySegmentGroup::Local : MemorySegmentGroup::NonLocal;
    // A heap made as not resident is not charged now; makeResident charges it when it is brought
    // in.
    bool resident = !any(desc.flags & HeapFlags::CreateNotResident);
    if (resident)
        if (HRESULT r = chargeMemory(group, bytes, "heap of " + std::to_string(bytes) + " bytes"); failed(r)) return r;
    int fd = -1;
    std::uint8_t* data = nullptr;
    // Texture-only heaps use private memory and keep fd at -1; the others need a file that can be
    // mapped a second time.
    if (any(desc.flags & HeapFlags::DenyBuffers)) {
        // No reserved buffer shows a texture-only heap's tiles, so plain memory serves; one made
        // without zeroing takes a kept freed mapping of its size, whose pages need no fault.
        const bool notZeroed = any(desc.flags & HeapFlags::CreateNotZeroed);
        if (notZeroed && FreedMemoryCache::keeps(bytes)) data = freedMemory_->take(bytes);
        // A heap made without zeroing is for its maker to fill: a resident one has its pages
        // written in now, on all threads, instead of tile by tile as it is filled.
        if (!data) {
            data = mapMemory(bytes);
            // Just for a mapping made here: one taken from the cache already has its pages. A heap
            // that is not resident is skipped, so that it does not take host memory it is not
            // charged for.
            if (data && notZeroed && resident) writePagesIn(arena(), data, bytes);
        }
    } else {
        // A memory file, so reserved buffers can show the same pages at their tiles' places.
        fd = memfd_create("sgpu heap", MFD_CLOEXEC);
        // A new memory file is empty, and touching a mapping beyond its end would raise a bus
        // error, so it is given its full size first. The added pages read as zero.
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
            // Shared, so writes reach the file and show up in other mappings of the same pages. A
            // private mapping would give this one its own copies.
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
            if (p != MAP_FAILED) data = static_cast<std::uint8_t*>(p);
        }
    }
    // One exit for a failed file, a failed resize and a failed mapping. The file is closed if it
    // was opened, and the charge is returned only if it was made.
    if (!data) {
        if (fd >= 0) close(fd);
        if (resident) refundMemory(group, bytes);
        return fail(hr::OutOfMemory, MessageCategory::StateCreation,
                    "createHeap: the host could not reserve " + std::to_string(bytes) + " bytes");
    }
    auto* h = new Heap(this, desc, data, bytes, fd);
    // Has to match whether the charge was made, because evict refunds a heap by this flag.
    h->resident_ = resident;
    *heap = h;
    return hr::Ok;
}

HRESULT Device::createPlacedResource(Heap* heap, std::uint64_t heapOffset, const ResourceDesc& desc,
                                     ResourceStates initialState, const void*, Resource** resource) {
    if (HRESULT r = failIfRemoved("createPlacedResource"); failed(r)) return r;
    if (!resource || !heap)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createPlacedResource: heap and output required");
    *resource = nullptr;
    LinearLayout layout;
    std::string reason;
    if (!linearLayout(desc, &layout, &reason))
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createPlacedResource: " + reason);
    // The 64 KiB rule for offsets goes with the rounding of sizes below, so a resource covers
    // whole 64 KiB units of its heap.
    if (heapOffset % kDefaultResourcePlacementAlignment != 0)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createPlacedResource: the heap offset is not a multiple of 64 KiB");
    std::uint64_t bytes = alignUp(layout.totalBytes, kDefaultResourcePlacementAlignment);
    // In a heap of 1 MiB, a resource of 64 KiB at offset 960 KiB ends exactly at the end and fits;
    // one of 128 KiB does not.
    if (heapOffset + bytes > heap->mappedBytes_)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createPlacedResource: " + std::to_string(bytes) + " bytes at offset " + std::to_string(heapOffset) +
                        " do not fit the heap of " + std::to_string(heap->mappedBytes_) + " bytes");
    // No memory is charged here, as the heap has paid for it. The heap type comes from the heap
    // too, so the caller cannot state a different one.
    auto* res = new Resource(this, desc, heap->desc_.properties.type, initialState);
    res->data_ = heap->data_ + heapOffset;
    res->allocation_ = bytes;
    // Keeps the heap, and with it the mapping that data_ points into, alive for as long as the
    // resource.
    res->placedHeap_ = Ref<Heap>::share(heap);
    res->blocks_ = blockTiledLayout(desc, layout, bytes);
    res->layout_ = std::move(layout.subresources);
    res->rows_ = std::move(layout.rows);
    // Placed resources may share a start address; the map then names the one registered last,
    // which unregisterAddressRange allows for.
    registerAddressRange(res, reinterpret_cast<std::uintptr_t>(res->data_), bytes);
    *resource = res;
    return hr::Ok;
}

HRESULT Device::createReservedResource(const ResourceDesc& desc, ResourceStates initialState, const void*,
                                       Resource** resource) {
    if (HRESULT r = failIfRemoved("createReservedResource"); failed(r)) return r;
    if (!resource) return fail(hr::InvalidArg, MessageCategory::StateCreation, "createReservedResource: null output");
    *resource = nullptr;
    TiledResourcesTier tier = adapter_->config().tiledResourcesTier;
    if (tier == TiledResourcesTier::NotSupported)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createReservedResource: this device reports no tiled-resource support");
    if (desc.dimension == ResourceDimension::Texture3D || desc.dimension == ResourceDimension::Texture1D)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createReservedResource: only buffers and 2D textures (and arrays) can be reserved");
    if (desc.dimension == ResourceDimension::Texture2D && desc.layout != TextureLayout::UndefinedSwizzle64KB)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createReservedResource: reserved textures use the 64 KiB undefined-swizzle layout");
    if (desc.dimension == ResourceDimension::Texture2D && desc.depthOrArraySize > 2048)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createReservedResource: more than 2048 slices");
    // Worked on as a copy because a mip count of 0, meaning the full chain, is replaced below by
    // the real count.
    ResourceDesc d = desc;
    LinearLayout layout;
    std::string reason;
    if (!linearLayout(d, &layout, &reason))
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createReservedResource: " + reason);
    // The layout has one entry per mip and slice, so 44 subresources in an array of 4 give 11
    // mips. Buffers are left out, having no mips to count.
    if (d.dimension != ResourceDimension::Buffer && d.mipLevels == 0)
        d.mipLevels = static_cast<std::uint16_t>(layout.subresources.size() / d.depthOrArraySize);
    auto* res = new Resource(this, d, HeapType::Default, initialState);
    res->reserved_ = true;
    res->layout_ = std::move(layout.subresources);
    res->rows_ = std::move(layout.rows);
    res->computeTileLayout();
    // Known only once the tile layout is computed, so the half-made resource has to be released
    // here. No address range has been mapped or registered yet.
    if (tier == TiledResourcesTier::Tier1 && res->tiles_.packedMips > 0 && d.depthOrArraySize > 1) {
        res->release();
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createReservedResource: tier 1 cannot reserve arrays with packed mips");
    }
    // One entry per tile in both tables, all unmapped at first. The pointer table is what texture
    // views hand to kernels.
    res->pageTable_.assign(res->tiles_.totalTiles, TileMapping{});
    res->tilePointers_.assign(res->tiles_.totalTiles, nullptr);
    // Address space only, so the resource has a unique address range; no memory behind it.
    // A buffer's range reads zero until heaps are mapped into it.
    const bool buffer = d.dimension == ResourceDimension::Buffer;
    // At least one tile, because mmap refuses a length of 0 and the resource needs an address of
    // its own. Ten tiles take 640 KiB of address space and are not charged to the adapter.
    res->reservedSpan_ = static_cast<std::uint64_t>(std::max<std::uint32_t>(1, res->tiles_.totalTiles)) * kTileSizeInBytes;
    void* p = mmap(nullptr, res->reservedSpan_, buffer ? PROT_READ : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) {
        // Set back to 0 before the release, so the resource does not claim a range that was never
        // mapped.
        res->reservedSpan_ = 0;
        res->release();
        return fail(hr::OutOfMemory, MessageCategory::StateCreation, "createReservedResource: no address space left");
    }
    res->reservedBase_ = static_cast<std::uint8_t*>(p);
    // Only a reserved buffer gets a data pointer. Texture tiles are reached through the tile
    // pointers, and touching a texture's range directly faults.
    if (buffer) res->data_ = res->reservedBase_;
    registerAddressRange(res, reinterpret_cast<std::uintptr_t>(p), res->reservedSpan_);
    *resource = res;
    return hr::Ok;
}

HRESULT Device::createQueryHeap(const QueryHeapDesc& desc, QueryHeap** heap) {
    if (HRESULT r = failIfRemoved("createQueryHeap"); failed(r)) return r;
    if (!heap || desc.count == 0)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createQueryHeap: a count and an output are required");
    if (desc.type != QueryHeapType::Timestamp)
        return fail(hr::InvalidArg, MessageCategory::StateCreation, "createQueryHeap: only timestamp queries exist here");
    *heap = new QueryHeap(this, desc);
    return hr::Ok;
}

// --- Queries ----------------------------------------------------------------------------

HRESULT Device::checkFeatureSupport(Feature feature, void* data, std::uint32_t size) const {
    const AdapterConfig& c = adapter_->config();
    // A record of the wrong size, or a null one, breaks out of the switch to the shared failure at
    // the end. The size has to match exactly, so nothing is written past a caller's shorter
    // record.
    switch (feature) {
    case Feature::Options: {
        if (size != sizeof(FeatureDataOptions) || !data) break;
        FeatureDataOptions o;
        o.tiledResourcesTier = c.tiledResourcesTier;
        *static_cast<FeatureDataOptions*>(data) = o;
        return hr::Ok;
    }
    case Feature::Options1: {
        if (size != sizeof(FeatureDataOptions1) || !data) break;
        FeatureDataOptions1 o;
        // Reports the host's concurrency, not the thread count a device may have been given in its
        // settings.
        o.totalLaneCount = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
        o.waveOps = c.waveOps;
        *static_cast<FeatureDataOptions1*>(data) = o;
        return hr::Ok;
    }
    case Feature::Options5: {
        if (size != sizeof(FeatureDataOptions5) || !data) break;
        FeatureDataOptions5 o;
        o.raytracingTier = c.raytracingTier;
        *static_cast<FeatureDataOptions5*>(data) = o;
        return hr::Ok;
    }
    case Feature::Architecture: {
        if (size != sizeof(FeatureDataArchitecture) || !data) break;
        *static_cast<FeatureDataArchitecture*>(data) = FeatureDataArchitecture{};
        return hr::Ok;
    }
    default:
        return fail(hr::InvalidArg, MessageCategory::StateGetting,
                    "checkFeatureSupport: feature " + std::to_string(static_cast<std::uint32_t>(feature)) +
                        " is not known here");
    }
    return fail(hr::InvalidArg, MessageCategory::StateGetting, "checkFeatureSupport: wrong record size for the feature");
}

void Device::getCopyableFootprints(const ResourceDesc& desc, std::uint32_t first, std::uint32_t count,
                                   std::uint64_t baseOffset, PlacedSubresourceFootprint* layouts, std::uint32_t* numRows,
                                   std::uint64_t* rowSizes, std::uint64_t* totalBytes) const {
    LinearLayout layout;
    std::string reason;
    // When the description is good but the range is not, the reason stays empty, and the message
    // below then names the range instead.
    if (!linearLayout(desc, &layout, &reason) || first + count > layout.subresources.size()) {
        // As the established call does: invalid input gives all-ones sizes.
        if (totalBytes) *totalBytes = ~0ull;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (layouts) layouts[i] = PlacedSubresourceFootprint{~0ull, {}};
            if (numRows) numRows[i] = ~0u;
            if (rowSizes) rowSizes[i] = ~0ull;
        }
        fail(hr::InvalidArg, MessageCategory::StateGetting, "getCopyableFootprints: " +
                                                                (reason.empty() ? std::string("subresources out of range") : reason));
        return;
    }
    // Offsets are measured from the first requested subresource and then moved by baseOffset, so
    // the range can be placed anywhere in the caller's buffer.
    std::uint64_t start = layout.subresources[first].offset;
    std::uint64_t end = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        PlacedSubresourceFootprint f = layout.subresources[first + i];
        f.offset = f.offset - start + baseOffset;
        if (layouts) layouts[i] = f;
        if (numRows) numRows[i] = layout.rows[first + i];
        if (rowSizes) rowSizes[i] = layout.rowSizes[first + i];
        // The last row counts without its padding. With a pitch of 512, 10 rows, depth 1 and 400
        // bytes a row, this is 512 * 9 + 400 = 5008, not 5120. baseOffset is taken off again, so
        // the total is a size and not an end position.
        std::uint64_t e = f.offset - baseOffset +
                          static_cast<std::uint64_t>(f.footprint.rowPitch) *
                              (static_cast<std::uint64_t>(layout.rows[first + i]) * f.footprint.depth - 1) +
                          layout.rowSizes[first + i];
        end = std::max(end, e);
    }
    if (totalBytes) *totalBytes = end;
}

void Device::getResourceTiling(Resource* resource, std::uint32_t* numTiles, PackedMipInfo* packed, TileShape* shape,
                               std::uint32_t* numSubresourceTilings, std::uint32_t firstSubresource,
                               SubresourceTiling* tilings) const {
    // For a resource without tiles just the two counts are set to 0; the packed-mip and shape
    // records are left as they were.
    if (!resource || !resource->reserved()) {
        if (numTiles) *numTiles = 0;
        if (numSubresourceTilings) *numSubresourceTilings = 0;
        return;
    }
    const Resource::TileLayout& t = resource->tileLayout();
    if (numTiles) *numTiles = t.totalTiles;
    if (packed) {
        packed->numStandardMips = static_cast<std::uint8_t>(t.standardMips);
        packed->numPackedMips = static_cast<std::uint8_t>(t.packedMips);
        packed->numTilesForPackedMips = t.packedTilesPerSlice;
        // Packed mips lie at the end of a slice, the same place textureView stores as
        // packedTileStart. Without packed mips the start is reported as 0.
        packed->startTileIndexInOverallResource = t.packedMips ? t.tilesPerSlice - t.packedTilesPerSlice : 0;
    }
    if (shape) {
        shape->widthInTexels = t.tileWidth;
        shape->heightInTexels = t.tileHeight;
        shape->depthInTexels = 1;
    }
    if (numSubresourceTilings) {
        std::uint32_t total = resource->subresourceCount();
        // Goes in as the room in the caller's array and comes out as the number of entries filled.
        // tilings may be null, in which case the entries are just counted.
        std::uint32_t want = *numSubresourceTilings;
        std::uint32_t got = 0;
        // A buffer has one subresource, and taking 1 here keeps the division below away from a mip
        // count of 0.
        std::uint32_t mips = resource->getDesc().dimension == ResourceDimension::Buffer ? 1 : resource->getDesc().mipLevels;
        for (std::uint32_t s = firstSubresource; s < total && got < want; ++s, ++got) {
            // Subresources run mip by mip within a slice: with 5 mips, number 12 is mip 2 of slice
            // 2.
            std::uint32_t mip = s % mips, slice = s / mips;
            SubresourceTiling st;
            if (mip < t.standardMips) {
                st = t.mips[mip];
                // The stored start is for slice 0. With 20 tiles a slice, a mip that starts at
                // tile 16 starts at 16 + 2 * 20 = 56 in slice 2.
                st.startTileIndexInOverallResource += slice * t.tilesPerSlice;
            } else {
                // Packed mips share their tiles and have no place of their own, so they carry a
                // marker instead of an index.
                st.startTileIndexInOverallResource = kPackedTile;
            }
            if (tilings) tilings[got] = st;
        }
        *numSubresourceTilings = got;
    }
}

ResourceAllocationInfo Device::getResourceAllocationInfo(std::uint32_t, const ResourceDesc& desc) const {
    LinearLayout layout;
    std::string reason;
    if (!linearLayout(desc, &layout, &reason)) {
        detail::setLastFailure("getResourceAllocationInfo: " + reason);
        // An all-ones size marks the failure, as in getCopyableFootprints; the reason is left in
        // the thread's last failure.
        return {~0ull, 0};
    }
    // The size is rounded the same way as in the create calls, so heap space planned with it is
    // enough for the placed resource.
    return {alignUp(layout.totalBytes, kDefaultResourcePlacementAlignment), kDefaultResourcePlacementAlignment};
}

HRESULT Device::createCommandSignature(const CommandSignatureDesc& desc, RootSignature*, CommandSignature** signature) {
    if (HRESULT r = failIfRemoved("createCommandSignature"); failed(r)) return r;
    if (!signature) return fail(hr::InvalidArg, MessageCategory::StateCreation, "createCommandSignature: null output");
    // A dispatch argument is three 32-bit group counts, hence at least 12 bytes. The stride may be
    // larger, in steps of 4, so that callers can keep data of their own between arguments.
    if (desc.numArgumentDescs != 1 || !desc.argumentDescs || desc.argumentDescs[0].type != IndirectArgumentType::Dispatch ||
        desc.byteStride < 12 || desc.byteStride % 4 != 0)
        return fail(hr::InvalidArg, MessageCategory::StateCreation,
                    "createCommandSignature: one dispatch argument with a stride of at least 12 bytes is supported");
    *signature = new CommandSignature(this, desc.byteStride);
    return hr::Ok;
}

void Device::getRaytracingAccelerationStructurePrebuildInfo(const BuildRaytracingAccelerationStructureInputs& inputs,
                                                            RaytracingAccelerationStructurePrebuildInfo* info) const {
    if (info) *info = accelPrebuildInfo(inputs, settings_.accelSizeScale);
}

// --- Residency --------------------------------------------------------------------------

HRESULT Device::evict(std::uint32_t count, Object* const* objects) {
    // Works through the list in order: when an object is refused, those before it stay evicted. A
    // null entry fails both casts and is refused as well.
    if (HRESULT r = failIfRemoved("evict"); failed(r)) return r;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (auto* res = dynamic_cast<Resource*>(objects[i])) {
            // Refunds just what this resource was charged itself. Testing the flag first keeps a
            // second evict from refunding twice; placed and reserved resources merely change
            // state.
            if (res->resident_ && res->ownsMemory_) {
                refundMemory(res->heapType() == HeapType::Default ? MemorySegmentGroup::Local : MemorySegmentGroup::NonLocal,
                             res->allocation_);
            }
            res->setResident(false);
        } else if (auto* heap = dynamic_cast<Heap*>(objects[i])) {
            // exchange reads and clears the flag in one step, so of two threads evicting the same
            // heap one makes the refund.
            if (heap->resident_.exchange(false))
                refundMemory(heap->desc_.properties.type == HeapType::Default ? MemorySegmentGroup::Local
                                                                                : MemorySegmentGroup::NonLocal,
                             heap->mappedBytes_);
        } else {
            return fail(hr::InvalidArg, MessageCategory::ResourceManipulation, "evict: only resources and heaps can be evicted");
        }
    }
    return hr::Ok;
}

HRESULT Device::makeResident(std::uint32_t count, Object* const* objects) {
    if (HRESULT r = failIfRemoved("makeResident"); failed(r)) return r;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (auto* res = dynamic_cast<Resource*>(objects[i])) {
            // The charge comes before the flag, so a resource that does not fit stays marked as
            // evicted. Objects handled earlier in the list keep their new state and their charge.
            if (!res->resident_ && res->ownsMemory_) {
                MemorySegmentGroup g =
                    res->heapType() == HeapType::Default ? MemorySegmentGroup::Local : MemorySegmentGroup::NonLocal;
                if (HRESULT r = chargeMemory(g, res->allocation_, "making '" + res->name() + "' resident"); failed(r))
                    return r;
            }
            res->setResident(true);
        } else if (auto* heap = dynamic_cast<Heap*>(objects[i])) {
            if (!heap->resident_) {
                MemorySegmentGroup g = heap->desc_.properties.type == HeapType::Default ? MemorySegmentGroup::Local
                                                                                          : MemorySegmentGroup::NonLocal;
                if (HRESULT r = chargeMemory(g, heap->mappedBytes_, "making a heap resident"); failed(r)) return r;
                heap->resident_ = true;
            }
        } else {
            return fail(hr::InvalidArg, MessageCategory::ResourceManipulation,
                        "makeResident: only resources and heaps can be made resident");
        }
    }
    return hr::Ok;
}

// --- Removal and faults -----------------------------------------------------------------

void Device::removeDevice(HRESULT reason, const std::string& why) {
    HRESULT expected = hr::Ok;
    // Moves the reason from Ok just once, so of several callers one carries out the removal and
    // the others return at once, possibly before it is complete.
    if (!removalReason_.compare_exchange_strong(expected, reason)) return; // the first reason stands
    message(MessageCategory::Execution, MessageSeverity::Corruption, message_id::kDeviceRemoved,
            "device removed (" + hex(static_cast<std::uint32_t>(reason)) + "): " + why);
    // Must come before the wait below: work held in waitWhileStalled would otherwise keep
    // waitForRunningWork waiting for ever.
    releaseStall();  // a stalled queue goes on to see the removal
    std::vector<Ref<Fence>> fences;
    std::vector<std::deque<CommandQueue::Work>> dropped;
    {
        // Queues are reached without references: an executor thread that called this
        // must never become the last owner of its own queue. A queue unregisters under
        // this lock before it goes, so the pointers stay good while it is held.
        std::lock_guard<std::mutex> lock(registryMutex_);
        // A fence whose last reference is already gone is skipped. The others are held, so they
        // can be told after the lock is released.
        for (Fence* f : fences_)
            if (f->tryAddRef()) fences.push_back(Ref<Fence>::adopt(f));
        // Pending work is taken from all queues before any of them is waited for, so no queue
        // starts more while another finishes. The work is kept in a local list, since destroying
        // it may release queues or fences that need this lock.
        for (CommandQueue* q : queues_) dropped.push_back(q->dropWork());
        // Work already executing runs to its end before the removal is reported: nobody
        // may free what that work still reads.
        for (CommandQueue* q : queues_) q->waitForRunningWork();
    }
    // Published only after running work has ended, unlike removalReason_, which is set at the
    // start. The release order lets a thread that reads the reason with acquire see what was done
    // before it.
    removedReason_.store(reason, std::memory_order_release);
    // Called without the registry lock, because dropping a fence's last reference leads to
    // unregisterFence, which takes it.
    for (auto& f : fences) f->deviceRemoved();
    dropped.clear(); // the dropped work releases what it held, outside the lock
    // Clears a stall that was raised after the first call, while the queues were finishing.
    releaseStall();
}

void Device::releaseStall() {
    // The flag changes under the mutex, so a waiter cannot test it, miss the notification and then
    // go to sleep.
    std::lock_guard<std::mutex> lock(stallMutex_);
    faults_.stall = false;
    stallCv_.notify_all();
}

void Device::setDispatchLogging(bool on) {
    std::lock_guard<std::mutex> lock(dispatchLogMutex_);
    dispatchLogging_ = on;
    // Turning the log off discards what was not yet taken, so a later session starts empty.
    if (!on) dispatchLog_.clear();
}

std::vector<DispatchLogEntry> Device::takeDispatchLog() {
    std::lock_guard<std::mutex> lock(dispatchLogMutex_);
    // Hands over the entries and leaves an empty log behind, so each entry is returned once.
    return std::exchange(dispatchLog_, {});
}

void Device::noteDispatch(const std::string& kernel, std::uint32_t passConstant, const std::uint32_t groups[3],
                          double milliseconds) {
    // A cheap test without the lock, so dispatches cost next to nothing while logging is off. The
    // entry is also filled in before the lock is taken.
    if (!dispatchLogging_.load(std::memory_order_relaxed)) return;
    DispatchLogEntry e;
    e.kernel = kernel;
    e.passConstant = passConstant;
    for (int k = 0; k < 3; ++k) e.groups[k] = groups[k];
    e.milliseconds = milliseconds;
    std::lock_guard<std::mutex> lock(dispatchLogMutex_);
    // Tested again under the lock: logging may have been turned off and the log cleared in the
    // meantime, and a late entry must not appear in it.
    if (dispatchLogging_) dispatchLog_.push_back(std::move(e));
}

void Device::waitWhileStalled() {
    std::unique_lock<std::mutex> lock(stallMutex_);
    // Sleeps until the stall is lifted or a removal begins. The condition is tested again after
    // each wake-up, so a spurious one does not let work through.
    stallCv_.wait(lock, [this] { return !faults_.stall.load() || removalStarted(); });
}

// Returns DeviceRemoved whatever the cause; the actual reason goes into the failure text. No
// validation message is added, as removeDevice has already reported the event.
HRESULT Device::failIfRemoved(const char* call) const {
    HRESULT reason = getDeviceRemovedReason();
    if (succeeded(reason)) return hr::Ok;
    detail::setLastFailure(std::string(call) + ": the device was removed (" + hex(static_cast<std::uint32_t>(reason)) + ")");
    return hr::DeviceRemoved;
}

void Device::message(MessageCategory category, MessageSeverity severity, std::uint32_t id, const std::string& text) const {
    // Without the debug layer there is no queue and the text is dropped. Callers that want it kept
    // also set the thread's last failure.
    if (infoQueue_) infoQueue_->add(category, severity, id, text);
}

// Records the failure in both places and hands the code back, so a caller can report and return in
// one statement. Codes other than OutOfMemory are filed as invalid arguments.
HRESULT Device::fail(HRESULT code, MessageCategory category, const std::string& text) const {
    detail::setLastFailure(text);
    message(category, MessageSeverity::Error, code == hr::OutOfMemory ? message_id::kOutOfMemory : message_id::kInvalidArgument,
            text);
    return code;
}

void Device::noteFreed(DredAllocationType type, const std::string& name, std::uintptr_t begin, std::uint64_t size) {
    std::lock_guard<std::mutex> lock(freedMutex_);
    // The newest entry goes to the back and the oldest is dropped from the front, so after 70
    // frees the last 64 remain, in order.
    freed_.push_back({type, name, begin, size});
    if (freed_.size() > kFreedRemembered) freed_.erase(freed_.begin());
}

std::vector<FreedAllocation> Device::recentlyFreed() const {
    // Returns a copy made under the lock, which stays valid while other threads go on freeing.
    std::lock_guard<std::mutex> lock(freedMutex_);
    return freed_;
}

// --- Memory and addresses ---------------------------------------------------------------

HRESULT Device::chargeMemory(MemorySegmentGroup group, std::uint64_t bytes, const std::string& what) {
    std::uint64_t used = adapter_->usage(group);
    std::uint64_t budget = adapter_->budget(group);
    const AdapterConfig& c = adapter_->config();
    // Local memory may spill into shared memory: 8 GiB dedicated and 16 GiB shared give a local
    // limit of 24 GiB, while non-local memory stops at 16.
    std::uint64_t hardLimit = group == MemorySegmentGroup::Local ? c.dedicatedVideoMemory + c.sharedSystemMemory
                                                                 : c.sharedSystemMemory;
    // The budget is enforced only when the fault setting asks for it. Otherwise an allocation may
    // pass the budget and is stopped by the hard limit alone.
    if (group == MemorySegmentGroup::Local && faults_.failPastBudget && used + bytes > budget)
        return fail(hr::OutOfMemory, MessageCategory::StateCreation,
                    what + ": " + std::to_string(bytes) + " bytes would pass the local budget of " + std::to_string(budget) +
                        " bytes (" + std::to_string(used) + " in use)");
    if (used + bytes > hardLimit)
        return fail(hr::OutOfMemory, MessageCategory::StateCreation,
                    what + ": " + std::to_string(bytes) + " bytes do not fit the adapter's memory (" + std::to_string(used) +
                        " of " + std::to_string(hardLimit) + " in use)");
    adapter_->addUsage(group, static_cast<std::int64_t>(bytes));
    return hr::Ok;
}

void Device::refundMemory(MemorySegmentGroup group, std::uint64_t bytes) {
    // Must be given the group and size that were charged; the sum is not checked here.
    adapter_->addUsage(group, -static_cast<std::int64_t>(bytes));
}

void Device::registerAddressRange(Resource* resource, std::uintptr_t begin, std::uint64_t size) {
    std::unique_lock<WriterFirstMutex> lock(addressMutex_);
    // A second resource at the same start replaces the first in the map, as happens with placed
    // resources that alias. Serials are kept apart, so both still count as live.
    addresses_[begin] = {resource, size};
    liveSerials_.insert(resource->serial());
}

void Device::unregisterAddressRange(Resource* resource, std::uintptr_t begin) {
    std::unique_lock<WriterFirstMutex> lock(addressMutex_);
    auto it = addresses_.find(begin);
    // Removes the entry only if it still names this resource, since an aliasing one may have taken
    // it over. The serial goes in either case, which marks views of this resource as stale.
    if (it != addresses_.end() && it->second.first == resource) addresses_.erase(it);
    liveSerials_.erase(resource->serial());
}

bool Device::isLiveSerial(std::uint64_t serial) const {
    // Takes a number instead of a pointer, so a view can be tested even after its resource has
    // been destroyed.
    std::shared_lock<WriterFirstMutex> lock(addressMutex_);
    return liveSerials_.count(serial) != 0;
}

namespace {

// The resource holding va in the address map (a reference is added), or null; the caller
// holds the address lock.
template <typename Map>
Ref<Resource> findResource(const Map& addresses, GpuVirtualAddress va) {
    // upper_bound gives the first range that starts after va, and the walk goes back from there.
    // With A covering 0 to 100 and B covering 10 to 30, address 50 meets B first, lies past its
    // end and is then found in A.
    auto it = addresses.upper_bound(static_cast<std::uintptr_t>(va));
    // Placed resources may overlap (aliasing): look at a few ranges that start below.
    for (int steps = 0; it != addresses.begin() && steps < 8; ++steps) {
        --it;
        if (va < it->first + it->second.second) {
            // Adding a reference fails for a resource that is being destroyed; it is reported as
            // not found instead of being brought back to life.
            if (it->second.first->tryAddRef()) return Ref<Resource>::adopt(it->second.first);
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace

Ref<Resource> Device::resourceAt(GpuVirtualAddress va) const {
    std::shared_lock<WriterFirstMutex> lock(addressMutex_);
    return findResource(addresses_, va);
}

void Device::resourcesAt(const GpuVirtualAddress* addresses, std::size_t count, Ref<Resource>* out) const {
    // One lock for the whole batch, so the answers belong to the same state of the map. An address
    // without a resource leaves a null entry.
    std::shared_lock<WriterFirstMutex> lock(addressMutex_);
    for (std::size_t i = 0; i < count; ++i) out[i] = findResource(addresses_, addresses[i]);
}

std::uint8_t* Device::hostRange(GpuVirtualAddress va, std::uint64_t size, Ref<Resource>* holder) const {
    Ref<Resource> r = resourceAt(va);
    // Refuses resources that have no plain run of host memory to point into.
    if (!r || !r->addressable()) return nullptr;
    std::uint64_t offset = va - reinterpret_cast<std::uintptr_t>(r->data());
    // The whole range has to lie in this one resource; a range that runs on into a neighbour is
    // refused even if that memory is mapped.
    if (offset + size > r->addressableBytes()) return nullptr;
    std::uint8_t* p = r->data() + offset;
    // Passes the reference to the caller. Without a holder it is dropped on return, and the
    // pointer is then good only as long as something else keeps the resource alive.
    if (holder) *holder = std::move(r);
    return p;
}

// The registry holds plain pointers, so a fence has to unregister before it is destroyed.
// removeDevice takes references to the live ones under this same lock.
void Device::registerFence(Fence* fence) {
    std::lock_guard<std::mutex> lock(registryMutex_);
    fences_.insert(fence);
}
void Device::unregisterFence(Fence* fence) {
    std::lock_guard<std::mutex> lock(registryMutex_);
    fences_.erase(fence);
}
void Device::registerQueue(CommandQueue* queue) {
    std::lock_guard<std::mutex> lock(registryMutex_);
    queues_.insert(queue);
}
// Waits while a removal holds the lock, so a queue cannot disappear while removeDevice is dropping
// its work or waiting for it.
void Device::unregisterQueue(CommandQueue* queue) {
    std::lock_guard<std::mutex> lock(registryMutex_);
    queues_.erase(queue);
}

} // namespace sgpu
