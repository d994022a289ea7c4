/*
 * Connects the Direct stream to the studio's session loop. Each call first checks that a Direct
 * session is running, then builds a short-lived context around the process's one server and the
 * one static state, so progress lives in that state and not in the context. Failures are split by
 * kind: one before the first picture is passed on to end the session, while others are logged and
 * reported to the producer as the picture stays.
 */
#include "studio/direct_session.h"

#include <chrono>

#include "app/process/log_stream.h"
#include "app/process/ui_worker.h"
#include "live/live_direct_mode.h"
#include "studio/direct_complete.h"
#include "studio/direct_face_table.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "studio/direct_stream.h"
#include "studio/shell/studio_shell.h"

namespace {

// The settle wait's round: the windows keep answering while the stream settles.
void pumpAndSleep() {
    // A fixed deadline keeps a round near 10 ms however many messages arrive. The remaining time
    // is cut to whole milliseconds, so with 0.6 ms left the round ends.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    for (;;) {
        wl::Message m;
        // A quit stays queued for the session loop.
        while (wl::peekMessage(m, false) && m.message != wl::WM_QUIT) {
            // The first peek only looks; this one removes the message, once it is known not to be
            // a quit.
            wl::peekMessage(m, true);
            wl::translateMessage(m);
            wl::dispatchMessage(m);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        wl::waitForInput(left);
    }
}

// Dereferences the server, so directSessionActive() must have been checked before. The values are
// given by position and must follow the order of DirectContext's fields; the two empty ones are
// the clock, which then falls back to the real one, and `changedScene`.
DirectContext contextFor(Renderer& renderer) {
    return DirectContext{*directHolder().server, renderer, directSessionState(), liveDirectMode(), {}, {},
                         [](const std::string& text) { studio::setStatusActivity(text); }, pumpAndSleep,
                         [](const std::function<void()>& work) { runWhilePumping(0, work); }};
}

bool directSessionActive() { return directHolder().sessionRunning && directHolder().server; }

}  // namespace

// One object for the whole process, so the reference held by each context stays valid from step to
// step.
DirectState& directSessionState() {
    static DirectState state;
    return state;
}

void runDirectSessionStep(Renderer& renderer, bool highQualityRender, bool offline) {
    if (!directSessionActive() || highQualityRender) return;
    DirectContext c = contextFor(renderer);
    try {
        runDirectStep(c);
        // Asked after the step, so geometry completed in this iteration can get its materials at
        // once.
        if (directMaterialsDue(c))
            applyDirectMaterials(c, offline, [&c](const scene_ingest::IngestTables& tables,
                                                  const scene_ingest::WholeScene& scene, std::vector<std::uint32_t>& table) {
                return buildDirectMaterialsAsset(tables, scene, c.ingest, table);
            });
    } catch (const DirectSessionFailure& e) {
        log_stream::Line("DIRECT FAILED step=session").text("reason", e.what()).raw(" (back to the empty studio)").write();
        // This handler must stand before the one for std::exception, from which
        // DirectSessionFailure derives; the other order would swallow the failure and keep the
        // session going.
        c.ingest.fail("session", e.what());
        throw;
    } catch (const std::exception& e) {
        // The picture so far stays; the producer learns that the renderer gave up.
        log_stream::Line("DIRECT FAILED step=renderer").text("reason", e.what()).write();
        c.ingest.fail("renderer", e.what());
    }
}

void directSessionFramePresented(Renderer& renderer) {
    if (!directSessionActive()) return;
    DirectContext c = contextFor(renderer);
    directFramePresented(c);
}
