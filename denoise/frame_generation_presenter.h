#pragma once
// The frame-generation presenter: a thread with its own command list and fence on the present
// queue that presents each job's frames (the generated ones, then the rendered one) on the
// swap chain, spread evenly over the measured interval between jobs, drops generated frames
// when it falls behind, keeps statistics and records its own failures. A fence wait that times
// out is a failure: the allocator the GPU may still read is never reset.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sgpu/sgpu.h"

struct FrameGenerationJob {
    sgpu::Ref<sgpu::Resource> textures[4];  // generated frames first, the rendered frame last
    std::uint32_t frameCount = 0;
    std::uint32_t slot = 0;                 // ring slot 0..2
    double readyMs = 0, startMs = 0;
    double intervalMs = 0;                  // 0: all frames at once
    std::uint32_t syncInterval = 0, presentFlags = 0;
};

struct FrameGenerationStatistics {
    std::uint64_t presentedFrames = 0, presentedGenerated = 0, jobsSubmitted = 0, droppedFrames = 0;
    double averageLatencyMs = 0, meanIntervalMs = 0, intervalStdDevMs = 0;
};

struct LastPresentInfo {
    std::uint64_t lastPresentCount = 0, statisticsPresentCount = 0;
    bool statisticsValid = false;
    std::uint64_t counter = 0;
};

// The presenter's clock and timer (tests hand in a fake).
struct PresenterPacing {
    std::function<double()> nowMs;
    // Waits until the clock reaches targetMs or the wake event is set: true when the timer fired.
    std::function<bool(double targetMs, sgpu::Event* wake)> waitUntil;
    std::uint32_t fenceTimeoutMs = 2000;
};
// The steady clock and a timed event wait.
PresenterPacing realPresenterPacing();
// Steady-clock milliseconds.
double steadyMilliseconds();

class FrameGenerationPresenter {
public:
    // Throws "%s failed (0x%08x)" with the step's label, or "Presenter events".
    FrameGenerationPresenter(sgpu::Device* device, sgpu::CommandQueue* presentQueue, sgpu::SwapChain* swapChain,
                             PresenterPacing pacing = realPresenterPacing());
    ~FrameGenerationPresenter();
    void submit(const FrameGenerationJob& job);
    void waitForSlot(std::uint32_t slot);
    void waitIdle();
    std::string failure();
    FrameGenerationStatistics statistics();
    LastPresentInfo lastPresentInfo();
    void shutdown();

private:
    void run();
    void presentFrame(sgpu::Resource* texture, std::uint32_t syncInterval, std::uint32_t presentFlags);
    void waitFence(std::uint64_t value);

    sgpu::Ref<sgpu::Device> device_;
    sgpu::Ref<sgpu::CommandQueue> queue_;
    sgpu::Ref<sgpu::SwapChain> swapChain_;
    sgpu::Ref<sgpu::Resource> backBuffers_[2];
    sgpu::Event* waitable_ = nullptr;
    sgpu::Ref<sgpu::CommandAllocator> allocators_[3];
    std::uint64_t allocatorValues_[3] = {0, 0, 0};
    sgpu::Ref<sgpu::CommandList> list_;
    sgpu::Ref<sgpu::Fence> fence_;
    std::uint64_t lastSignalled_ = 0;
    std::uint32_t allocatorIndex_ = 0;
    sgpu::Ref<sgpu::Event> fenceEvent_, wakeEvent_;
    PresenterPacing pacing_;

    std::mutex mutex_;
    std::condition_variable cv_;
    FrameGenerationJob pending_;
    bool jobPending_ = false, running_ = false, stopRequested_ = false;
    bool slotBusy_[3] = {false, false, false};
    std::string failure_;
    FrameGenerationStatistics stats_;
    double windowStart_ = -1, lastPresentMs_ = -1;
    double intervalSum_ = 0, intervalSquares_ = 0, latencySum_ = 0;
    std::uint64_t intervalCount_ = 0, latencyCount_ = 0;
    LastPresentInfo lastPresent_;
    std::thread thread_;
};
