// The renderer's command cycle (reset, record, submit and wait), committed buffers with
// accounting and debug names, uploads, barriers, idle waits and profiling.

#include <cstring>
#include <stdexcept>

#include "gpu/fence_wait.h"
#include "gpu/gpu_result.h"
#include "renderer/core/parallel.h"
#include "renderer/renderer.h"

namespace {

std::string generatedName(sgpu::HeapType heap, bool unorderedAccess, std::uint64_t size,
                          const std::source_location& site) {
    std::string name;
    if (const char* label = gpu::currentOperation()) name = std::string(label) + " ";
    std::string file = site.file_name();
    const auto slash = file.find_last_of("/\\");
    if (slash != std::string::npos) file = file.substr(slash + 1);
    const char* kind = heap == sgpu::HeapType::Upload     ? " upload "
                       : heap == sgpu::HeapType::Readback ? " readback "
                       : unorderedAccess                  ? " uav "
                                                          : " default ";
    return name + file + ":" + std::to_string(site.line()) + kind + std::to_string(size) + " B";
}

// Common path of both public create functions. The pending entry is made before the allocation and
// lives until return, so it spans the creation call and the tracking of the finished buffer. A
// failed creation throws, and the entry then ends with the scope.
ResourceRef committedBuffer(sgpu::Device* device, const void* owner, std::uint64_t size, sgpu::HeapType heapType,
                            sgpu::ResourceStates state, bool unorderedAccess, sgpu::HeapFlags heapFlags, const char* name,
                            const std::source_location& site) {
    ResourceRef buffer;
    vram_accounting::PendingAllocation pending(size, name ? name : gpu::currentOperation());
    sgpu::HeapProperties heap;
    heap.type = heapType;
    const sgpu::ResourceDesc desc = sgpu::ResourceDesc::buffer(
        size, unorderedAccess ? sgpu::ResourceFlags::AllowUnorderedAccess : sgpu::ResourceFlags::None);
    gpu::throwIfFailed(device->createCommittedResource(heap, heapFlags, desc, state, nullptr, buffer.put()),
                       "Create buffer");
    vram_accounting::track(device, buffer.get(), owner);
    gpu::setDebugName(buffer.get(), name ? std::string(name) : generatedName(heapType, unorderedAccess, size, site));
    return buffer;
}

}  // namespace

ResourceRef Renderer::createBuffer(std::uint64_t size, sgpu::HeapType heapType, sgpu::ResourceStates state,
                                   bool unorderedAccess, const char* name, std::source_location site) {
    return committedBuffer(core_.device.get(), this, size, heapType, state, unorderedAccess, sgpu::HeapFlags::None, name, site);
}

// Skips the zero fill that D3D12 otherwise gives new committed memory, so the contents are
// undefined until written. Use it only where every byte is written before it is read, as
// uploadBuffer does.
ResourceRef Renderer::createOverwrittenBuffer(std::uint64_t size, sgpu::HeapType heapType, sgpu::ResourceStates state,
                                              const char* name, std::source_location site) {
    return committedBuffer(core_.device.get(), this, size, heapType, state, false, sgpu::HeapFlags::CreateNotZeroed, name,
                           site);
}

// Records the copy into the open command list; the returned buffer holds the data only once that
// list has been submitted and has run. The data pointer itself is free again on return, because
// the bytes are already in staging memory.
ResourceRef Renderer::uploadBuffer(const void* data, std::uint64_t size, const char* name, std::source_location site) {
    const std::string stagingName = name ? std::string(name) + " (upload staging)" : std::string();
    // An unnamed upload passes null rather than the empty string, so that the name is generated.
    // Handing on the site makes both buffers carry the location given to uploadBuffer.
    ResourceRef staging = createOverwrittenBuffer(size, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead,
                                                  name ? stagingName.c_str() : nullptr, site);
    void* mapped = nullptr;
    gpu::throwIfFailed(staging->map(0, nullptr, &mapped), "Map upload");
    // Large blocks are copied by several threads (the scene's tables reach hundreds of MiB).
    const unsigned hardware = hardwareThreads();
    // Below 16 MiB, or when the thread count is unknown (0), one thread copies. A 64 MiB block on
    // a machine with 8 hardware threads uses 4, and with 2 hardware threads it uses 2.
    parallelMemcpy(size, size < (16ull << 20) || hardware == 0 ? 1 : std::min(hardware, 4u), mapped, data);
    staging->unmap(0, nullptr);
    ResourceRef result = createOverwrittenBuffer(size, sgpu::HeapType::Default, sgpu::ResourceStates::CopyDest, name, site);
    core_.list->copyBufferRegion(result.get(), 0, staging.get(), 0, size);
    transitionBarrier(result.get(), sgpu::ResourceStates::CopyDest, sgpu::ResourceStates::NonPixelShaderResource);
    // The GPU reads the staging buffer when the list runs, so a reference has to outlive this
    // function.
    core_.uploadStaging.push_back(staging);
    return result;
}

