#pragma once
// The benches' software device: the default adapter's device with one direct queue, its
// allocator, list and fence, and a submit that runs the list and waits for it.

#include <cstdint>

#include "platform/sgpu/sgpu.h"

namespace bench_device {

struct Device {
    sgpu::Ref<sgpu::Factory> factory;
    sgpu::Ref<sgpu::Adapter> adapter;
    sgpu::Ref<sgpu::Device> device;
    sgpu::Ref<sgpu::CommandQueue> queue;
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    std::uint64_t value = 0;

    Device() {
        sgpu::createFactory(nullptr, factory.put());
        factory->enumAdapters(0, adapter.put());
        sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put());
        if (!device) return;
        device->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put());
        device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put());
        device->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put());
        device->createFence(0, sgpu::FenceFlags::None, fence.put());
    }
    bool usable() const { return device && queue && allocator && list && fence; }
    void submit() {
        list->close();
        sgpu::CommandList* lists[] = {list.get()};
        queue->executeCommandLists(1, lists);
        queue->signal(fence.get(), ++value);
        fence->setEventOnCompletion(value, nullptr);
        allocator->reset();
        list->reset(allocator.get(), nullptr);
    }
};

}  // namespace bench_device
