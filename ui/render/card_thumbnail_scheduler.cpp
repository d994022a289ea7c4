/*
 * Decides on each timer tick whether a card batch should start, go on or stop. cardThumbnailTick
 * gathers the inputs from the hooks, decideCardThumbnailTick turns them and the remembered
 * SchedulerState into one action, and the tick carries that out through the batch functions. The
 * decision itself starts and stops nothing; it only updates the state and asks the callables it is
 * given. The state has no lock, so ticks, live-edit notes and shutdown must share one thread.
 */
#include "ui/render/card_thumbnail_scheduler.h"

#include "app/process/log_stream.h"
#include "app/process/start_gate.h"
#include "platform/os/process_identity.h"
#include "platform/sgpu/factory.h"
#include "ui/render/card_thumbnail_batch.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace card_thumbnails {
namespace {

constexpr std::uint64_t kStillMs = 3000;
constexpr std::uint64_t kLiveQuietMs = 20000;
constexpr std::uint64_t kStartSpacingMs = 30000;
constexpr std::uint64_t kSpareBytes = 512ull << 20;

SchedulerHooks& hooks() {
    static SchedulerHooks h;
    return h;
}

// These two switches are read once, on first use, so later changes to the environment variables
// have no effect on them.
SchedulerState& state() {
    static SchedulerState s = [] {
        SchedulerState fresh;
        fresh.liveQuiet = !switchValueOff(std::getenv("HALCYTE_CARD_THUMBNAILS_LIVE_QUIET"), 3);
        fresh.waitForStartingStudio = !switchValueOff(std::getenv("HALCYTE_CARD_THUMBNAILS_WAIT"), 3);
        return fresh;
    }();
    return s;
}

bool ask(const std::function<bool()>& f) { return f && f(); }

}  // namespace

bool sameScenePath(const fs::path& a, const fs::path& b) {
    auto forward = [](const fs::path& p) {
        std::string s = p.string();
        for (char& c : s)
            if (c == '\\') c = '/';
        return fs::path(s);
    };
    return forward(a) == forward(b);
}

// With maxLength 3, 0 and 00 switch off, while 0000 is too long and off does not start with 0. An
// unset or empty variable does not switch off.
bool switchValueOff(const char* value, std::size_t maxLength) {
    if (!value) return false;
    const std::size_t n = std::strlen(value);
    return n >= 1 && n <= maxLength && value[0] == '0';
}

TickDecision decideCardThumbnailTick(SchedulerState& s, const TickInputs& in) {
    if (!in.sceneOpen) return {TickAction::stop, "no-scene"};
    const std::uint64_t now = in.now;
    // Scene and view changes are noted before the batch is considered, so the quiet periods also
    // count from activity during a running batch.
    if (!sameScenePath(in.scenePath, s.lastScenePath)) {
        s.lastScenePath = in.scenePath;
        s.lastScenePathChange = now;
    }
    const bool viewChanged = !s.viewRemembered || !in.camera.samePose(s.view) || in.fieldOfView != s.fieldOfView;
    if (viewChanged) {
        s.viewRemembered = true;
        s.view = in.camera;
        s.fieldOfView = in.fieldOfView;
        s.lastViewChange = now;
    }
    // An edit at 100000 counts as live up to 119999. A Live Link session alone counts only for the
    // same span after the scene path changed.
    const bool live = s.liveQuiet && ((s.lastLiveEdit != 0 && now - s.lastLiveEdit < kLiveQuietMs) ||
                                      (in.liveLinkOn && now - s.lastScenePathChange < kLiveQuietMs));
    if (in.batchRunning) {
        const bool otherScene = !sameScenePath(s.batchScenePath, in.scenePath);
        if (viewChanged) return {TickAction::stop, "view-changed"};
        if (in.busy) return {TickAction::stop, "hq-render"};
        if (live) return {TickAction::stop, "live-edit"};
        // Input in a newly opened scene is reported as scene-changed, so the log names the scene
        // switch as the reason.
        if (ask(in.userInputActive)) return {TickAction::stop, otherScene ? "scene-changed" : "input"};
        if (otherScene) return {TickAction::stop, "scene-changed"};
        if (ask(in.childEnded)) return {TickAction::stop, "child-exited"};
        return {TickAction::feed, {}};
    }
    if (in.busy || live) return {};
    if (ask(in.userInputActive) || now - s.lastViewChange < kStillMs) return {};
    if (s.waitForStartingStudio && ask(in.startGateHeld)) return {};
    // A start is reached only past this call, which in the live tick also fills the list handed to
    // startCardThumbnails, so that list is not empty.
    if (!in.pendingCards || in.pendingCards() == 0 || in.scenePath.empty()) return {};
    if (ask(in.thumbnailsSwitchedOff)) return {};
    if (!ask(in.sceneFileExists)) return {};
    if (s.lastStartAttempt != 0 && now - s.lastStartAttempt < kStartSpacingMs) return {};
    // Set before the outcome is known, so a refusal for GPU memory or a failed start also waits 30
    // s before the next try.
    s.lastStartAttempt = now;
    return {TickAction::start, {}};
}

