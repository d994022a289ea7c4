#pragma once
// When a card thumbnail batch may run: only while the user leaves the studio alone and the GPU
// has memory to spare. A 500 ms tick starts a batch after the view has been still for 3 s,
// stops it at the first sign of activity, feeds the running one its requests, and lets a later
// batch take up the cards still without a thumbnail. UI thread only.

#include "app/records/camera_records.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace card_thumbnails {

inline constexpr int kCardThumbnailTimerId = 4810;
inline constexpr int kCardThumbnailPeriodMs = 500;

// The scheduler's memory between ticks.
struct SchedulerState {
    bool viewRemembered = false;
    CameraState view;
    float fieldOfView = 0.0f;
    std::uint64_t lastViewChange = 0;
    std::uint64_t lastLiveEdit = 0;  // 0: never
    std::filesystem::path lastScenePath;
    std::uint64_t lastScenePathChange = 0;
    std::filesystem::path batchScenePath;
    std::uint64_t lastStartAttempt = 0;  // 0: never
    bool liveQuiet = true;               // live activity stops and delays batches
    bool waitForStartingStudio = true;   // a studio holding the start gate delays batches
};

// What one tick sees. The callables are asked only when the tick gets that far.
struct TickInputs {
    std::uint64_t now = 0;  // milliseconds since system start
    bool sceneOpen = false;
    std::filesystem::path scenePath;
    CameraState camera;
    float fieldOfView = 0.0f;
    bool busy = false;        // a final render runs or the high-quality page is shown
    bool liveLinkOn = false;  // a Live Link session is up
    bool batchRunning = false;
    std::function<bool()> userInputActive;
    std::function<bool()> childEnded;
    std::function<bool()> startGateHeld;
    std::function<std::size_t()> pendingCards;
    std::function<bool()> thumbnailsSwitchedOff;  // HALCYTE_CARD_THUMBNAILS
    std::function<bool()> sceneFileExists;
};

enum class TickAction {
    none,
    stop,   // stop the running batch with `reason`
    feed,   // collect its answers and send the next request
    start,  // check the GPU memory, then start a batch for the pending cards
};
struct TickDecision {
    TickAction action = TickAction::none;
    std::string_view reason;
};

TickDecision decideCardThumbnailTick(SchedulerState& state, const TickInputs& in);

// Paths compared component by component, with / and \ as the same separator.
bool sameScenePath(const std::filesystem::path& a, const std::filesystem::path& b);
// A switch value of 1 to `maxLength` characters starting with "0" switches off.
bool switchValueOff(const char* value, std::size_t maxLength);

// First hardware adapter: budget > usage and budget - usage >= usage + 512 MiB.
bool gpuMemoryAllowsCardThumbnails();

// What the live tick needs of the studio; the shell fills it.
struct SchedulerHooks {
    std::function<bool()> sceneOpen;
    std::function<std::filesystem::path()> scenePath;
    std::function<CameraState()> camera;
    std::function<float()> fieldOfView;
    std::function<bool()> busy;
    std::function<bool()> liveLinkOn;
    std::function<bool()> userInputActive;
    std::function<std::vector<std::size_t>()> camerasWithoutThumbnail;
};
void setSchedulerHooks(SchedulerHooks hooks);

// The timer's body.
void cardThumbnailTick();
// Live Link applied host changes (the studio loop, after such a pass).
void noteLiveEdit();
// The shell is torn down: stops the batch ("closing") and forgets the remembered view.
void stopCardThumbnailScheduler();

}  // namespace card_thumbnails
