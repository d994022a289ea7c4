#pragma once
// The record the updater's check and download threads share with the controller, and the
// body of the check thread, which reports only by a posted message.

#include "platform/wl/wl_types.h"
#include "services/update/update_check.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace halcyte_update_ui {

struct Worker {
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<wl::WindowHandle> messageWindow{0};
    std::atomic<std::uint64_t> lastProgressPost{0};  // process clock, milliseconds
};

}  // namespace halcyte_update_ui

namespace halcyte_update {

// Posted to the worker's window when a check ends: lParam is a heap CheckOutcome that the
// window then owns. A detail of any status but error and disabled ends with U+0001 and the
// new lastCheck.
inline constexpr std::uint32_t kCheckDoneMessage = wl::WM_APP + 0x51;

struct CheckJob {
    std::shared_ptr<halcyte_update_ui::Worker> worker;
    InstallInfo info;
    UpdateSettings settings;
    bool interactive = false;
    bool allowBlockingPrompt = false;
    CheckSeams seams;
};

// The body of the check thread.
void runCheckWorker(std::unique_ptr<CheckJob> job);

// How many outcomes the check thread freed because no window took them.
std::uint64_t unpostedCheckOutcomes();

}  // namespace halcyte_update
