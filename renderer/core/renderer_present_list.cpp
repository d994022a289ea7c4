// Every picture the renderer shows ends here: the present target (two staging textures
// on the present queue), the present copy of the display image into it, and the present
// list that copies the staged frame into the back buffer and presents, followed by the
// checks that guard presentation (pose check and present log, alpha check, statistics,
// presentation watch). A renderer without a swap chain (the batch renderer) has no
// present target: its present steps run the post passes and skip the back buffer.

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"

using sgpu::ResourceStates;

namespace {

void logLines(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) log_stream::writeLine(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

sgpu::Resource* Renderer::ensurePresentTarget() {
    if (!swapChain_) return nullptr;
    // The present queue and swap chain are shared with the frame-generation presenter.
    if (backends_) backends_->waitFrameGenerationIdle();
    if (!presentList_) {
        sgpu::ResourceDesc desc = backBuffers_[0]->getDesc();
        desc.flags = sgpu::ResourceFlags::None;
        for (int i = 0; i < 2; ++i) {
            gpu::throwIfFailed(device_->createCommittedResource(sgpu::HeapProperties{}, sgpu::HeapFlags::None, desc,
                                                                ResourceStates::Common, nullptr, presentStaging_[i].put()),
                               "Present staging");
            gpu::setDebugName(presentStaging_[i].get(), "present staging");
            gpu::throwIfFailed(device_->createCommandAllocator(sgpu::CommandListType::Direct, presentAllocators_[i].put()),
                               "Present allocator");
        }
        gpu::throwIfFailed(device_->createCommandList(0, sgpu::CommandListType::Direct, presentAllocators_[0].get(), nullptr,
                                                      presentList_.put()),
                           "Present list");
        presentList_->close();
    }
    // The slot's last use must have finished on the present queue (at most 5000 ms). A wait
    // that runs out is a failure: the GPU may still read the staging texture, so it is not
    // handed out again.
    const std::uint64_t wanted = presentSlotFence_[presentSlot_];
    if (presentFence_->getCompletedValue() < wanted) {
        sgpu::Ref<sgpu::Event> event = sgpu::Event::create(false, false);
        presentFence_->setEventOnCompletion(wanted, event.get());
        if (event->wait(5000) != sgpu::kWaitObject0 && presentFence_->getCompletedValue() < wanted)
            throw std::runtime_error("The present target is still in use by the GPU after 5000 ms.");
    }
    pendingStaging_ = presentStaging_[presentSlot_].get();
    return pendingStaging_;
}

void Renderer::releasePresentTarget() {
    pendingStaging_ = nullptr;
    presentList_.reset();
    for (int i = 0; i < 2; ++i) {
        presentStaging_[i].reset();
        presentAllocators_[i].reset();
        presentSlotFence_[i] = 0;
    }
    presentSlot_ = 0;
}


void Renderer::recordPlainPresentCopy(sgpu::Resource* target, sgpu::Resource* source) {
    transitionBarrier(source, ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    transitionBarrier(target, ResourceStates::Common, ResourceStates::CopyDest);
    list_->copyResource(target, source);
    transitionBarrier(target, ResourceStates::CopyDest, ResourceStates::Common);
    transitionBarrier(source, ResourceStates::CopySource, ResourceStates::UnorderedAccess);
}

void Renderer::submitPresentList(const char* text) {
    checkPresentPose(text);
    if (alphaCheckPeriod_ > 0 && ++alphaCheckCounter_ % alphaCheckPeriod_ == 0)
        checkPresentAlpha(text, nullptr, ResourceStates::Present);
    if (swapChain_) {
        if (pendingStaging_) {
            sgpu::Resource* staging = pendingStaging_;
            pendingStaging_ = nullptr;
            const std::uint32_t slot = presentSlot_;
            presentSlot_ ^= 1u;
            gpu::throwIfFailed(presentAllocators_[slot]->reset(), "Present allocator reset");
            gpu::throwIfFailed(presentList_->reset(presentAllocators_[slot].get(), nullptr), "Present list reset");
            sgpu::Resource* back = backBuffers_[swapChain_->getCurrentBackBufferIndex()].get();
            sgpu::ResourceBarrier in[2] = {
                sgpu::ResourceBarrier::transition(back, ResourceStates::Present, ResourceStates::CopyDest),
                sgpu::ResourceBarrier::transition(staging, ResourceStates::Common, ResourceStates::CopySource)};
            presentList_->resourceBarrier(2, in);
            presentList_->copyResource(back, staging);
            sgpu::ResourceBarrier out[2] = {
                sgpu::ResourceBarrier::transition(back, ResourceStates::CopyDest, ResourceStates::Present),
                sgpu::ResourceBarrier::transition(staging, ResourceStates::CopySource, ResourceStates::Common)};
            presentList_->resourceBarrier(2, out);
            gpu::throwIfFailed(presentList_->close(), "Present list close");
            sgpu::CommandList* lists[] = {presentList_.get()};
            presentQueue_->executeCommandLists(1, lists);
            presentNow(text);
            presentFenceValue_ = std::max(presentFence_->getCompletedValue(), presentFenceValue_) + 1;
            gpu::throwIfFailed(presentQueue_->signal(presentFence_.get(), presentFenceValue_), "Present signal");
            presentSlotFence_[slot] = presentFenceValue_;
        } else {
            presentNow(text);
        }
    }
    ++presentCount_;
    latencyWaitMark_ = false;
    if (presentStatsOn_) logPresentStats();
    pollPresentWatch();
}

void Renderer::presentNow(const char* text) {
    const bool hq = frame_.accumulation.highQuality;
    std::uint32_t interval = 0, flags = 0;
    if (!hq && verticalSync_) interval = 1;
    else if (!hq && !verticalSync_ && allowTearing_) flags = sgpu::kPresentAllowTearing;
    gpu::throwIfFailed(swapChain_->present(interval, flags), text);
}

void Renderer::setFadeRecord(std::uint64_t from, std::uint64_t to, float blendT) {
    fadeRecord_ = PresentContent{from, to, blendT};
    fadePending_ = true;
}

void Renderer::checkPresentPose(const char* text) {
    PresentContent content{presentedGeneration_, presentedGeneration_, 1.0f};
    if (fadePending_) content = fadeRecord_;
    fadePending_ = false;
    if (poseCheckMode_ < 0) {
        const auto value = switches::text("HALCYTE_PRESENT_POSE_CHECK");
        poseCheckMode_ = (value && value->size() <= 8 && !value->empty() && (*value)[0] == '0') ? 0 : 1;
        if (poseCheckMode_ == 0) log_stream::writeLine("PRESENT POSE CHECK off");
    }
    if (poseCheckMode_ != 1 || frame_.accumulation.highQuality) return;
    const double now = elapsedMs();
    std::string line;
    const double cameraTime = frame_.cameraChangeTimeS * 1000.0;
    if (!presentLog_.record(now, text, content, frame_.cameraChangeCount, cameraTime, line, 4)) return;
    if (!line.empty()) log_stream::writeLine(line);
    if (!firstStaleLogged_) {
        firstStaleLogged_ = true;
        logLines(presentLog_.dump(now));
    }
    if (now - presentLog_.staleRunStart() >= 250)
        storePresentIncident(line.empty() ? std::string("PRESENT STALE what=") + text : line);
}

void Renderer::storePresentIncident(const std::string& text) {
    if (presentIncidentStored_) return;
    presentIncidentStored_ = true;
    presentIncident_ = text + "\n" + presentLog_.dump(elapsedMs());
}

std::string Renderer::takePresentReport() { return std::exchange(presentIncident_, std::string()); }

void Renderer::checkPresentAlpha(const char* text, sgpu::Resource* resource, sgpu::ResourceStates state) {
    if (!resource) {
        if (!swapChain_) return;
        resource = backBuffers_[swapChain_->getCurrentBackBufferIndex()].get();
        state = ResourceStates::Present;
    }
    const std::uint32_t w = static_cast<std::uint32_t>(resource->getDesc().width);
    std::uint32_t minimum = 255;
    std::uint64_t below = 0;
    readTexture(resource, state, "Alpha readback", [&](const std::uint8_t* row, std::uint32_t) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t a = row[4 * x + 3];
            minimum = std::min<std::uint32_t>(minimum, a);
            below += a < 255;
        }
    });
    log_stream::writeLine("PRESENT ALPHA min=" + std::to_string(minimum) + " below255=" + std::to_string(below) +
                          " what=" + text + " composed=" + (composition_ ? "1" : "0") +
                          " hq=" + (frame_.accumulation.highQuality ? "1" : "0") + " idle=" + (idleImageShown_ ? "1" : "0"));
}

std::int64_t Renderer::performanceCounter() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
}

