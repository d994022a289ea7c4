#pragma once
// What a command list hands to a queue: the recorded commands, the breadcrumbs
// and the references that keep everything they touch alive until they retire.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sgpu/command_list.h"  // circle: lists record what runs here, against their allocators and queues
#include "platform/sgpu/debug.h"

namespace sgpu {

namespace commands {
struct BuildJob;
struct AccelCopyJob;
struct DispatchJob;
}

struct ExecContext {
    Device* device = nullptr;
    CommandQueue* queue = nullptr;
    struct Recording* recording = nullptr;
    std::size_t index = 0; // command being executed
    // Validation of unordered access within the list: the resources dispatches wrote
    // through UAVs (with the number of the dispatch, from 1) since their last UAV or
    // transition barrier.
    std::uint32_t dispatches = 0;
    std::map<const Resource*, std::uint32_t> uavWrites;
    // The command being executed is followed by a dispatch with only barriers between: its
    // dispatch threads wait for that one awake.
    bool dispatchFollows = false;
};

struct Recording {
    std::vector<std::function<void(ExecContext&)>> commands;
    // The acceleration-structure build at a command's position (null for other commands):
    // builds recorded one after another, with no barrier between them, may run together.
    std::vector<std::shared_ptr<commands::BuildJob>> builds;
    // Likewise the acceleration-structure copy at a command's position.
    std::vector<std::shared_ptr<commands::AccelCopyJob>> accelCopies;
    // Likewise the dispatch at a command's position when its kernel may overlap others (its
    // manifest's overlap word): such dispatches back to back run as one wave.
    std::vector<std::shared_ptr<commands::DispatchJob>> overlaps;
    std::shared_ptr<BreadcrumbNode> breadcrumbs = std::make_shared<BreadcrumbNode>();
    std::vector<Ref<Object>> holds;
    std::vector<Resource*> resources; // held in `holds`; checked for residency before running
    Ref<CommandAllocator> allocator;
    bool inFlight = false; // counted on the allocator while queued or running

    ~Recording() {
        if (inFlight && allocator) --allocator->inFlight();
    }
};

// Runs one recording on the calling (executor) thread.
void executeRecording(Device& device, CommandQueue& queue, Recording& recording);

} // namespace sgpu