void Renderer::releaseKeptResources(std::vector<ResourceRef>& list) {
    for (auto& r : list) r.reset();
    list.clear();
}

// Moves the transient resources to the list that submitAndWait empties after its wait, so that
// work already recorded with them can still finish.
void Renderer::retireTransientResources() {
    for (auto& r : core_.transient) core_.keptAlive.push_back(std::move(r));
    core_.transient.clear();
}

// Call this only when the GPU has finished the previous list, as after submitAndWait: resetting
// the allocator frees the memory that the recorded commands live in. The allocator goes first
// because the list starts recording into it again at once.
void Renderer::resetCommandList() {
    gpu::throwIfFailed(core_.allocator->reset(), "Reset allocator");
    gpu::throwIfFailed(core_.list->reset(core_.allocator.get(), nullptr), "Reset list");
}

void Renderer::uavBarrier(sgpu::Resource* resource) {
    const sgpu::ResourceBarrier barrier = sgpu::ResourceBarrier::uav(resource);
    core_.list->resourceBarrier(1, &barrier);
}

// The before state must be the one the resource really has at this point of the list; nothing here
// tracks it.
void Renderer::transitionBarrier(sgpu::Resource* resource, sgpu::ResourceStates before, sgpu::ResourceStates after) {
    const sgpu::ResourceBarrier barrier = sgpu::ResourceBarrier::transition(resource, before, after);
    core_.list->resourceBarrier(1, &barrier);
}

// Raises the caller's counter and signals the fence with the new value after the list: a counter
// at 7 becomes 8, and the fence reaching 8 means this list is done. A list that fails to close
// throws before anything is queued or counted.
std::uint64_t Renderer::submitList(sgpu::CommandQueue* queue, sgpu::Fence* fence, std::uint64_t& signalled,
                                   sgpu::CommandList* list) {
    gpu::throwIfFailed(list->close(), "Close list");
    sgpu::CommandList* lists[] = {list};
    queue->executeCommandLists(1, lists);
    ++signalled;
    gpu::throwIfFailed(queue->signal(fence, signalled), "Signal fence");
    return signalled;
}

std::uint64_t Renderer::submitToRenderQueue(sgpu::CommandList* list) {
    return submitList(core_.renderQueue.get(), core_.fence.get(), core_.fenceValue, list);
}

// Closes and runs the main list, then blocks until the GPU is done with it. The list stays closed
// afterwards, so resetCommandList must come before more recording. The upload staging buffers are
// only added up here for the wait, not released.
void Renderer::submitAndWait() {
    submitToRenderQueue(core_.list.get());
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t staged = 0;
    for (const auto& r : core_.uploadStaging)
        if (r) staged += r->getDesc().width;
    waitForRenderQueue(staged);
    // The timestamp heap doubles as the sign that profiling is on.
    if (core_.timestampHeap)
        core_.lastSubmissionWaitMs =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                                     start)
                                    .count()) /
            1000000.0;
    gpu::throwIfFailed(core_.device->getDeviceRemovedReason(), "GPU removed");
    // Only after the wait succeeded: a list that is still running keeps what it uses.
    releaseKeptResources(core_.keptAlive);
}

// Waits for the last value counted in fenceValue, so that value must already have been signalled
// on the queue.
void Renderer::waitForRenderQueue(std::uint64_t stagedBytes) {
    gpu::throwIfFailed(core_.fence->setEventOnCompletion(core_.fenceValue, core_.fenceEvent.get()), "Fence event");
    gpu::waitForFence(core_.device.get(), core_.fence.get(), core_.fenceValue, core_.fenceEvent.get(), "GPU work", stagedBytes);
}

