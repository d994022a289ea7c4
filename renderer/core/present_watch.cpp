/*
 * Detects presents that are submitted but do not reach the screen. Each call compares the newest
 * present number with the one last shown; a shown number that stands still long enough with
 * presents waiting is a stall. It is then logged and, in the default mode, answered with recovery
 * attempts at growing intervals. The state lives in members between calls, -1 marks a time as
 * unset, and all output goes through the hooks.
 */
#include "renderer/core/present_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "app/process/switches.h"

namespace {

constexpr double kStallMs = 150;
constexpr std::uint32_t kMinimumPending = 2;
constexpr double kBackoffBaseMs = 250, kBackoffCapMs = 4000;

const char* modeName(bool composition) { return composition ? "composition" : "window"; }

// An integer of at most eight characters (longer values read as 0).
long long shortInteger(const std::string& text) {
    // strtoll stops at the first character that is not a digit, so "150ms" reads as 150, and text
    // without a leading number reads as 0.
    if (text.size() > 8) return 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

void PresentWatch::watch(std::uint32_t newest, std::uint32_t shown, bool valid, const PresentWatchInputs& in,
                         const PresentWatchHooks& hooks) {
    // 1. The mode and the idle gap, once.
    if (mode_ < 0) {
        // A negative mode_ means the switches have not been read; they are read once, so later
        // changes have no effect. Mode 0 is off, 1 only logs and 2 also recovers. Text that is not
        // a number therefore turns the watch off.
        const auto watchText = switches::text("HALCYTE_PRESENT_WATCH");
        mode_ = 2;
        if (watchText) {
            mode_ = static_cast<int>(std::clamp<long long>(shortInteger(*watchText), 0, 2));
            if (mode_ != 2) hooks.log(std::string("PRESENT WATCH mode=") + (mode_ == 1 ? "log" : "off"));
        }
        if (const auto gap = switches::text("HALCYTE_PRESENT_WATCH_IDLE_GAP_MS")) {
            const long long value = std::max<long long>(0, shortInteger(*gap));
            idleGapMs_ = static_cast<double>(value);
            hooks.log("PRESENT WATCH idle_gap_ms=" + std::to_string(value));
        }
        unshownSince_ = nextRecovery_ = lastVisible_ = -1;
    }
    // 2 to 5.
    if (mode_ == 0 || !in.hasWindow) return;
    const double now = in.nowMs;
    // A hidden window forgets everything, including a reported stall, so its hidden time never
    // counts as unshown.
    if (!in.visible) {
        tracking_ = stallReported_ = false;
        unshownSince_ = nextRecovery_ = lastVisible_ = -1;
        attempts_ = 0;
        return;
    }
    // 6. A window that comes back after an idle gap starts its unshown time afresh.
    const bool gapped = idleGapMs_ > 0 && lastVisible_ >= 0 && now - lastVisible_ >= idleGapMs_;
    lastVisible_ = now;
    if (!valid) return;
    // 7, 8.
    std::uint32_t pending = newest - shown;
    // The unsigned difference survives wraparound: newest 1 and shown 0xFFFFFFFF give 2. A shown
    // number ahead of the newest gives a huge value instead and counts as nothing pending.
    if (pending > (1u << 30)) pending = 0;
    if (!tracking_ || shown != trackedShown_) {
        // Any change of the shown number counts as progress and starts tracking afresh. The old
        // values are saved first because the recovery line below reports them.
        const bool reported = stallReported_;
        const double since = unshownSince_;
        const std::uint32_t attempts = attempts_;
        tracking_ = true;
        trackedShown_ = shown;
        unshownSince_ = pending > 0 ? now : -1;
        stallReported_ = false;
        attempts_ = 0;
        nextRecovery_ = -1;
        if (reported)
            hooks.log("PRESENT RECOVERED after_ms=" + std::to_string(static_cast<long long>(since >= 0 ? now - since : 0)) +
                      " attempts=" + std::to_string(attempts) + " shown_present=" + std::to_string(shown) +
                      " newest_present=" + std::to_string(newest) + " mode=" + modeName(in.composition));
        return;
    }
    // 9, 10.
    if (pending == 0) {
        unshownSince_ = -1;
        return;
    }
    // The clock starts at the first call that finds something pending, so a stall is reported by a
    // later call at the earliest.
    if (unshownSince_ < 0 || gapped) {
        unshownSince_ = now;
        return;
    }
    const double unshown = now - unshownSince_;
    if (unshown < kStallMs || pending < kMinimumPending) return;
    // 11, 12.
    const bool first = !stallReported_;
    stallReported_ = true;
    std::uint32_t attempt = 0;
    bool recover = false;
    // The first report goes out even when the display is not refreshing, with attempt 0 and no
    // recovery. After that, calls return early until the next attempt is due.
    if (in.displayRefreshing && (nextRecovery_ < 0 || now >= nextRecovery_)) {
        const std::uint32_t previous = attempts_;
        attempt = ++attempts_;
        // The waits are 250, 500, 1000, 2000 and then 4000 ms. Limiting the exponent to 10 keeps
        // the doubling bounded however many attempts there are.
        nextRecovery_ = now + std::min(std::ldexp(kBackoffBaseMs, static_cast<int>(std::min<std::uint32_t>(previous, 10))),
                                       kBackoffCapMs);
        // Log mode counts attempts and spaces them in the same way, but does not call the recovery
        // hook.
        recover = mode_ == 2;
    } else if (!first) {
        return;
    }
    // 13.
    const std::string fields = "shown_present=" + std::to_string(shown) + " newest_present=" + std::to_string(newest) +
                               " pending=" + std::to_string(pending) +
                               " unshown_ms=" + std::to_string(static_cast<long long>(unshown));
    // Both strings are built even when the log line is skipped, because the incident at the end
    // uses them too.
    const std::string tail = std::string(" mode=") + modeName(in.composition) + " fg=" + (in.frameGeneration ? "1" : "0") +
                             " attempt=" + std::to_string(attempt);
    // Attempts 4 to 9 are silent and then every tenth is logged; recovery itself still runs on the
    // silent ones.
    if (attempt < 4 || attempt % 10 == 0)
        hooks.log("PRESENT STALL " + fields + " display_refreshing=" + (in.displayRefreshing ? "1" : "0") + tail +
                  " recover=" + (recover ? "yes" : "no"));
    // 14.
    if (recover) {
        // A failed recovery is logged and does not stop the watch: the next attempt is already
        // scheduled.
        try {
            hooks.recover(static_cast<int>(attempt));
        } catch (const std::exception& error) {
            hooks.log(std::string("PRESENT RECOVER failed: ") + error.what());
        }
    }
    // 15.
    if (in.displayRefreshing && unshown >= 1500) hooks.incident("PRESENT STALL " + fields + tail);
}
