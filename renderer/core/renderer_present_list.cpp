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

// Moves a finished frame to the screen in two stages and watches what was shown.
// ensurePresentTarget hands out the staging texture of the current slot, recordPlainPresentCopy
// fills it on the main list, and submitPresentList copies it to the back buffer, presents, signals
// the fence and turns to the other slot. The fence value kept per slot tells ensurePresentTarget
// when that slot may be used again. Diagnostics run around each submit, and an incident from the
// pose check or the presentation watch is kept as text for takePresentReport.
void logLines(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Blank lines are dropped, and a last line without a newline is still written.
        if (end > start) log_stream::writeLine(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

sgpu::Resource* Renderer::ensurePresentTarget() {
    if (!core_.swapChain) return nullptr;
    // The present queue and swap chain are shared with the frame-generation presenter.
    if (frame_.backends) frame_.backends->waitFrameGenerationIdle();
    // presentList is created last and so marks the whole set as built. If an earlier step throws,
    // the next call builds the set again.
    if (!core_.presentList) {
        // Taking the description from a back buffer gives the staging textures the same size and
        // format, which copyResource requires.
        sgpu::ResourceDesc desc = core_.backBuffers[0]->getDesc();
        desc.flags = sgpu::ResourceFlags::None;
        for (int i = 0; i < 2; ++i) {
            gpu::throwIfFailed(core_.device->createCommittedResource(sgpu::HeapProperties{}, sgpu::HeapFlags::None, desc,
                                                                ResourceStates::Common, nullptr, core_.presentStaging[i].put()),
                               "Present staging");
            gpu::setDebugName(core_.presentStaging[i].get(), "present staging");
            gpu::throwIfFailed(core_.device->createCommandAllocator(sgpu::CommandListType::Direct, core_.presentAllocators[i].put()),
                               "Present allocator");
        }
        gpu::throwIfFailed(core_.device->createCommandList(0, sgpu::CommandListType::Direct, core_.presentAllocators[0].get(), nullptr,
                                                      core_.presentList.put()),
                           "Present list");
        // A new list starts out open, while submitPresentList begins with a reset, which needs a
        // closed one.
        core_.presentList->close();
    }
    // The slot's last use must have finished on the present queue (at most 5000 ms). A wait
    // that runs out is a failure: the GPU may still read the staging texture, so it is not
    // handed out again.
    const std::uint64_t wanted = core_.presentSlotFence[core_.presentSlot];
    if (core_.presentFence->getCompletedValue() < wanted) {
        sgpu::Ref<sgpu::Event> event = sgpu::Event::create(false, false);
        core_.presentFence->setEventOnCompletion(wanted, event.get());
        // The fence is read once more after a timeout, so work that ends right at the limit is not
        // reported as a failure.
        if (event->wait(5000) != sgpu::kWaitObject0 && core_.presentFence->getCompletedValue() < wanted)
            throw std::runtime_error("The present target is still in use by the GPU after 5000 ms.");
    }
    // The slot does not advance here, so repeated calls before the next submit return the same
    // texture.
    core_.pendingStaging = core_.presentStaging[core_.presentSlot].get();
    return core_.pendingStaging;
}

// The GPU must be idle first, as releasePresentation ensures with waitIdle. Dropping presentList
// makes the next ensurePresentTarget build everything again, and the zeroed fence values let it
// start without waiting for old slots.
void Renderer::releasePresentTarget() {
    core_.pendingStaging = nullptr;
    core_.presentList.reset();
    for (int i = 0; i < 2; ++i) {
        core_.presentStaging[i].reset();
        core_.presentAllocators[i].reset();
        core_.presentSlotFence[i] = 0;
    }
    core_.presentSlot = 0;
}


// Expects source in UnorderedAccess and target in Common, and leaves both that way; the present
// list takes the staging texture over from Common. This only records, so core_.list has to be
// submitted before submitPresentList for the frame to be in the staging texture.
void Renderer::recordPlainPresentCopy(sgpu::Resource* target, sgpu::Resource* source) {
    transitionBarrier(source, ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    transitionBarrier(target, ResourceStates::Common, ResourceStates::CopyDest);
    core_.list->copyResource(target, source);
    transitionBarrier(target, ResourceStates::CopyDest, ResourceStates::Common);
    transitionBarrier(source, ResourceStates::CopySource, ResourceStates::UnorderedAccess);
}

void Renderer::submitPresentList(const char* text) {
    checkPresentPose(text);
    // The counter rises first, so a period of 3 checks the 3rd, 6th and 9th submit.
    if (core_.alphaCheckPeriod > 0 && ++core_.alphaCheckCounter % core_.alphaCheckPeriod == 0)
        checkPresentAlpha(text, nullptr, ResourceStates::Present);
    if (core_.swapChain) {
        if (core_.pendingStaging) {
            sgpu::Resource* staging = core_.pendingStaging;
            // Cleared before anything below can throw, so a failed submit does not leave the same
            // frame staged for the next one.
            core_.pendingStaging = nullptr;
            const std::uint32_t slot = core_.presentSlot;
            // The local slot keeps the old index for this submit while presentSlot moves on: slot
            // 0 is recorded and fenced here, and the next ensurePresentTarget works with slot 1.
            core_.presentSlot ^= 1u;
            // An allocator may be reset only when the GPU has finished its commands; the fence
            // wait in ensurePresentTarget has made sure of that for this slot.
            gpu::throwIfFailed(core_.presentAllocators[slot]->reset(), "Present allocator reset");
            gpu::throwIfFailed(core_.presentList->reset(core_.presentAllocators[slot].get(), nullptr), "Present list reset");
            sgpu::Resource* back = core_.backBuffers[core_.swapChain->getCurrentBackBufferIndex()].get();
            sgpu::ResourceBarrier in[2] = {
                sgpu::ResourceBarrier::transition(back, ResourceStates::Present, ResourceStates::CopyDest),
                sgpu::ResourceBarrier::transition(staging, ResourceStates::Common, ResourceStates::CopySource)};
            core_.presentList->resourceBarrier(2, in);
            core_.presentList->copyResource(back, staging);
            // The back buffer must be in Present again before presentNow, and the staging texture
            // in Common for the next copy from the main list.
            sgpu::ResourceBarrier out[2] = {
                sgpu::ResourceBarrier::transition(back, ResourceStates::CopyDest, ResourceStates::Present),
                sgpu::ResourceBarrier::transition(staging, ResourceStates::CopySource, ResourceStates::Common)};
            core_.presentList->resourceBarrier(2, out);
            gpu::throwIfFailed(core_.presentList->close(), "Present list close");
            sgpu::CommandList* lists[] = {core_.presentList.get()};
            core_.presentQueue->executeCommandLists(1, lists);
            presentNow(text);
            // Going past both values keeps the fence rising even if it was signalled elsewhere:
            // with 7 completed and 5 as the last value here, the next one is 8.
            core_.presentFenceValue = std::max(core_.presentFence->getCompletedValue(), core_.presentFenceValue) + 1;
            gpu::throwIfFailed(core_.presentQueue->signal(core_.presentFence.get(), core_.presentFenceValue), "Present signal");
            // Stored only after the signal was queued; a value that never gets signalled would
            // make the next wait on this slot run out.
            core_.presentSlotFence[slot] = core_.presentFenceValue;
        } else {
            // With nothing staged, the back buffer is presented as it stands.
            presentNow(text);
        }
    }
    ++core_.presentCount;
    core_.latencyWaitMark = false;
    if (core_.presentStatsOn) logPresentStats();
    pollPresentWatch();
}

// High-quality accumulation presents with interval 0 and no tearing, whatever the settings say.
// Otherwise vertical sync gives interval 1, and the tearing flag is set only with interval 0, the
// one interval it is valid with.
void Renderer::presentNow(const char* text) {
    const bool hq = frame_.accumulation.highQuality;
    std::uint32_t interval = 0, flags = 0;
    if (!hq && core_.verticalSync) interval = 1;
    else if (!hq && !core_.verticalSync && core_.allowTearing) flags = sgpu::kPresentAllowTearing;
    gpu::throwIfFailed(core_.swapChain->present(interval, flags), text);
}

// Describes the next present as a blend of two generations. checkPresentPose uses the record once,
// so it has to be set before each submit that shows a fade.
void Renderer::setFadeRecord(std::uint64_t from, std::uint64_t to, float blendT) {
    core_.fadeRecord = PresentContent{from, to, blendT};
    core_.fadePending = true;
}

void Renderer::checkPresentPose(const char* text) {
    PresentContent content{core_.presentedGeneration, core_.presentedGeneration, 1.0f};
    if (core_.fadePending) content = core_.fadeRecord;
    // Cleared before the early returns below, so a fade is not credited to a later present even
    // when the check is off.
    core_.fadePending = false;
    if (core_.poseCheckMode < 0) {
        const auto value = switches::text("HALCYTE_PRESENT_POSE_CHECK");
        // Only a value of 1 to 8 characters that starts with 0 turns the check off; unset, empty
        // or longer text leaves it on. The negative mode means not read yet, so the switch is read
        // once.
        core_.poseCheckMode = (value && value->size() <= 8 && !value->empty() && (*value)[0] == '0') ? 0 : 1;
        if (core_.poseCheckMode == 0) log_stream::writeLine("PRESENT POSE CHECK off");
    }
    if (core_.poseCheckMode != 1 || frame_.accumulation.highQuality) return;
    const double now = elapsedMs();
    std::string line;
    // Seconds become milliseconds here to match elapsedMs: 2.5 s is passed as 2500.
    const double cameraTime = frame_.cameraChangeTimeS * 1000.0;
    if (!core_.presentLog.record(now, text, content, frame_.cameraChangeCount, cameraTime, line, 4)) return;
    if (!line.empty()) log_stream::writeLine(line);
    if (!core_.firstStaleLogged) {
        // The full log is dumped for the first stale present only; later ones write just their own
        // line.
        core_.firstStaleLogged = true;
        logLines(core_.presentLog.dump(now));
    }
    // A short hitch is no incident: a stale run that began at 1000 ms is stored from 1250 ms on.
    if (now - core_.presentLog.staleRunStart() >= 250)
        storePresentIncident(line.empty() ? std::string("PRESENT STALE what=") + text : line);
}

// The first incident wins while the flag is set. takePresentReport empties the text but does not
// touch the flag.
void Renderer::storePresentIncident(const std::string& text) {
    if (core_.presentIncidentStored) return;
    core_.presentIncidentStored = true;
    core_.presentIncident = text + "\n" + core_.presentLog.dump(elapsedMs());
}

std::string Renderer::takePresentReport() { return std::exchange(core_.presentIncident, std::string()); }

// A null resource selects the current back buffer and overrides the state passed in. The readback
// uses the renderer's command list and waits for the GPU, so each check stalls the frame.
void Renderer::checkPresentAlpha(const char* text, sgpu::Resource* resource, sgpu::ResourceStates state) {
    if (!resource) {
        if (!core_.swapChain) return;
        resource = core_.backBuffers[core_.swapChain->getCurrentBackBufferIndex()].get();
        state = ResourceStates::Present;
    }
    const std::uint32_t w = static_cast<std::uint32_t>(resource->getDesc().width);
    std::uint32_t minimum = 255;
    std::uint64_t below = 0;
    readTexture(resource, state, "Alpha readback", [&](const std::uint8_t* row, std::uint32_t) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Pixels are taken as four bytes with alpha last, so pixel 2 has its alpha at byte 11.
            const std::uint8_t a = row[4 * x + 3];
            minimum = std::min<std::uint32_t>(minimum, a);
            below += a < 255;
        }
    });
    log_stream::writeLine("PRESENT ALPHA min=" + std::to_string(minimum) + " below255=" + std::to_string(below) +
                          " what=" + text + " composed=" + (core_.composition ? "1" : "0") +
                          " hq=" + (frame_.accumulation.highQuality ? "1" : "0") + " idle=" + (idle_.idleImageShown ? "1" : "0"));
}

std::int64_t Renderer::performanceCounter() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
}

