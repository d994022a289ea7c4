/*
 * Runs submitted work in order on one executor thread per queue. Submitting calls check their
 * arguments on the calling thread and hand a closure to push; run takes closures from the front of
 * work_ and calls them with mutex_ released, so a fence wait holds up the items behind it but not
 * new submissions. mutex_ guards the deque and the three flags, and one condition variable serves
 * both the executor and waitForRunningWork. Once device removal has started, push drops new work
 * and run skips what it takes out.
 */
#include "platform/sgpu/queue.h"

#include <chrono>

#include "platform/sgpu/command_list.h"
#include "platform/sgpu/exec_internal.h"
#include "platform/sgpu/resource.h"
#include "platform/sgpu/sync.h"
#include "platform/sgpu/tiles.h"

namespace sgpu {

CommandQueue::CommandQueue(Device* device, const CommandQueueDesc& desc) : DeviceChild(device), desc_(desc) {
    // The thread starts last, in the body, because run uses the mutex, the deque and the flags at
    // once.
    device->registerQueue(this);
    thread_ = std::thread([this] { run(); });
}

// Stopping does not discard work: run returns only when work_ is empty, so items still queued are
// taken in turn before the join returns.
CommandQueue::~CommandQueue() {
    device_->unregisterQueue(this);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Work never holds its own queue, so the executor is never the one destroying it;
    // should that change, the thread is let go rather than joined with itself.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

void CommandQueue::push(std::function<void()> fn, std::vector<Ref<Object>> holds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested under the mutex that dropWork also takes, so once removal is flagged nothing can
        // be added behind a dropWork. The refused closure and references are destroyed after the
        // lock is released.
        if (device_->removalStarted()) return; // removed: the work is dropped
        work_.push_back({std::move(fn), std::move(holds)});
    }
    cv_.notify_all();
}

std::size_t CommandQueue::pendingWork() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return work_.size() + (running_ ? 1 : 0);
}

void CommandQueue::run() {
    for (;;) {
        Work w;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return; // stopping with nothing left
            w = std::move(work_.front());
            work_.pop_front();
            running_ = executing_ = true;
        }
        // Removal is checked after the stall, so an item held up here is skipped if the device was
        // removed meanwhile.
        device_->waitWhileStalled();
        if (!device_->removalStarted()) w.fn();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            executing_ = false;
        }
        cv_.notify_all();
        // Retire: the work's references go now, after the work is done (a removal waiting
        // for the work does not wait for them: their release may need the device's lock).
        w = Work{};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
        }
    }
}

// On the executor itself executing_ would stay true until this returned, so the wait would never
// end. If items are still queued, the next may start before the waiter wakes and prolong the wait.
void CommandQueue::waitForRunningWork() {
    if (thread_.get_id() == std::this_thread::get_id()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !executing_; });
}

// Swapping hands the items out intact, so their references are released by the caller without
// mutex_ held. An item already taken by run is not among them.
std::deque<CommandQueue::Work> CommandQueue::dropWork() {
    std::deque<Work> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(work_);
    }
    cv_.notify_all();
    return dropped;
}

// Null and open lists are skipped and the later ones still run, while device removal ends the
// loop. Each accepted list becomes its own work item.
void CommandQueue::executeCommandLists(std::uint32_t count, CommandList* const* lists) {
    for (std::uint32_t i = 0; i < count; ++i) {
        CommandList* list = lists[i];
        if (!list) continue;
        if (device_->removalStarted()) return;
        if (!list->isClosed()) {
            device_->fail(hr::InvalidArg, MessageCategory::Execution,
                          "executeCommandLists: list '" + list->name() + "' is still open; it was not executed");
            continue;
        }
        std::shared_ptr<Recording> rec = list->takeRecording();
        if (!rec) continue;
        rec->breadcrumbs->commandQueueName = name();
        if (RemovedData* dred = device_->removedData()) dred->addNode(rec->breadcrumbs);
        if (rec->allocator) {
            // Counted on the calling thread before the push, so the allocator reads as in use
            // while the list is still queued.
            ++rec->allocator->inFlight();
            rec->inFlight = true;
        }
        // The closure keeps the recording alive through rec. Queue and device go in as raw
        // pointers: the destructor joins the executor before either goes, and a counted reference
        // to the queue would make it hold itself.
        Device* device = device_.get();
        push([device, this, rec] {
            executeRecording(*device, *this, *rec);
        }, {});
        // The allocator count drops when the recording retires (its last reference goes).
    }
}

