/*
 * Shows the frames of submitted jobs on a swap chain from a thread of its own, spaced evenly over
 * the job's interval. submit leaves a job in a single pending place and wakes the thread; run
 * takes it, paces and copies each texture to the back buffer, then frees the job's slot once the
 * GPU has finished. mutex_ guards the pending job, slot flags, statistics and failure text, and
 * cv_ tells waiting callers about changes. The first failure ends the thread, and later
 * submissions are ignored.
 */
#include "denoise/frame_generation_presenter.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

[[noreturn]] void failStep(const char* label, std::uint32_t result) {
    char text[160];
    std::snprintf(text, sizeof text, "%s failed (0x%08x)", label, result);
    throw std::runtime_error(text);
}

void check(sgpu::HRESULT hr, const char* label) {
    if (sgpu::failed(hr)) failStep(label, static_cast<std::uint32_t>(hr));
}

}  // namespace

double steadyMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

PresenterPacing realPresenterPacing() {
    PresenterPacing p;
    p.nowMs = steadyMilliseconds;
    p.waitUntil = [](double target, sgpu::Event* wake) {
        const double remaining = target - steadyMilliseconds();
        if (remaining <= 0) return true;
        // The wait takes whole milliseconds, so the rest is rounded up: 3.2 ms waits 4. True means
        // the time was reached, false that the event ended the wait early.
        return wake->wait(static_cast<std::uint32_t>(std::ceil(remaining))) == sgpu::kWaitTimeout;
    };
    return p;
}

FrameGenerationPresenter::FrameGenerationPresenter(sgpu::Device* device, sgpu::CommandQueue* presentQueue,
                                                   sgpu::SwapChain* swapChain, PresenterPacing pacing)
    : device_(sgpu::Ref<sgpu::Device>::share(device)), queue_(sgpu::Ref<sgpu::CommandQueue>::share(presentQueue)),
      swapChain_(sgpu::Ref<sgpu::SwapChain>::share(swapChain)), pacing_(std::move(pacing)) {
    for (std::uint32_t i = 0; i < 2; ++i) check(swapChain->getBuffer(i, backBuffers_[i].put()), "Presenter back buffer");
    waitable_ = swapChain->getFrameLatencyWaitableObject();
    for (auto& allocator : allocators_)
        check(device->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put()), "Presenter allocator");
    check(device->createCommandList(0, sgpu::CommandListType::Direct, allocators_[0].get(), nullptr, list_.put()),
          "Presenter list");
    // The list starts out open for recording, but presentFrame begins with a reset, which needs a
    // closed list.
    check(list_->close(), "Presenter list close");
    check(device->createFence(0, sgpu::FenceFlags::None, fence_.put()), "Presenter fence");
    list_->setName("frame generation presenter list");
    fence_->setName("frame generation presenter fence");
    fenceEvent_ = sgpu::Event::create(false, false);
    wakeEvent_ = sgpu::Event::create(false, false);
    if (!fenceEvent_ || !wakeEvent_ || !pacing_.nowMs || !pacing_.waitUntil) throw std::runtime_error("Presenter events");
    running_ = true;
    // The thread starts last, when everything it uses exists; an exception thrown before this
    // leaves no thread to join.
    thread_ = std::thread(&FrameGenerationPresenter::run, this);
}

FrameGenerationPresenter::~FrameGenerationPresenter() { shutdown(); }

// Only the newest waiting job is kept. One that the thread has not yet taken is replaced, its slot
// is released and all its frames count as dropped.
void FrameGenerationPresenter::submit(const FrameGenerationJob& job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_.empty()) return;
        if (jobPending_) {
            slotBusy_[pending_.slot % 3] = false;
            stats_.droppedFrames += pending_.frameCount;
        }
        pending_ = job;
        jobPending_ = true;
        // Set after the release above, because the replaced job may have used the same slot.
        slotBusy_[job.slot % 3] = true;
        ++stats_.jobsSubmitted;
    }
    cv_.notify_all();
    wakeEvent_->set();
}

// Call this before writing to a slot's textures again. It also returns after a failure or once the
// thread has ended, so the caller has to ask failure() to tell these apart.
void FrameGenerationPresenter::waitForSlot(std::uint32_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !slotBusy_[slot % 3] || !failure_.empty() || !running_; });
}