void Renderer::logPresentStats() {
    const std::int64_t now = performanceCounter();
    constexpr double kFrequency = 1e9;
    std::uint32_t last = 0;
    if (core_.swapChain && core_.swapChain->getLastPresentCount(&last) >= 0) {
        // The count is stored beside the time because slots are reused; the comparison below
        // rejects an entry that a different present has overwritten.
        core_.presentStatsRing[last % core_.presentStatsRing.size()] = {last, now};
    }
    sgpu::FrameStatistics stats;
    if (core_.swapChain && core_.swapChain->getFrameStatistics(&stats) >= 0 && stats.presentCount != 0) {
        const auto& entry = core_.presentStatsRing[stats.presentCount % core_.presentStatsRing.size()];
        if (entry.count == stats.presentCount && stats.syncQpcTime >= entry.time) {
            // Both times are in nanoseconds, so a difference of 16,000,000 adds 16 ms.
            core_.latencySumMs += static_cast<double>(stats.syncQpcTime - entry.time) * 1000.0 / kFrequency;
            ++core_.latencySamples;
        }
    }
    if (core_.statsWindowStart == 0) core_.statsWindowStart = now;
    // Sums run over 60 presents, then one line is written and they start again. A latency of -1 in
    // that line means no sample was matched.
    if (++core_.statsPresents < 60) return;
    const double seconds = static_cast<double>(now - core_.statsWindowStart) / kFrequency;
    std::ostringstream line;
    line << "PRESENT STATS mode=" << (core_.composition ? "composition" : "window") << " presents=" << core_.statsPresents
         << " fps=" << (seconds > 0 ? core_.statsPresents / seconds : 0.0)
         << " latency_ms=" << (core_.latencySamples ? core_.latencySumMs / core_.latencySamples : -1.0)
         << " latency_samples=" << core_.latencySamples;
    log_stream::writeLine(line.str());
    core_.statsWindowStart = now;
    core_.statsPresents = 0;
    core_.latencySamples = 0;
    core_.latencySumMs = 0;
}

