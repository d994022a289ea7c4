/*
 * Creates one message-only window on demand, keeps its handle in g_pump, and uses it both for the
 * polling timer of a running job and for messages that put queue work off. A posted private
 * message reaches queuePumpProc on a later turn of the message loop, which calls the matching
 * callback of renderJobHost() if one is set. Posting does not create the window: without one it
 * reports false, and the caller has to do the work itself.
 */
#include "ui/queue/queue_pump.h"

#include "platform/wl/message_window.h"
#include "platform/wl/window.h"
#include "ui/queue/render_job_host.h"
#include "ui/queue/render_workspace.h"

namespace render_queue {
namespace {

constexpr const char* kPumpClass = "K4PentraxRenderQueuePump";
constexpr std::uintptr_t kPollTimer = 1;
// Without a pump window the tick runs as a thread timer of this id.
constexpr std::uintptr_t kThreadPollTimer = 0x52C1;
constexpr std::uint32_t kPollMs = 100;

wl::WindowHandle g_pump = 0;

std::intptr_t queuePumpProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == kShowQueueSummaryMessage) {
        const RenderQueueRunState& run = renderRunState();
        // The state is tested again on arrival: if the summary was shown or a queue started since
        // the post, the message does nothing.
        if (run.summaryPending && !run.queueRunning && renderJobHost().showQueueSummary) renderJobHost().showQueueSummary();
        return 0;
    }
    if (message == kStartWaitingQueueMessage) {
        if (renderJobHost().startWaitingQueue) renderJobHost().startWaitingQueue();
        return 0;
    }
    // WM_NCDESTROY is the last message a window gets; clearing the handle here lets the next
    // create call make a new pump.
    if (message == wl::WM_NCDESTROY && window == g_pump) g_pump = 0;
    return wl::defWindowProc(window, message, wParam, lParam);
}

}  // namespace

wl::WindowHandle createQueuePumpWindow() {
    if (g_pump && wl::isWindow(g_pump)) return g_pump;
    if (!wl::isClassRegistered(kPumpClass)) {
        wl::WindowClass pump;
        pump.name = kPumpClass;
        pump.procedure = queuePumpProc;
        wl::registerClass(pump);
    }
    g_pump = wl::createWindowEx(0, kPumpClass, "", 0, 0, 0, 0, 0, wl::HWND_MESSAGE, 0);
    return g_pump;
}

wl::WindowHandle queuePumpWindow() { return g_pump && wl::isWindow(g_pump) ? g_pump : 0; }

bool postToQueuePump(std::uint32_t message) {
    const wl::WindowHandle pump = queuePumpWindow();
    return pump && wl::postMessage(pump, message, 0, 0);
}

void startRenderJobPolling(wl::TimerProc tick) {
    if (const wl::WindowHandle pump = createQueuePumpWindow()) {
        wl::setTimer(pump, kPollTimer, kPollMs, tick);
    } else {
        wl::setTimer(0, kThreadPollTimer, kPollMs, tick);
    }
}

void stopRenderJobPolling() {
    // Looks the pump up without creating it, so stopping never makes a window.
    if (const wl::WindowHandle pump = queuePumpWindow()) wl::killTimer(pump, kPollTimer);
    wl::killTimer(0, kThreadPollTimer);
}

}  // namespace render_queue
