#pragma once
// The queue pump: a hidden message-only window of the render queue. Its timer 1 drives the
// running child job every 100 ms, and two private messages let code that runs inside a
// render's completion leave work to a later turn of the message loop: WM_APP + 0x51 shows
// the pending queue summary, WM_APP + 0x52 starts the queue that waited for the render.
// UI thread only.

#include "platform/wl/message_queue.h"
#include "platform/wl/wl_types.h"

#include <cstdint>

namespace render_queue {

inline constexpr std::uint32_t kShowQueueSummaryMessage = wl::WM_APP + 0x51;
inline constexpr std::uint32_t kStartWaitingQueueMessage = wl::WM_APP + 0x52;

// Creates the pump window when it does not exist yet (a failed creation is tried again on
// the next call); returns it, 0 when it could not be created.
wl::WindowHandle createQueuePumpWindow();
// The pump window, 0 when none exists.
wl::WindowHandle queuePumpWindow();
// Posts one of the private messages to the pump window; false when there is none.
bool postToQueuePump(std::uint32_t message);

// The running child's 100 ms tick: timer 1 of the pump window (a thread timer when the
// window could not be created), calling `tick`.
void startRenderJobPolling(wl::TimerProc tick);
void stopRenderJobPolling();

}  // namespace render_queue