void FrameGenerationPresenter::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] {
        return (!jobPending_ && !slotBusy_[0] && !slotBusy_[1] && !slotBusy_[2]) || !failure_.empty() || !running_;
    });
}

std::string FrameGenerationPresenter::failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

FrameGenerationStatistics FrameGenerationPresenter::statistics() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

LastPresentInfo FrameGenerationPresenter::lastPresentInfo() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPresent_;
}

// Waits for the presenter fence; a time-out is a failure, so nothing the GPU may still read is reused.
void FrameGenerationPresenter::waitFence(std::uint64_t value) {
    if (fence_->getCompletedValue() >= value) return;
    check(fence_->setEventOnCompletion(value, fenceEvent_.get()), "Presenter fence event");
    const std::uint32_t result = fenceEvent_->wait(pacing_.fenceTimeoutMs);
    // The completed value is read again because the fence may finish just as the wait times out.
    if (result != sgpu::kWaitObject0 && fence_->getCompletedValue() < value) failStep("Presenter fence event", result);
}

// Runs on the presenter thread without mutex_, so a slow wait or present does not hold up submit.
// The texture must arrive in the Common state and is returned to it.
void FrameGenerationPresenter::presentFrame(sgpu::Resource* texture, std::uint32_t syncInterval,
                                            std::uint32_t presentFlags) {
    if (waitable_ && syncInterval != 0) waitable_->wait(100);
    // An allocator may be reset only after the GPU has finished the commands recorded from it.
    // Three take turns, so this waits only when the GPU is still busy with the third present back.
    waitFence(allocatorValues_[allocatorIndex_]);
    sgpu::CommandAllocator* allocator = allocators_[allocatorIndex_].get();
    check(allocator->reset(), "Presenter allocator reset");
    check(list_->reset(allocator, nullptr), "Presenter list reset");
    sgpu::Resource* back = backBuffers_[swapChain_->getCurrentBackBufferIndex() % 2].get();
    const sgpu::ResourceBarrier to[2] = {
        sgpu::ResourceBarrier::transition(back, sgpu::ResourceStates::Common, sgpu::ResourceStates::CopyDest),
        sgpu::ResourceBarrier::transition(texture, sgpu::ResourceStates::Common, sgpu::ResourceStates::CopySource)};
    list_->resourceBarrier(2, to);
    list_->copyResource(back, texture);
    const sgpu::ResourceBarrier from[2] = {
        sgpu::ResourceBarrier::transition(back, sgpu::ResourceStates::CopyDest, sgpu::ResourceStates::Common),
        sgpu::ResourceBarrier::transition(texture, sgpu::ResourceStates::CopySource, sgpu::ResourceStates::Common)};
    list_->resourceBarrier(2, from);
    check(list_->close(), "Presenter list close");
    sgpu::CommandList* lists[] = {list_.get()};
    queue_->executeCommandLists(1, lists);
    check(swapChain_->present(syncInterval, presentFlags), "Frame generation present");
    check(queue_->signal(fence_.get(), lastSignalled_ + 1), "Presenter signal");
    // The counter advances only after the signal succeeded; otherwise a later wait would be for a
    // value that never comes.
    allocatorValues_[allocatorIndex_] = ++lastSignalled_;
    allocatorIndex_ = (allocatorIndex_ + 1) % 3;
}

