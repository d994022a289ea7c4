/*
 * Moves bytes between the CPU and a renderer's buffer with one blocking GPU copy per call. Reading
 * copies into a readback buffer and then maps it; writing fills an upload buffer and then copies
 * out of it. Both go through one copy routine, which puts the renderer's buffer back in the state
 * it was in, so that later frames find it as they left it.
 */
#pragma once
// Reads and writes a renderer's buffers through the software device's own command lists,
// the way a kernel or a copy on the GPU would see them.

#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/gpu_result.h"
#include "renderer/renderer.h"

namespace gpu_buffer_io {

// `transitioned` is whichever of `dest` and `source` belongs to the renderer; the host buffer
// stays in the state it was created in. `state` must be the state that buffer is in now, as the
// first barrier starts from it and the second returns to it.
inline void runCopy(Renderer& r, sgpu::Resource* dest, sgpu::Resource* source, std::uint64_t bytes,
                    sgpu::Resource* transitioned, sgpu::ResourceStates state, sgpu::ResourceStates during) {
    sgpu::Device* device = r.device();
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    gpu::throwIfFailed(device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put()), "allocator");
    gpu::throwIfFailed(device->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put()),
                       "list");
    gpu::throwIfFailed(device->createFence(0, sgpu::FenceFlags::None, fence.put()), "fence");
    const sgpu::ResourceBarrier in = sgpu::ResourceBarrier::transition(transitioned, state, during);
    list->resourceBarrier(1, &in);
    list->copyBufferRegion(dest, 0, source, 0, bytes);
    const sgpu::ResourceBarrier out = sgpu::ResourceBarrier::transition(transitioned, during, state);
    list->resourceBarrier(1, &out);
    gpu::throwIfFailed(list->close(), "close");
    sgpu::CommandList* lists[] = {list.get()};
    r.renderQueue()->executeCommandLists(1, lists);
    gpu::throwIfFailed(r.renderQueue()->signal(fence.get(), 1), "signal");
    // The copy must be over before this returns: read maps its buffer straight afterwards, and the
    // allocator, list and host buffer are released as their references go out of scope.
    gpu::throwIfFailed(fence->setEventOnCompletion(1, nullptr), "wait");
}

inline sgpu::Ref<sgpu::Resource> hostBuffer(Renderer& r, std::uint64_t bytes, sgpu::HeapType heap,
                                            sgpu::ResourceStates state) {
    sgpu::Ref<sgpu::Resource> buffer;
    sgpu::HeapProperties properties;
    properties.type = heap;
    gpu::throwIfFailed(r.device()->createCommittedResource(properties, sgpu::HeapFlags::None,
                                                           sgpu::ResourceDesc::buffer(bytes, sgpu::ResourceFlags::None),
                                                           state, nullptr, buffer.put()),
                       "host buffer");
    return buffer;
}

// The whole buffer's bytes; `state` is the state it is kept in.
inline std::vector<std::uint8_t> read(Renderer& r, sgpu::Resource* buffer, sgpu::ResourceStates state) {
    const std::uint64_t bytes = buffer->getDesc().width;
    auto readback = hostBuffer(r, bytes, sgpu::HeapType::Readback, sgpu::ResourceStates::CopyDest);
    runCopy(r, readback.get(), buffer, bytes, buffer, state, sgpu::ResourceStates::CopySource);
    std::vector<std::uint8_t> out(bytes);
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &mapped), "map");
    std::memcpy(out.data(), mapped, bytes);
    readback->unmap(0, nullptr);
    return out;
}

// Overwrites the start of the buffer with `data`.
inline void write(Renderer& r, sgpu::Resource* buffer, sgpu::ResourceStates state, const void* data, std::uint64_t bytes) {
    // `bytes` may be smaller than the buffer, whose remaining bytes then keep their contents, but
    // not larger, since the copy starts at offset 0 and is not clamped.
    auto upload = hostBuffer(r, bytes, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead);
    void* mapped = nullptr;
    gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "map");
    std::memcpy(mapped, data, bytes);
    upload->unmap(0, nullptr);
    runCopy(r, buffer, upload.get(), bytes, buffer, state, sgpu::ResourceStates::CopyDest);
}

}  // namespace gpu_buffer_io
