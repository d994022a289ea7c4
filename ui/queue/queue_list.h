#pragma once
// The render queue list's own behaviour beside its owner-drawn cards: a hint painted while
// the queue is empty, a hover text for the job under the pointer, a click on a card's check
// box that turns the job on or off, and the job buttons following the selection after a key
// or a click. UI thread only.

#include "platform/wl/window.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace render_queue {

inline constexpr std::uintptr_t kQueueListSubclassId = 226;
// A press left of this x (device pixels, whatever the scale) is on a card's check box, which
// the card painter draws from 6 to 22.
inline constexpr int kQueueCheckBoxRight = 26;

inline constexpr const char* kEmptyQueueText =
    "The queue is empty.\n\nAdd the current view (+ Current view) or every saved camera (+ All cameras), then press "
    "Start queue. Start alone renders the current view.";
inline constexpr const char* kQueueListTooltip = "Render queue: hover a job for its details";

// What the list asks of its panel.
struct QueueListPanel {
    // Move up, move down, remove and apply follow the queue, the selection and the open scene.
    std::function<void()> enableJobButtons;
    // Turns the job of `row` on or off and shows the queue again with that row selected.
    std::function<void(std::size_t row)> toggleJob;
};

// Subclasses the job list; the subclass removes itself when the list is destroyed.
void subclassQueueList(wl::WindowHandle list, QueueListPanel panel);

}  // namespace render_queue
