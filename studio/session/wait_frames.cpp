/*
 * Keeps the viewport moving during a wait by installing a hook that draws a frame per wait round.
 * LoopDispatchScope and the hook share one static record: the scope counts open dispatches and
 * clears the failure mark, and the hook reads both before it draws.
 */
#include "studio/session/wait_frames.h"

#include <exception>

#include "app/process/log_stream.h"
#include "platform/wl/window.h"
#include "renderer/renderer.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/tools/viewport_frame.h"
#include "ui/problem_report/pumped_wait.h"

namespace studio {
namespace {

struct WaitFrameState {
    // A count and not a flag, so that closing a nested scope does not end the outer one.
    int loopDispatches = 0;  // the loop's dispatching scopes open now
    bool failed = false;     // a frame failed since the loop last dispatched
    bool drawing = false;
};

WaitFrameState& state() {
    static WaitFrameState s;
    return s;
}

// One frame as the loop draws a plain interactive one: the orbit's step, the trace, the present.
void drawFrame(Renderer& renderer, StudioShell& shell, std::chrono::steady_clock::time_point now) {
    session_state::advanceDemoOrbit(now);
    renderer.setAutoExposure(shell.autoExposureOn());
    LightingSettings traced;
    prepareViewportFrame(renderer, session_state::liveLightingSettings(), traced);
    renderer.draw(session_state::liveCamera(), Vec3f{0, 0, 0}, traced);
    finishViewportFrame(renderer, traced);
}

void failed(const char* error) {
    state().failed = true;
    log_stream::Line("VIEWPORT wait frame failed").text("error", error).write();
}

}  // namespace

LoopDispatchScope::LoopDispatchScope() {
    ++state().loopDispatches;
    state().failed = false;
}

LoopDispatchScope::~LoopDispatchScope() { --state().loopDispatches; }

WaitFrames::WaitFrames(const std::unique_ptr<Renderer>& renderer, StudioShell& shell, wl::WindowHandle root,
                       Clock clock, std::function<bool()> drawable) {
    // The renderer's unique_ptr is captured by reference, so the hook sees a renderer that was
    // replaced or reset; the pointer and the shell must outlive this object.
    ui_problem_report::setWaitRoundHook([&renderer, &shell, root, clock, drawable = std::move(drawable)] {
        WaitFrameState& s = state();
        // The drawing flag stops a second frame from starting inside the first, should drawing
        // itself lead to another wait round.
        if (s.loopDispatches == 0 || s.failed || s.drawing || !renderer) return;
        // A root of 0 skips the window test altogether.
        if (root && (!wl::isWindow(root) || !wl::isWindowEnabled(root))) return;
        if (!drawable()) return;
        s.drawing = true;
        try {
            drawFrame(*renderer, shell, clock());
        } catch (const std::exception& e) {
            failed(e.what());
        } catch (...) {
            failed("unknown");
        }
        // Reached after a failure too, since both handlers fall through to here; otherwise one bad
        // frame would block later ones for good.
        s.drawing = false;
    });
}

// Takes the hook out so that no later wait round uses the captured references.
WaitFrames::~WaitFrames() { ui_problem_report::setWaitRoundHook({}); }

}  // namespace studio
