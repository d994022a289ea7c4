/*
 * Ties the Direct stream to the studio's session loop. `startDirectSession` decides whether the
 * session is a Direct one and resets the shared state; then the scene is begun in the renderer,
 * and the loop calls the step and the presented-frame function in turn. These calls check
 * `directSessionActive` and build a fresh `DirectContext` from the holder's server, the renderer
 * and the static state. The session ends by a normal end or by the failure handler, and clearing
 * `sessionRunning` makes a second ending do nothing.
 */
#include "studio/direct/session.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "app/process/ui_worker.h"
#include "gpu/device_recovery.h"
#include "gpu/gpu_result.h"
#include "live/link/host_view.h"
#include "live/ingest/direct_mode.h"
#include "live/snapshot_records.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "scene/asset.h"
#include "services/problem_report_step.h"
#include "studio/session/background_release.h"
#include "live/link/session.h"
#include "studio/direct/adopt.h"
#include "studio/direct/complete.h"
#include "studio/direct/face_table.h"
#include "studio/direct/stream.h"
#include "studio/recovery/gpu.h"
#include "studio/session/inputs.h"
#include "renderer/core/render_switches.h"
#include "renderer/renderer.h"
#include "studio/session/state.h"
#include "studio/viewport/switch_fade.h"
#include "studio/shell/studio_shell.h"
#include "ui/render/texture_choices.h"
#include "studio/tools/sample_limit_idle.h"

namespace {

// While a streamed scene grows the view stops at this many samples and starts again after
// each commit that changed it.
constexpr unsigned kStreamSampleCap = 64;

// Kept between calls so that the first frame is logged once; `startDirectSession` clears it for
// the next Direct session.
bool& firstFrameLogged() {
    static bool logged = false;
    return logged;
}

// The settle wait's round: the windows keep answering while the stream settles.
void pumpAndSleep() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    for (;;) {
        wl::Message m;
        // A quit stays queued for the session loop.
        while (wl::peekMessage(m, false) && m.message != wl::WM_QUIT) {
            // The peek in the loop condition leaves the message queued; this one removes it, after
            // the condition has ruled out a quit.
            wl::peekMessage(m, true);
            wl::translateMessage(m);
            wl::dispatchMessage(m);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // The cast drops fractions, so with 0.4 ms left the count is 0 and the round ends instead
        // of waiting for zero time.
        if (left.count() <= 0) return;
        // Input can end the wait early; the loop then dispatches it and waits for what remains of
        // the 10 ms.
        wl::waitForInput(left);
    }
}

void wakeForStream() {
    studio::setSampleCap(kStreamSampleCap);
    studio::leaveSampleLimitIdle();
}

bool atmosphereWanted() {
    const LightingSettings& lighting = session_state::liveLightingSettings();
    return lighting.fogActive() || lighting.aerialPerspectiveActive();
}

// Dereferences the holder's server, so callers must have checked `directSessionActive` first. The
// values are matched to the fields of `DirectContext` by position, so a reordered field there must
// be reordered here. The context holds references and is rebuilt for each call, not stored.
DirectContext contextFor(Renderer& renderer) {
    return DirectContext{*directHolder().server, renderer, directSessionState(), liveDirectMode(), {}, wakeForStream,
                         [](const std::string& text) { studio::setStatusActivity(text); }, pumpAndSleep,
                         [](const std::function<void()>& work) { runWhilePumping(0, work); }, applyDirectViewerSettings,
                         atmosphereWanted};
}

// Both parts are needed: the flag says that the session is Direct, the pointer that there is a
// server to dereference.
bool directSessionActive() { return directHolder().sessionRunning && directHolder().server; }

}  // namespace

void applyDirectViewerSettings() {
    setMaxTextureSize(static_cast<std::uint32_t>(render_settings::viewerMaxTextureSize()));
    setDefaultPresentMode(1);
    render_settings::applyTextureStreamingSetting();
}

DirectHandOver& directHandOver() {
    static DirectHandOver handOver;
    return handOver;
}

DirectState& directSessionState() {
    static DirectState state;
    return state;
}

bool startDirectSession() {
    DirectHolder& holder = directHolder();
    // The exchange comes first in the condition, so the flag is used up even when there is no
    // server, and a later ordinary session is not mistaken for a Direct one.
    const bool direct = std::exchange(holder.openedFromEmptyStudio, false) && holder.server;
    holder.sessionRunning = direct;
    if (!direct) return false;
    // Reached by Direct sessions alone; an ordinary session leaves the previous state as it was.
    directSessionState() = DirectState{};
    firstFrameLogged() = false;
    const scene_ingest::IngestProgress p = holder.server->progress();
    // `sessionRunning` is already set here, which lets `handleDirectSessionFailure` recognise the
    // session and clean up after it.
    if (p.failed) throw DirectSessionFailure("the stream stopped before its picture: " + p.failure);
    return true;
}

