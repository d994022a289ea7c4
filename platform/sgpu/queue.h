#pragma once
// Command queues: each owns one executor thread that runs submitted lists,
// signals and waits in order. Work holds references on every resource its lists
// touch until it retires.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sgpu/device.h"

namespace sgpu {

struct Recording;

class CommandQueue final : public DeviceChild {
public:
    const CommandQueueDesc& getDesc() const { return desc_; }
    // Lists must be closed; each is executed in order after the work already queued.
    void executeCommandLists(std::uint32_t count, CommandList* const* lists);
    HRESULT signal(Fence* fence, std::uint64_t value);
    // The queue waits (GPU side) until the fence reaches the value.
    HRESULT wait(Fence* fence, std::uint64_t value);
    // Ticks per second of timestamps: nanoseconds.
    HRESULT getTimestampFrequency(std::uint64_t* frequency) const;
    HRESULT getClockCalibration(std::uint64_t* gpuTimestamp, std::uint64_t* cpuTimestamp) const;
    // Reserved resources: ordered with the lists of this queue.
    void updateTileMappings(Resource* resource, std::uint32_t numRegions, const TiledResourceCoordinate* coordinates,
                            const TileRegionSize* sizes, Heap* heap, std::uint32_t numRanges,
                            const TileRangeFlags* rangeFlags, const std::uint32_t* heapRangeStartOffsets,
                            const std::uint32_t* rangeTileCounts, TileMappingFlags flags);
    void copyTileMappings(Resource* dest, const TiledResourceCoordinate* destStart, Resource* source,
                          const TiledResourceCoordinate* sourceStart, const TileRegionSize* size,
                          TileMappingFlags flags);

    struct Work {
        std::function<void()> fn;
        std::vector<Ref<Object>> holds;
    };
    // Internal: takes the queued work away after device removal; the caller destroys it.
    std::deque<Work> dropWork();
    // Waits until the work item being executed (if any) is done; returns at once on the
    // queue's own thread.
    void waitForRunningWork();
    // Runs a host function in queue order (presents and other device-side work).
    void enqueue(std::function<void()> work) { push(std::move(work)); }
    // Work items queued or running (tests).
    std::size_t pendingWork() const;

private:
    friend class Device;
    CommandQueue(Device* device, const CommandQueueDesc& desc);
    ~CommandQueue() override;
    void push(std::function<void()> work, std::vector<Ref<Object>> holds = {});
    void run();

    CommandQueueDesc desc_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Work> work_;
    bool running_ = false;    // a work item is executing or retiring
    bool executing_ = false;  // a work item's function is running
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace sgpu
