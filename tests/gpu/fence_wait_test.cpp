#include "gpu/fence_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"

namespace {

struct Queue {
    sgpu::Ref<sgpu::Device> device;
    sgpu::Ref<sgpu::CommandQueue> queue;
    sgpu::Ref<sgpu::Fence> fence;
    sgpu::Ref<sgpu::Event> event = sgpu::Event::create();
    Queue() {
        // A private adapter, so removing its device leaves every other test's device alone.
        sgpu::FactoryConfig config;
        config.adapters[0].luid = sgpu::Luid{0x777, 0};
        sgpu::Ref<sgpu::Factory> factory;
        sgpu::Ref<sgpu::Adapter> adapter;
        EXPECT_GE(sgpu::createFactory(&config, factory.put()), 0);
        EXPECT_GE(factory->enumAdapters(0, adapter.put()), 0);
        EXPECT_GE(sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put()), 0);
        EXPECT_GE(device->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put()), 0);
        EXPECT_GE(device->createFence(0, sgpu::FenceFlags::None, fence.put()), 0);
    }
    ~Queue() { device->releaseStall(); }
    void signal(std::uint64_t value) {
        EXPECT_GE(queue->signal(fence.get(), value), 0);
        EXPECT_GE(fence->setEventOnCompletion(value, event.get()), 0);
    }
};

}  // namespace

TEST(FenceWait, AReachedFenceReturnsAtOnce) {
    Queue q;
    q.signal(1);
    q.fence->setEventOnCompletion(1, nullptr);
    EXPECT_EQ(gpu::waitForFence(q.device.get(), q.fence.get(), 1, q.event.get(), "GPU work", 0), 0.0);
}

TEST(FenceWait, TheWatchdogGivesUpOnAStalledQueueAndTheLimitGrowsWithUploads) {
    ::setenv("HALCYTE_GPU_WATCHDOG_S", "0.3", 1);
    Queue q;
    q.device->faults().stall = true;
    q.signal(1);
    try {
        gpu::waitForFence(q.device.get(), q.fence.get(), 1, q.event.get(), "GPU work", 0);
        FAIL() << "no time-out";
    } catch (const gpu::DeviceLost&) {
        FAIL() << "a busy GPU is not a lost one";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU busy: GPU work did not finish in 0 s (another program may be using the GPU heavily)");
    }
    ::setenv("HALCYTE_GPU_WATCHDOG_S", "30", 1);
    EXPECT_DOUBLE_EQ(gpu::watchdogLimitSeconds(2ull << 30), 150.0);
    for (const char* value : {"abc", "-5"}) {
        ::setenv("HALCYTE_GPU_WATCHDOG_S", value, 1);
        EXPECT_DOUBLE_EQ(gpu::watchdogLimitSeconds(0), 600.0) << value;
    }
    ::setenv("HALCYTE_GPU_WATCHDOG_S", "0", 1);
    EXPECT_DOUBLE_EQ(gpu::watchdogLimitSeconds(1ull << 30), 0.0);
    ::unsetenv("HALCYTE_GPU_WATCHDOG_S");
}

TEST(FenceWait, ARemovedDeviceEndsTheWaitAsDeviceLost) {
    Queue q;
    q.device->faults().stall = true;
    q.signal(1);
    q.device->removeDevice(sgpu::hr::DeviceHung, "injected hang");
    try {
        gpu::waitForFence(q.device.get(), q.fence.get(), 1, q.event.get(), "GPU work", 0);
        FAIL() << "no device loss";
    } catch (const gpu::DeviceLost& e) {
        EXPECT_STREQ(e.what(), "GPU work GPU removed HRESULT=2289696774");
        EXPECT_EQ(e.reason(), 0x887A0006u);
    }
    gpu::takeDeviceLossRecord();
}

TEST(FenceWait, LongWaitsReportProgressAndTheirEnd) {
    Queue q;
    q.device->faults().stall = true;
    q.signal(1);
    // The wait's clock: 10 s at the first look, 12.3 s after that, when the GPU is let go.
    int looks = 0;
    gpu::setFenceWaitClock([&](double) {
        if (++looks >= 2) {
            q.device->releaseStall();
            return 12.3;
        }
        return 10.0;
    });
    std::vector<std::string> lines;
    log_stream::setTee([&](std::string_view l) { lines.emplace_back(l); });
    const double ms = gpu::waitForFence(q.device.get(), q.fence.get(), 1, q.event.get(), "AI upscale", 0);
    log_stream::setTee(nullptr);
    gpu::setFenceWaitClock(nullptr);
    EXPECT_DOUBLE_EQ(ms, 12300.0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "GPU WAIT AI upscale seconds=10 (the GPU is busy; still waiting, watchdog 600 s)",
                         "GPU WAIT AI upscale done seconds=12.3"}));
}

TEST(FenceWait, OneShortButLongSubmissionIsReportedOncePerProcess) {
    std::vector<std::string> lines;
    log_stream::setTee([&](std::string_view l) { lines.emplace_back(l); });
    for (int i = 0; i < 2; ++i) {
        Queue q;
        q.device->faults().stall = true;
        q.signal(1);
        gpu::setFenceWaitClock([&](double) {
            q.device->releaseStall();
            return 0.9;
        });
        gpu::waitForFence(q.device.get(), q.fence.get(), 1, q.event.get(), "GPU work", 0);
    }
    log_stream::setTee(nullptr);
    gpu::setFenceWaitClock(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "GPU LONG SUBMISSION GPU work ms=900 (one submission close to the 2 s Windows TDR limit on "
                         "GPUs without fine preemption)"}));
}

// The thread that holds the service (the studio's, owning the viewport) runs it when woken
// from another thread: before its next wait when it waits on none, and inside a wait that goes
// on until the fence. A fence wait on any other thread is left alone.
TEST(FenceWait, AWakeServesTheHoldingThreadInsideItsWaitAndTheWaitGoesOn) {
    Queue q;
    q.device->faults().stall = true;
    q.signal(1);
    std::vector<std::thread::id> servedOn;
    std::atomic<int> serves{0};
    gpu::FenceWaitService service([&] {
        servedOn.push_back(std::this_thread::get_id());
        if (++serves == 2) q.device->releaseStall();
    });
    // A wake while nothing waits is served by the next wait; the other thread's wait, woken
    // nowhere, runs to its fence.
    gpu::wakeFenceWait();
    Queue other;
    other.device->faults().stall = true;
    other.signal(1);
    std::thread elsewhere([&] {
        gpu::waitForFence(other.device.get(), other.fence.get(), 1, other.event.get(), "GPU work", 0);
    });
    // The waker: after the first serve, while the holder waits; and the stall's release after 5 s
    // at most, so a wait that is never served fails instead of hanging.
    std::thread waker([&] {
        for (int i = 0; i < 500 && serves < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gpu::wakeFenceWait();
        for (int i = 0; i < 500 && q.fence->getCompletedValue() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        q.device->releaseStall();
    });
    const auto start = std::chrono::steady_clock::now();
    gpu::waitForFence(q.device.get(), q.fence.get(), 1, q.event.get(), "GPU work", 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    waker.join();
    other.device->releaseStall();
    elsewhere.join();
    EXPECT_EQ(servedOn, std::vector<std::thread::id>(2, std::this_thread::get_id()));
    EXPECT_LT(seconds, 4.0) << "the wake ran the service inside the wait";
    EXPECT_EQ(q.fence->getCompletedValue(), 1u);
}
