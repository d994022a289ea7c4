#pragma once
// The Live pending screen the empty studio paints while a Live Link host prepares a scene:
// the mark and name, a headline with the host and document, the host's stage, a progress
// bar with percent and elapsed time or a failure explanation, and one button (Cancel, or
// Close after a failure).

#include "platform/wl/dc.h"

#include <optional>
#include <string>

namespace studio {

// The screen's button where it reacts to clicks: action 1 cancels, 2 closes.
struct PendingButton {
    wl::Rect rect;
    int action = 0;
};
// Paints the screen for the current pending record; the button when it reacts to clicks.
// `buttonHot`: the mouse is over it.
std::optional<PendingButton> paintLivePending(wl::Dc& dc, int width, int height, float scale, bool buttonHot);
// The texts of the screen for the current record (tests read them without pixels).
std::string livePendingStatusText();
std::string livePendingButtonText();
// "m:ss" under an hour, "h:mm:ss" from one hour on.
std::string elapsedText(double seconds);

}  // namespace studio