void FrameGenerationPresenter::run() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -2);  // above normal, best effort
    for (;;) {
        FrameGenerationJob job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!jobPending_) {
                // A stop is looked at only when no job is pending, so a job submitted before it is
                // still presented.
                if (stopRequested_) {
                    running_ = false;
                    cv_.notify_all();
                    return;
                }
                // Released during the wait, since submit and shutdown need mutex_ before they can
                // set the event.
                lock.unlock();
                wakeEvent_->wait(sgpu::kInfinite);
                lock.lock();
            }
            job = pending_;
            jobPending_ = false;
        }
        try {
            // Index of the job's last frame; the frames before it count as generated ones.
            const std::uint32_t g = job.frameCount - 1;
            for (std::uint32_t t = 0; t < job.frameCount; ++t) {
                if (t > 0 && job.intervalMs > 0) {
                    // The first frame is shown at once and the others follow in equal steps from
                    // readyMs. With three frames and an interval of 30 ms, the second is due at 10
                    // ms and the third at 20 ms.
                    const double target = job.readyMs + std::min(t, g) * job.intervalMs / (g + 1);
                    while (target - pacing_.nowMs() > 0.05 && !pacing_.waitUntil(target, wakeEvent_.get())) {
                        // Woken: a new job or a stop ends the wait (and the outer wait sees the
                        // wake too); anything else waits on for the timer.
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (jobPending_ || stopRequested_) {
                            wakeEvent_->set();
                            break;
                        }
                    }
                }
                {
                    // Catching up: a newer job skips the generated frames left.
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (jobPending_ && t < g) {
                        stats_.droppedFrames += g - t;
                        // Jumps to the last frame, which is always shown: at index 0 of four
                        // frames, three are dropped and index 3 is presented.
                        t = g;
                    }
                }
                presentFrame(job.textures[t].get(), job.syncInterval, job.presentFlags);
                const double now = pacing_.nowMs();
                const std::uint64_t presentCount = swapChain_->lastPresented().presentCount;
                std::lock_guard<std::mutex> lock(mutex_);
                lastPresent_.lastPresentCount = presentCount;
                lastPresent_.statisticsPresentCount = presentCount;
                lastPresent_.statisticsValid = presentCount != 0;
                ++lastPresent_.counter;
                ++stats_.presentedFrames;
                if (t < g) {
                    ++stats_.presentedGenerated;
                } else {
                    // Latency runs from the job's start to the present of its last frame, so it is
                    // summed once per job.
                    latencySum_ += now - job.startMs;
                    ++latencyCount_;
                }
                // A negative time means nothing has been presented yet, so there is no gap to
                // measure.
                if (lastPresentMs_ >= 0) {
                    const double gap = now - lastPresentMs_;
                    intervalSum_ += gap;
                    intervalSquares_ += gap * gap;
                    ++intervalCount_;
                }
                lastPresentMs_ = now;
                if (windowStart_ < 0) windowStart_ = now;
                // Averages are published once at least a second has passed, then the sums start
                // again; lastPresentMs_ stays, so the gap across the border is counted.
                if (now - windowStart_ >= 1000) {
                    stats_.averageLatencyMs = latencyCount_ ? latencySum_ / latencyCount_ : 0;
                    const double mean = intervalCount_ ? intervalSum_ / intervalCount_ : 0;
                    stats_.meanIntervalMs = mean;
                    // Mean of the squares less the square of the mean: gaps of 10 and 20 ms give
                    // 250 − 225 = 25, so 5 ms. Rounding can push the difference just below zero,
                    // hence the max.
                    stats_.intervalStdDevMs =
                        intervalCount_ ? std::sqrt(std::max(intervalSquares_ / intervalCount_ - mean * mean, 0.0)) : 0;
                    windowStart_ = now;
                    intervalSum_ = intervalSquares_ = latencySum_ = 0;
                    intervalCount_ = latencyCount_ = 0;
                }
            }
            // The slot is freed below, after which its textures may be written again, so the GPU
            // must have finished copying from them.
            waitFence(lastSignalled_);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = e.what();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // A job submitted meanwhile may have claimed the same slot; it then stays busy for that
        // job.
        if (!(jobPending_ && pending_.slot % 3 == job.slot % 3)) slotBusy_[job.slot % 3] = false;
        if (!failure_.empty()) {
            running_ = false;
            jobPending_ = false;
            // No further job will run, so all slots are freed and the callers waiting on them
            // wake.
            slotBusy_[0] = slotBusy_[1] = slotBusy_[2] = false;
        }
        cv_.notify_all();
        if (!running_) return;
    }
}

void FrameGenerationPresenter::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    if (wakeEvent_) wakeEvent_->set();
    // Joining comes before the fence check because the thread changes lastSignalled_ without a
    // lock. When called again there is no thread left to join.
    if (thread_.joinable()) thread_.join();
    // A fence that does not finish leaves the lists alone: they are released with the presenter.
    if (fence_ && fence_->getCompletedValue() < lastSignalled_) {
        fence_->setEventOnCompletion(lastSignalled_, fenceEvent_.get());
        fenceEvent_->wait(pacing_.fenceTimeoutMs);
    }
}