// Drains the present queue and then the render queue without throwing, which lets the destructor
// use it. It can return with work still running, after a failed call, a removed device or a time
// limit; a caller that must know compares the completed fence value with fenceValue.
void Renderer::waitIdle() {
    if (!core_.renderQueue || !core_.fence || !core_.fenceEvent) return;
    if (core_.presentQueue && core_.presentFence) {
        // Above both what completed and what was signalled before: the fence never moves back.
        core_.presentFenceValue = std::max(core_.presentFence->getCompletedValue(), core_.presentFenceValue) + 1;
        // Failure or a timeout of two seconds here does not end the function; the render queue is
        // still waited for.
        if (core_.presentQueue->signal(core_.presentFence.get(), core_.presentFenceValue) >= 0 &&
            core_.presentFence->setEventOnCompletion(core_.presentFenceValue, core_.fenceEvent.get()) >= 0) {
            // The event may still be set from an earlier fence, so the fence value decides.
            const auto start = now();
            while (core_.presentFence->getCompletedValue() < core_.presentFenceValue && now() - start < std::chrono::milliseconds(2000))
                core_.fenceEvent->wait(100);
        }
    }
    // Raised before the signal, so a failed signal leaves the fence behind the counter and the
    // queue counts as not idle.
    ++core_.fenceValue;
    if (core_.renderQueue->signal(core_.fence.get(), core_.fenceValue) < 0) return;
    if (core_.fence->setEventOnCompletion(core_.fenceValue, core_.fenceEvent.get()) < 0) return;
    // The renderer's clock (as above), so that a test can let the time limits pass at once.
    const auto start = now();
    // Waiting in short slices lets the loop notice a removed device and the limit of about ten
    // seconds, even if the event never fires.
    while (core_.fence->getCompletedValue() < core_.fenceValue) {
        if (core_.device->getDeviceRemovedReason() < 0) return;
        if (now() - start > std::chrono::nanoseconds(9999999999LL)) return;
        core_.fenceEvent->wait(100);
    }
}

// Copies at once on the CPU, so the GPU must not be reading the buffer at that time. Data shorter
// than the buffer leaves the rest unchanged.
void Renderer::updateConstantBuffer(sgpu::Resource* buffer, const void* data, std::uint64_t size) {
    if (buffer->getDesc().width < size) throw std::runtime_error("Constant data exceeds its allocation");
    void* mapped = nullptr;
    // An empty read range tells the driver that the CPU reads nothing back; the range given to
    // unmap names the bytes that changed.
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(buffer->map(0, &none, &mapped), "Constant buffer update");
    std::memcpy(mapped, data, size);
    const sgpu::Range written{0, static_cast<std::size_t>(size)};
    buffer->unmap(0, &written);
}

// Slots count from the start of the heap, so callers that think in registers add descriptorBase
// themselves. With an increment of 32 bytes slot 3 lies 96 bytes in. The slot is not checked
// against the heap size.
sgpu::CpuDescriptorHandle Renderer::uavDescriptor(std::uint32_t slot) const {
    sgpu::CpuDescriptorHandle handle = core_.heap->getCPUDescriptorHandleForHeapStart();
    handle.ptr += static_cast<std::size_t>(slot) *
                  core_.device->getDescriptorHandleIncrementSize(sgpu::DescriptorHeapType::CbvSrvUav);
    return handle;
}

// Does nothing when profiling is already on.
void Renderer::enableProfiling() {
    if (core_.timestampHeap) return;
    std::uint64_t frequency = 0;
    gpu::throwIfFailed(core_.renderQueue->getTimestampFrequency(&frequency), "GPU timestamp frequency");
    if (frequency == 0) throw std::runtime_error("GPU timestamp frequency is zero");
    sgpu::QueryHeapDesc desc;
    desc.type = sgpu::QueryHeapType::Timestamp;
    desc.count = 6;
    sgpu::Ref<sgpu::QueryHeap> heap;
    gpu::throwIfFailed(core_.device->createQueryHeap(desc, heap.put()), "GPU timestamp heap");
    // Six timestamps of 8 bytes each make 48 bytes.
    core_.timestampReadback = createBuffer(48, sgpu::HeapType::Readback, sgpu::ResourceStates::CopyDest, false);
    core_.timestampFrequency = frequency;
    // Set last, because other code takes this heap as the sign that profiling is ready; an earlier
    // failure leaves it off.
    core_.timestampHeap = heap;
}

void Renderer::checkDeviceRemoved(const char* where) { gpu::checkDeviceRemoved(core_.device.get(), where); }