void Renderer::logPresentStats() {
    const std::int64_t now = performanceCounter();
    constexpr double kFrequency = 1e9;
    std::uint32_t last = 0;
    if (swapChain_ && swapChain_->getLastPresentCount(&last) >= 0) {
        presentStatsRing_[last % presentStatsRing_.size()] = {last, now};
    }
    sgpu::FrameStatistics stats;
    if (swapChain_ && swapChain_->getFrameStatistics(&stats) >= 0 && stats.presentCount != 0) {
        const auto& entry = presentStatsRing_[stats.presentCount % presentStatsRing_.size()];
        if (entry.count == stats.presentCount && stats.syncQpcTime >= entry.time) {
            latencySumMs_ += static_cast<double>(stats.syncQpcTime - entry.time) * 1000.0 / kFrequency;
            ++latencySamples_;
        }
    }
    if (statsWindowStart_ == 0) statsWindowStart_ = now;
    if (++statsPresents_ < 60) return;
    const double seconds = static_cast<double>(now - statsWindowStart_) / kFrequency;
    std::ostringstream line;
    line << "PRESENT STATS mode=" << (composition_ ? "composition" : "window") << " presents=" << statsPresents_
         << " fps=" << (seconds > 0 ? statsPresents_ / seconds : 0.0)
         << " latency_ms=" << (latencySamples_ ? latencySumMs_ / latencySamples_ : -1.0)
         << " latency_samples=" << latencySamples_;
    log_stream::writeLine(line.str());
    statsWindowStart_ = now;
    statsPresents_ = 0;
    latencySamples_ = 0;
    latencySumMs_ = 0;
}

