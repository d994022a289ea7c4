// The service's creation and teardown, the bitmap registry with its handles, registration
// with de-duplication and the format-against-use check, and the issues list.

#include <sys/resource.h>

#include <chrono>

#include "app/process/log_stream.h"
#include "image/texture_cache_key.h"
#include "textures/texsvc.h"
#include "textures/texsvc_impl.h"

namespace texsvc {

namespace {

// Sets up the service and its threads, and turns each bitmap request into a small integer handle
// that indexes slots and the residency tables. Registration looks for an equal request first, then
// takes a new handle, and either adopts content kept from the last scene or queues a load for the
// loader threads. One mutex covers the slots, the digest index, the load queue and the issues
// list. Handle 0 means no bitmap and is what a refused registration returns.
std::uint32_t loaderCount(const ServiceOptions& options) {
    if (options.loaderThreads > 0) return static_cast<std::uint32_t>(options.loaderThreads);
    // hardware_concurrency() may return 0 when the count is unknown; that is treated as one core.
    const std::uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    // Four cores are left for other work: 4 cores give 1 loader, 8 give 4, and 24 give the limit
    // of 16.
    return cores <= 4 ? 1 : std::min(cores - 4, 16u);
}

// Covers the source digest only, not the use or format, so several different requests can share
// one text in byDigest.
std::string digestText(const EncodeRequest& key) { return hexString(key.sourceDigest.data(), key.sourceDigest.size()); }

}  // namespace

Impl::Impl(sgpu::Device* d, sgpu::CommandQueue* q, const ServiceOptions& o)
    : device(d), queue(sgpu::Ref<sgpu::CommandQueue>::share(q)), options(o), slots(kSlotCount),
      residencyTable(kSlotCount, kNothingResident), meanTable(kSlotCount, std::array<float, 4>{0, 0, 0, 0}),
      residency(kSlotCount) {
    residencyTable[0] = 0x80000000u;
    budgetBytes = options.budgetBytes;
    createGpuObjects();
    // Threads start last because they use the tables and queues at once. On Linux, setpriority
    // with id 0 acts on the calling thread, so each loader must call it itself.
    const std::uint32_t n = loaderCount(options);
    for (std::uint32_t i = 0; i < n; ++i)
        loaders.emplace_back([this] {
            ::setpriority(PRIO_PROCESS, 0, 5);  // below normal, best effort
            loaderLoop();
        });
    stager = std::thread([this] { stagingLoop(); });
}

Impl::~Impl() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so a loader between testing its condition and going to sleep cannot
        // miss the wake that follows.
        loaderStop = true;
    }
    loaderWake.notify_all();
    // A thread cannot join itself (the resource-deadlock error); a destructor that runs on
    // one of the service's own threads lets that thread go instead.
    for (std::thread& t : loaders) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else if (t.joinable()) t.join();
    }
    if (stager.get_id() == std::this_thread::get_id()) stager.detach();
    stopStagingThread();
    pendingTakeovers.clear();
    stash.clear();
    retired.clear();
}

// Only differences between two readings have a meaning. The steady clock does not jump when the
// system time is changed.
double Impl::nowMs() const {
    if (options.nowMs) return options.nowMs();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes no lock itself: callers hold the mutex, which also guards takeIssues. Handle 0 marks an
// issue that belongs to no bitmap.
void Impl::reportIssue(std::uint32_t handle, const std::filesystem::path& path, const std::string& reason) {
    issues.push_back({handle, path, reason});
    log_stream::writeLine("TEXSVC issue handle=" + std::to_string(handle) + " reason=" + log_stream::escapeValue(reason));
}

// Callers hold the mutex, which makes the separate load and store one step. Handles are
// consecutive and are not reused until beginSceneChange sets the counter back to 1, so those in
// use lie between 1 and nextHandle - 1.
std::uint32_t Impl::takeHandle(const std::filesystem::path& path) {
    const std::uint32_t h = nextHandle.load();
    if (h >= kSlotCount) {
        reportIssue(0, path, "no free bitmap slot (16384 in use)");
        return 0;
    }
    nextHandle.store(h + 1);
    return h;
}

std::uint32_t Impl::registerBitmap(const BitmapRequest& request) {
    std::uint32_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string digest = digestText(request.key);
        // The digest only narrows the search; the full request decides. One source asked for with
        // two different requests gets two handles.
        for (auto [at, end] = byDigest.equal_range(digest); at != end; ++at) {
            BitmapSlot& s = slots[at->second];
            if (s.inUse && sameEncodeRequest(s.key, request.key)) {
                // A repeat can raise the priority but not lower it, and the path given first
                // stays.
                s.priority = std::max(s.priority, request.priority);
                return at->second;
            }
        }
        // Tested before a handle is taken, so a refused request uses up no slot.
        if (!formatFitsUse(request.key.use, request.key.format)) {
            reportIssue(0, request.sourcePath,
                        std::string("format ") + formatName(request.key.format) + " does not fit use " +
                            useName(request.key.use));
            return 0;
        }
        handle = takeHandle(request.sourcePath);
        if (handle == 0) return 0;
        BitmapSlot& s = slots[handle];
        // The generation outlives the reset of the slot and grows by one, which lets loaderLoop
        // tell a late result from a current one.
        const std::uint32_t generation = s.generation + 1;
        s = BitmapSlot{};
        s.generation = generation;
        s.inUse = true;
        s.key = request.key;
        s.sourcePath = request.sourcePath;
        s.priority = request.priority;
        s.state = kQueued;
        byDigest.emplace(digest, handle);
        // Content kept from the last scene needs no load, so nothing is queued and no loader is
        // woken.
        if (stashActive && takeOver(handle, request.key)) return handle;
        loadQueue.push_back({handle, s.generation, request.key, request.sourcePath});
    }
    loaderWake.notify_one();
    return handle;
}

BitmapService::BitmapService(sgpu::Device* device, sgpu::CommandQueue* queue, const ServiceOptions& options)
    : impl_(std::make_unique<Impl>(device, queue, options)) {}

BitmapService::~BitmapService() = default;

std::vector<Issue> BitmapService::takeIssues() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<Issue> out = std::move(impl_->issues);
    // A moved-from vector has no guaranteed content; clearing it ensures that each issue is handed
    // out once.
    impl_->issues.clear();
    return out;
}

Residency BitmapService::residencyOf(std::uint32_t handle) const {
    if (handle == 0 || handle >= kSlotCount) return {};
    // Two 4-bit fields and a flag share the word: low bits 0x53 give 3 for the first field and 5
    // for the second.
    const std::uint32_t word = impl_->residencyTable[handle];
    return {static_cast<std::uint8_t>(word & 0xFu), static_cast<std::uint8_t>((word >> 4) & 0xFu),
            (word & kMeanValidBit) != 0};
}

std::shared_ptr<Service> createBitmapService(sgpu::Device* device, sgpu::CommandQueue* queue,
                                             const ServiceOptions& options) {
    return std::make_shared<BitmapService>(device, queue, options);
}

}  // namespace texsvc
