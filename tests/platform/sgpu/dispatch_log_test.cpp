// The device's dispatch log and the swap chain's present counters and frame statistics.

#include "sgpu_fixture.h"

using namespace sgpu_test;

// Logging is a switch on the device: entries gather as dispatches run and are taken out together
// afterwards. The two filling dispatches differ in constant and group count, so a swapped or
// merged entry would show.
TEST_F(DeviceTest, DispatchLogKeepsKernelPassConstantAndGroupsInOrder) {
    Ref<RootSignature> rs = testRootSignature();
    Ref<PipelineState> fill = kernel(rs.get(), "test-fill.dxil");
    Ref<Resource> out = buffer(4096, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    device->setDispatchLogging(true);
    list->setComputeRootSignature(rs.get());
    list->setPipelineState(fill.get());
    list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
    for (std::uint32_t value : {7u, 9u}) {
        // The first of the four root constants is what the log reports as passConstant.
        const std::uint32_t c[4] = {value, 64, 0, 0};
        list->setComputeRoot32BitConstants(kConstants, 4, c, 0);
        list->dispatch(value == 7 ? 1 : 2, 1, 1);
    }
    list->dispatch(0, 1, 1);  // an empty dispatch is logged too
    submit();
    const std::vector<DispatchLogEntry> log = device->takeDispatchLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kernel, "test_fill");
    EXPECT_EQ(log[0].passConstant, 7u);
    EXPECT_EQ(log[1].passConstant, 9u);
    EXPECT_EQ(log[1].groups[0], 2u);
    EXPECT_EQ(log[2].groups[0], 0u);
    // Taking the log also empties it.
    EXPECT_TRUE(device->takeDispatchLog().empty());
    // The same kind of dispatch with logging off must leave no entry.
    device->setDispatchLogging(false);
    list->setComputeRootSignature(rs.get());
    list->setPipelineState(fill.get());
    list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
    const std::uint32_t c[4] = {1, 64, 0, 0};
    list->setComputeRoot32BitConstants(kConstants, 4, c, 0);
    list->dispatch(1, 1, 1);
    submit();
    EXPECT_TRUE(device->takeDispatchLog().empty());
}

TEST_F(DeviceTest, SwapChainCountsPresentsAndAHookHoldsTheShownFrameBack) {
    SwapChainDesc desc;
    desc.width = 4;
    desc.height = 2;
    Ref<SwapChain> sc;
    ASSERT_EQ(createSwapChainForWindow(factory.get(), queue.get(), 5, desc, sc.put()), hr::Ok);
    FrameStatistics stats;
    // Nothing has been shown yet, so there are no statistics to give, while the present count is
    // simply 0.
    EXPECT_EQ(sc->getFrameStatistics(&stats), kFrameStatisticsDisjoint);
    std::uint32_t count = 99;
    ASSERT_EQ(sc->getLastPresentCount(&count), hr::Ok);
    EXPECT_EQ(count, 0u);
    // Presents run in queue order, so waiting for a signal queued after them means they have been
    // handled.
    auto drain = [&] {
        queue->signal(fence.get(), ++fenceValue);
        fence->setEventOnCompletion(fenceValue, nullptr);
    };
    ASSERT_EQ(sc->present(0, 0), hr::Ok);
    drain();
    ASSERT_EQ(sc->getFrameStatistics(&stats), hr::Ok);
    EXPECT_EQ(stats.presentCount, 1u);
    EXPECT_GT(stats.syncQpcTime, 0);
    // Frames after the second never reach the screen; their sync time is the hook's.
    sc->setShownHook([](std::uint32_t n, std::int64_t& sync) {
        sync = 1000 * n;
        return n <= 2;
    });
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sc->present(0, 0), hr::Ok);
    drain();
    ASSERT_EQ(sc->getLastPresentCount(&count), hr::Ok);
    EXPECT_EQ(count, 4u);
    ASSERT_EQ(sc->getFrameStatistics(&stats), hr::Ok);
    EXPECT_EQ(stats.presentCount, 2u);
    EXPECT_EQ(stats.syncQpcTime, 2000);
}