void Renderer::pollPresentWatch() {
    if (presentWatch_.mode() == 0 || !swapChain_) return;
    std::uint32_t newest = 0;
    sgpu::FrameStatistics stats;
    bool valid = false;
    if (swapChain_->getLastPresentCount(&newest) >= 0) valid = swapChain_->getFrameStatistics(&stats) >= 0;
    valid = valid && stats.presentCount != 0;
    watchPresents(newest, stats.presentCount, valid);
}

void Renderer::watchPresents(std::uint32_t newest, std::uint32_t shown, bool valid) {
    PresentWatchInputs in;
    in.nowMs = elapsedMs();
    in.hasWindow = window_ != 0;
    in.visible = windowVisible_ ? windowVisible_(window_) : true;
    in.displayRefreshing = true;  // no compositor timing on this platform
    in.composition = composition_;
    in.frameGeneration = frameGenerationActive_;
    PresentWatchHooks hooks;
    hooks.log = [](const std::string& line) { log_stream::writeLine(line); };
    hooks.recover = [this](int attempt) { layoutPresentationWindow(attempt); };
    hooks.incident = [this, now = in.nowMs](const std::string& line) {
        if (presentIncidentStored_) return;
        logLines(presentLog_.dump(now));
        storePresentIncident(line);
    };
    presentWatch_.watch(newest, shown, valid, in, hooks);
}

void Renderer::layoutPresentationWindow(int attempt) {
    if (presentationLayout_) presentationLayout_(attempt);
}