bool gpuMemoryAllowsCardThumbnails() {
    sgpu::Ref<sgpu::Factory> factory;
    if (sgpu::failed(sgpu::createFactory(nullptr, factory.put())) || !factory) return false;
    for (std::uint32_t i = 0;; ++i) {
        sgpu::Ref<sgpu::Adapter> adapter;
        if (factory->enumAdapters(i, adapter.put()) < 0 || !adapter) return false;
        sgpu::AdapterDesc desc;
        if (sgpu::failed(adapter->getDesc(&desc))) return false;
        if ((static_cast<std::uint32_t>(desc.flags) & static_cast<std::uint32_t>(sgpu::AdapterFlags::Software)) != 0)
            continue;
        sgpu::QueryVideoMemoryInfo info{};
        if (adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &info) < 0) return false;
        // The first comparison keeps the unsigned subtraction from wrapping. With 1 GiB used of 4
        // GiB, 3 GiB free meets the required 1.5 GiB; with 2 GiB used, 2 GiB free falls short of
        // 2.5 GiB.
        return info.budget > info.currentUsage && info.budget - info.currentUsage >= info.currentUsage + kSpareBytes;
    }
}

void setSchedulerHooks(SchedulerHooks h) { hooks() = std::move(h); }

void cardThumbnailTick() {
    const SchedulerHooks& h = hooks();
    TickInputs in;
    in.now = os_process::millisecondsSinceBoot();
    in.sceneOpen = ask(h.sceneOpen);
    if (in.sceneOpen) {
        in.scenePath = h.scenePath ? h.scenePath() : fs::path();
        if (h.camera) in.camera = h.camera();
        if (h.fieldOfView) in.fieldOfView = h.fieldOfView();
    }
    in.busy = ask(h.busy);
    in.liveLinkOn = ask(h.liveLinkOn);
    in.batchRunning = cardThumbnailsRunning();
    in.userInputActive = h.userInputActive;
    in.childEnded = cardThumbnailChildEnded;
    in.startGateHeld = isStartGateHeld;
    std::vector<std::size_t> pending;
    in.pendingCards = [&] {
        if (h.camerasWithoutThumbnail) pending = h.camerasWithoutThumbnail();
        return pending.size();
    };
    in.thumbnailsSwitchedOff = [] { return switchValueOff(std::getenv("HALCYTE_CARD_THUMBNAILS"), 7); };
    in.sceneFileExists = [&] {
        std::error_code error;
        return fs::exists(in.scenePath, error);
    };
    SchedulerState& s = state();
    const TickDecision decision = decideCardThumbnailTick(s, in);
    switch (decision.action) {
    case TickAction::none: break;
    case TickAction::stop: stopCardThumbnails(decision.reason); break;
    case TickAction::feed:
        if (!feedCardThumbnails()) stopCardThumbnails("finished");
        break;
    case TickAction::start:
        if (!gpuMemoryAllowsCardThumbnails()) {
            log_stream::writeLine("CARD THUMBNAILS skipped reason=gpu-memory");
            break;
        }
        try {
            // Remembered only for a batch that really started; later ticks compare it with the
            // open scene to notice a switch.
            if (startCardThumbnails(pending)) s.batchScenePath = in.scenePath;
        } catch (const std::exception& e) {
            log_stream::writeLine("CARD THUMBNAILS start failed: " + log_stream::escapeValue(e.what()));
        }
        break;
    }
}

void noteLiveEdit() { state().lastLiveEdit = os_process::millisecondsSinceBoot(); }

void stopCardThumbnailScheduler() {
    stopCardThumbnails("closing");
    // The next tick with an open scene then counts as a view change, so the 3 s of stillness start
    // afresh.
    state().viewRemembered = false;
}

}  // namespace card_thumbnails