void beginDirectSessionScene(Renderer& renderer) {
    if (!directSessionActive()) return;
    beginDirectStream(renderer, *directHolder().server);
    studio::setSampleCap(kStreamSampleCap);
}

std::optional<CameraState> directSessionHostCamera(const StudioProject& project) {
    // `prepareLiveDirectFolder` writes this file when the host sent a usable view. Its absence is
    // normal and silent, while a file that cannot be turned into a camera is logged and ignored.
    std::ifstream file(project.scenePath.parent_path() / "host-view.json", std::ios::binary);
    if (!file) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    try {
        return cameraStateFromHostView(hostViewFromParsedCamera(parseCameraJson(nlohmann::json::parse(text))));
    } catch (const std::exception& e) {
        log_stream::Line("DIRECT HOST VIEW ignored").text("reason", e.what()).write();
        return std::nullopt;
    }
}

void runDirectSessionStep(Renderer& renderer, bool highQualityRender, bool offline) {
    // A high-quality render holds the stream back: no step runs and no materials are applied while
    // it lasts.
    if (!directSessionActive() || highQualityRender) return;
    DirectContext c = contextFor(renderer);
    try {
        runDirectStep(c);
        // Asked after the step, so materials that became due in it are applied in the same
        // iteration.
        if (directMaterialsDue(c))
            applyDirectMaterials(c, offline, [&c](const scene_ingest::IngestTables& tables,
                                                  const scene_ingest::WholeScene& scene, std::vector<std::uint32_t>& table) {
                return buildDirectMaterialsAsset(tables, scene, c.ingest, table);
            });
    } catch (const DirectSessionFailure&) {
        throw;  // the studio mode ends the session (handleDirectSessionFailure)
    } catch (const std::exception& e) {
        // The picture so far stays; the producer learns that the renderer gave up (the
        // server logs the failure).
        c.ingest.fail("renderer", e.what());
    }
}

void directSessionFramePresented(Renderer& renderer) {
    if (!directSessionActive()) return;
    // The exchange sets the flag while testing it, so later frames skip the log and go straight to
    // `directFramePresented`.
    if (!std::exchange(firstFrameLogged(), true)) {
        problem_report::setStep("streaming the scene from the host (Live Link Direct)");
        log_stream::writeLine("DIRECT SESSION first frame (the stream scene, empty until its first commit) unix_ms=" +
                              std::to_string(log_stream::unixMs()));
    }
    DirectContext c = contextFor(renderer);
    directFramePresented(c);
}

int switchDirectSession(Renderer& renderer, LiveLinkSession& link, const StudioProject& project, int seq, bool offline,
                        const std::function<void()>& keepShellFrame) {
    if (!directSessionActive()) return 0;
    DirectContext c = contextFor(renderer);
    DirectSwitch with;
    with.directSession = true;
    with.keepShell = switch_fade::keepShellEnabled();
    with.offline = offline;
    // Captures `link` and `seq` by reference, so this callback is valid only during the call to
    // `adoptDirectRefine`.
    with.answerSwitch = [&] { link.answerSwitchRequest(seq); };
    with.keepShellFrame = keepShellFrame;
    with.dropShellFrame = [] { switch_fade::releaseKeptFrame(); };
    // Captures nothing, because the target is the static hand-over, which outlives this session.
    // `pending` is set after the asset is in place.
    with.handOver = [](std::unique_ptr<Asset> asset) {
        DirectHandOver& handOver = directHandOver();
        handOver.asset = std::move(asset);
        handOver.pending = true;
    };
    return adoptDirectRefine(c, with, project, seq);
}

void endDirectSession() {
    // Does nothing for an ordinary session or when the failure handler has already ended this one.
    if (!std::exchange(directHolder().sessionRunning, false)) return;
    studio::setSampleCap(0);
}

bool handleDirectSessionFailure(const std::string& text, SessionInputs& in, std::optional<StudioProject>& current) {
    DirectHolder& holder = directHolder();
    // An ordinary session returns false before anything is touched, leaving its failure to the
    // caller.
    if (!std::exchange(holder.sessionRunning, false)) return false;
    log_stream::Line("DIRECT FAILED step=session").text("reason", text).raw(" (back to the empty studio)").write();
    // The server stays in the holder. With `sessionRunning` cleared, `openDirectStream` can
    // replace it as soon as its progress reports an end.
    if (holder.server) holder.server->fail("session", text);
    studio::setSampleCap(0);
    in.prefetchedScene.reset();
    // A lost device, or a state captured while the session unwound, leaves no GPU state worth
    // keeping. The captured state itself stays: a later failure may still reopen its project.
    const gpu::DeviceLossRecord loss = gpu::takeDeviceLossRecord();
    if (loss.lost || studioRecovery().captured) {
        // Releases still running in the background are waited for first, so none of them is at
        // work when the shared GPU state goes.
        joinBackgroundReleases();
        gpu::releaseSharedState();
    }
    current.reset();
    return true;
}
