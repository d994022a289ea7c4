/*
 * Drives the debug message hook, the numeric switches and the device removal report. The first
 * test calls gpu::onDebugMessage directly and reads back what LogCapture caught. The second hangs
 * a command list on a simulated device that keeps removal records, waits until the device is gone,
 * and looks for the list's operations in the log. The message limit builds up over calls, so the
 * expected line positions depend on the messages sent earlier in the test.
 */
#include "gpu/debug_layer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "support/log_capture.h"

namespace {

using LogCapture = test_support::LogCapture;

// A device on an adapter of its own, created with removal records on.
sgpu::Ref<sgpu::Device> recordingDevice(std::uint32_t luid) {
    // Switched on before createDevice so that this device keeps records, and off again at the end
    // so that later devices are made without them.
    sgpu::debug::enableRemovedData(true);
    sgpu::FactoryConfig config;
    // The default config already holds one adapter, so only its identity is replaced.
    config.adapters[0].luid = sgpu::Luid{luid, 0};
    sgpu::Ref<sgpu::Factory> factory;
    sgpu::Ref<sgpu::Adapter> adapter;
    sgpu::Ref<sgpu::Device> device;
    EXPECT_GE(sgpu::createFactory(&config, factory.put()), 0);
    EXPECT_GE(factory->enumAdapters(0, adapter.put()), 0);
    EXPECT_GE(sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put()), 0);
    sgpu::debug::enableRemovedData(false);
    return device;
}

}  // namespace

TEST(DebugLayer, MessagesAreCopiedUpToTheLimit) {
    LogCapture log;
    gpu::onDebugMessage(sgpu::MessageCategory::Execution, sgpu::MessageSeverity::Info, 1, "info", nullptr);
    EXPECT_TRUE(log.lines().empty());
    gpu::onDebugMessage(sgpu::MessageCategory::Execution, sgpu::MessageSeverity::Error, 5, "out of bounds", nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "D3D12 DEBUG ERROR id=5 out of bounds");
    for (int i = 0; i < 402; ++i)
        gpu::onDebugMessage(sgpu::MessageCategory::Execution, sgpu::MessageSeverity::Warning, 2, "w", nullptr);
    ASSERT_EQ(log.lines().size(), 401u);
    EXPECT_EQ(log.lines()[399], "D3D12 DEBUG WARNING id=2 w");
    EXPECT_EQ(log.lines()[400], "D3D12 DEBUG more messages suppressed");
}

TEST(DebugLayer, SwitchesAndTheRemovalReport) {
    // Text that is no number and negative numbers both give 0, which is also the default passed
    // in. Fractions are kept.
    for (auto [value, expected] : {std::pair{"1.9", 1.9}, {"abc", 0.0}, {"-1", 0.0}, {"2", 2.0}}) {
        ::setenv("HALCYTE_TEST_NUMBER", value, 1);
        EXPECT_DOUBLE_EQ(gpu::envNumber("HALCYTE_TEST_NUMBER", 0), expected) << value;
    }
    ::unsetenv("HALCYTE_TEST_NUMBER");

    sgpu::Ref<sgpu::Device> device = recordingDevice(0x991);
    sgpu::Ref<sgpu::CommandQueue> queue;
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Resource> a, b;
    ASSERT_GE(device->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put()), 0);
    ASSERT_GE(device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put()), 0);
    ASSERT_GE(device->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put()), 0);
    for (auto* r : {&a, &b})
        ASSERT_GE(device->createCommittedResource(sgpu::HeapProperties{}, sgpu::HeapFlags::None,
                                                  sgpu::ResourceDesc::buffer(256), sgpu::ResourceStates::Common, nullptr,
                                                  r->put()),
                  0);
    // Two copies, so that the report has two operation names to list in a row.
    list->copyBufferRegion(a.get(), 0, b.get(), 0, 256);
    list->copyBufferRegion(b.get(), 0, a.get(), 0, 256);
    ASSERT_GE(list->close(), 0);
    // The faults apply to the next submitted list, so they are set before executeCommandLists. The
    // 20 ms time-out keeps the wait short.
    device->faults().hangTimeoutMs = 20;
    device->faults().hangNextList = true;
    sgpu::CommandList* lists[] = {list.get()};
    queue->executeCommandLists(1, lists);
    sgpu::Ref<sgpu::Fence> fence;
    ASSERT_GE(device->createFence(0, sgpu::FenceFlags::None, fence.put()), 0);
    queue->signal(fence.get(), 1);
    fence->setEventOnCompletion(1, nullptr);  // returns once the hang removed the device

    LogCapture log;
    EXPECT_THROW(gpu::checkDeviceRemoved(device.get(), "GPU work"), gpu::DeviceLost);
    gpu::takeDeviceLossRecord();
    std::string dred;
    // Keeps the last matching line. If there is none, dred stays empty and both searches below
    // fail.
    for (const auto& l : log.lines())
        if (l.rfind("GPU DRED list=", 0) == 0) dred = l;
    // The list hung before finishing anything, so its completed count is 0 although both copies
    // were recorded.
    EXPECT_NE(dred.find(" completed=0/"), std::string::npos) << dred;
    EXPECT_NE(dred.find("CopyBufferRegion,CopyBufferRegion"), std::string::npos) << dred;
}