// A failed query or a present count of 0 is still passed on, marked as not valid, so the watch
// hears about every present while it is on.
void Renderer::pollPresentWatch() {
    if (core_.presentWatch.mode() == 0 || !core_.swapChain) return;
    std::uint32_t newest = 0;
    sgpu::FrameStatistics stats;
    bool valid = false;
    if (core_.swapChain->getLastPresentCount(&newest) >= 0) valid = core_.swapChain->getFrameStatistics(&stats) >= 0;
    valid = valid && stats.presentCount != 0;
    watchPresents(newest, stats.presentCount, valid);
}

void Renderer::watchPresents(std::uint32_t newest, std::uint32_t shown, bool valid) {
    PresentWatchInputs in;
    in.nowMs = elapsedMs();
    in.hasWindow = core_.window != 0;
    // Without a visibility callback the window counts as visible.
    in.visible = core_.windowVisible ? core_.windowVisible(core_.window) : true;
    in.displayRefreshing = true;  // no compositor timing on this platform
    in.composition = core_.composition;
    in.frameGeneration = core_.frameGenerationActive;
    PresentWatchHooks hooks;
    hooks.log = [](const std::string& line) { log_stream::writeLine(line); };
    hooks.recover = [this](int attempt) { layoutPresentationWindow(attempt); };
    // The time is captured by value, so the dump uses the same moment as the inputs. An incident
    // already stored, also one from the pose check, suppresses both the dump and the new report.
    hooks.incident = [this, now = in.nowMs](const std::string& line) {
        if (core_.presentIncidentStored) return;
        logLines(core_.presentLog.dump(now));
        storePresentIncident(line);
    };
    core_.presentWatch.watch(newest, shown, valid, in, hooks);
}

void Renderer::layoutPresentationWindow(int attempt) {
    if (core_.presentationLayout) core_.presentationLayout(attempt);
}
