/*
 * Adapts a five-text choice to the shared popup, and polls a probe from a timer that stops itself.
 */
#include "ui/states/post/popup_helpers.h"

#include <vector>

#include "denoise/dlss_rr_viewport.h"
#include "platform/wl/message_queue.h"
#include "ui/owner_buttons.h"
#include "ui/states/post/post_host.h"

namespace post_panel {

int showFiveItemPopup(wl::WindowHandle owner, wl::WindowHandle button, const std::array<std::string, 5>& texts, int current,
                      std::uint32_t flags) {
    return showPopupMenuUnderButton(owner, button, std::vector<std::string>(texts.begin(), texts.end()), current, flags);
}

void pollRayReconstructionProbe(wl::WindowHandle window, std::uint32_t, std::uintptr_t timer, std::uint32_t) {
    const int state = dlssRayReconstructionState();
    // 0 and 1 are the finished states; any other value leaves the timer running, so the next tick
    // asks again.
    if (state != 0 && state != 1) return;
    wl::killTimer(window, timer);
    refreshLabels();
}

}  // namespace post_panel