HRESULT CommandQueue::signal(Fence* fence, std::uint64_t value) {
    if (HRESULT r = device_->failIfRemoved("CommandQueue::signal"); failed(r)) return r;
    if (!fence) return device_->fail(hr::InvalidArg, MessageCategory::Execution, "CommandQueue::signal: null fence");
    Ref<Fence> f = Ref<Fence>::share(fence);
    push([f, value] { f->advance(value); });
    return hr::Ok;
}

HRESULT CommandQueue::wait(Fence* fence, std::uint64_t value) {
    if (HRESULT r = device_->failIfRemoved("CommandQueue::wait"); failed(r)) return r;
    if (!fence) return device_->fail(hr::InvalidArg, MessageCategory::Execution, "CommandQueue::wait: null fence");
    Ref<Fence> f = Ref<Fence>::share(fence);
    push([f, value, this] {
        // The callback shows the fence wait that the queue is stopping. It may lock mutex_ because
        // run does not hold it while calling an item.
        f->waitReached(value, [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return stopping_;
        });
    });
    return hr::Ok;
}

HRESULT CommandQueue::getTimestampFrequency(std::uint64_t* frequency) const {
    if (!frequency) return hr::InvalidArg;
    *frequency = 1000000000ull;
    return hr::Ok;
}

HRESULT CommandQueue::getClockCalibration(std::uint64_t* gpu, std::uint64_t* cpu) const {
    // One steady clock reading serves both outputs, so GPU and CPU timestamps share a timeline
    // with no offset. Either pointer may be null.
    auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    if (gpu) *gpu = ns;
    if (cpu) *cpu = ns;
    return hr::Ok;
}

void CommandQueue::updateTileMappings(Resource* resource, std::uint32_t numRegions,
                                      const TiledResourceCoordinate* coordinates, const TileRegionSize* sizes, Heap* heap,
                                      std::uint32_t numRanges, const TileRangeFlags* rangeFlags,
                                      const std::uint32_t* heapRangeStartOffsets, const std::uint32_t* rangeTileCounts,
                                      TileMappingFlags) {
    if (failed(device_->getDeviceRemovedReason())) return;
    std::string reason;
    auto update = tiles::prepareUpdate(resource, numRegions, coordinates, sizes, heap, numRanges, rangeFlags,
                                       heapRangeStartOffsets, rangeTileCounts, &reason);
    if (!update) {
        device_->fail(hr::InvalidArg, MessageCategory::ResourceManipulation, "updateTileMappings: " + reason);
        return;
    }
    // The references last until the item retires, so a caller releasing the resource or heap right
    // after the call cannot destroy it under the queued update. heap may be null.
    std::vector<Ref<Object>> holds{Ref<Object>::share(resource)};
    if (heap) holds.push_back(Ref<Object>::share(heap));
    push([update] { tiles::apply(*update); }, std::move(holds));
}

void CommandQueue::copyTileMappings(Resource* dest, const TiledResourceCoordinate* destStart, Resource* source,
                                    const TiledResourceCoordinate* sourceStart, const TileRegionSize* size,
                                    TileMappingFlags) {
    if (failed(device_->getDeviceRemovedReason())) return;
    std::string reason;
    auto copy = tiles::prepareCopy(dest, destStart, source, sourceStart, size, &reason);
    if (!copy) {
        device_->fail(hr::InvalidArg, MessageCategory::ResourceManipulation, "copyTileMappings: " + reason);
        return;
    }
    // Prepared on the calling thread but applied in queue order, after the lists submitted
    // earlier.
    push([copy] { tiles::apply(*copy); }, {Ref<Object>::share(dest), Ref<Object>::share(source)});
}

} // namespace sgpu
