/*
 * Carries host requests through one loop iteration, with LiveLoopState as the thread between the
 * steps. pollLiveLink reads the connection and puts the head request's number in live.seq;
 * applyLiveRequests hands that request to the renderer and answers at once what needs no new
 * picture; answerLiveFrame answers the rest after a frame was drawn. A seq of -1 means nothing is
 * awaited, and the later steps then only flush waiting answers. The status texts rest on a
 * separate process-wide record, which outlives a single session loop.
 */
#include "studio/live/steps.h"

#include <set>
#include <stdexcept>
#include <vector>

#include "app/process/log_stream.h"
#include "live/host_names.h"
#include "live/link/session.h"
#include "renderer/renderer.h"
#include "studio/live/host_render.h"
#include "studio/live/animation_messages.h"
#include "studio/live/apply.h"
#include "ui/render/card_thumbnail_scheduler.h"
#include "studio/session/shell.h"
#include "ui/cameras/saved_cameras.h"

namespace {

using Clock = std::chrono::steady_clock;

// Process-wide: what the host showed of its additions, and a host whose connection closed.
struct HostPresence {
    std::set<std::string> failedAddKeys;
    bool adding = false;
    bool wasLinked = false;
    std::optional<std::string> closedHost;
    Clock::time_point closedAt{};
};

// A function-local static, so the record is built on first use and the later calls share it. It
// has no lock: callers must stay on the UI thread.
HostPresence& presence() {
    static HostPresence p;
    return p;
}

void showActivity(LiveLinkSession& link, StudioShell& shell) {
    HostPresence& p = presence();
    std::optional<HostActivity> report = link.takeActivity();
    if (!report) {
        // Without a new report the activity text stays as it is, unless the host went away in the
        // middle of adding: no closing report with a count of 0 would then remove it.
        if (p.adding && !link.hostLinked()) {
            shell.setStatusActivity("", -1.0f);
            p.adding = false;
            p.failedAddKeys.clear();
        }
        return;
    }
    const std::string host = hostDisplayName(report->hostName, cameras::savedCameras());
    const std::uint32_t n = report->adding;
    shell.setStatusActivity(n > 0 ? "Adding " + std::to_string(n) + " object(s) from " + host : std::string(), -1.0f);
    p.adding = n > 0;
    std::vector<const HostActivityFailure*> fresh;
    // The key joins name and reason, so a repeated report of the same failure stays quiet while a
    // new reason for the same object is shown. The pointers lead into `report`, which must live
    // until the message is built.
    for (const HostActivityFailure& f : report->failures)
        if (p.failedAddKeys.insert(f.name + '\x1f' + f.reason).second) fresh.push_back(&f);
    // A report without failures forgets the old ones, so the same failure is announced again if it
    // comes back later.
    if (report->failures.empty()) p.failedAddKeys.clear();
    const std::string rest = " (the rest of the scene is live; editing the object tries again)";
    if (fresh.size() == 1) {
        shell.setStatusMessage("Live Link: \u201c" + fresh[0]->name + "\u201d could not be added from " + host + ": " +
                               fresh[0]->reason + rest);
    } else if (fresh.size() > 1) {
        shell.setStatusMessage("Live Link: " + std::to_string(fresh.size()) + " objects could not be added from " + host +
                               ", e.g. \u201c" + fresh.back()->name + "\u201d: " + fresh.back()->reason + rest);
    }
    log_stream::Line("LIVE ACTIVITY")
        .field("adding", n)
        .field("failed", report->failures.size())
        .field("new_failures", fresh.size())
        .write();
}

void noteHostLeft(LiveLinkSession& link, StudioShell& shell, Clock::time_point now) {
    HostPresence& p = presence();
    const bool linked = link.hostLinked();
    // Only the change from linked to not linked starts the wait; later polls without a link leave
    // closedAt alone, or the 3 seconds would never run out.
    if (p.wasLinked && !linked && link.lastHostName()) {
        p.closedHost = *link.lastHostName();
        p.closedAt = now;
    }
    p.wasLinked = linked;
    if (!p.closedHost) return;
    // A finished handshake within the wait cancels the message. With a close at 10.0 s, a link
    // back at 12.5 s stays silent; otherwise the poll at or after 13.0 s shows it once, because
    // closedHost is reset below.
    if (link.connected() && link.handshakeDone()) {
        p.closedHost.reset();
        return;
    }
    if (now - p.closedAt < std::chrono::seconds(3)) return;
    const std::string host = hostDisplayName(*p.closedHost, cameras::savedCameras());
    log_stream::Line("LIVE LINK HOST LEFT").text("host", *p.closedHost).write();
    shell.setStatusMessage("Live Link stopped: " + host +
                           " closed the link (another file opened, Live Link turned off, or " + host +
                           " closed). The scene stays here; press Live Link in " + host + " to connect again.");
    p.closedHost.reset();
}

// The presented picture of an answered request, saved in the capture folder.
void captureLiveFrame(Renderer& renderer, const LiveFrameCapture& capture, std::int32_t seq) {
    // `count` is a reference, so this advances the caller's counter even through a const capture.
    // From 0, request 41 is saved as "1-seq-41.png".
    const std::uint32_t ordinal = ++capture.count;
    renderer.saveImageFile(capture.folder / (std::to_string(ordinal) + "-seq-" + std::to_string(seq) + ".png"), false);
    log_stream::Line("LIVE CAPTURE")
        .field("ordinal", ordinal)
        .field("seq", seq)
        .field("samples", renderer.accumulatedSamples())
        .field("sequence", renderer.frameState().accumulation.frameIndex)
        .write();
}

bool frontTaken(const LiveLinkSession& link) { return !link.requests().empty() && link.requests().front().taken; }

}  // namespace

bool pollLiveLink(LiveLinkSession& link, StudioShell& shell, LiveLoopState& live, Clock::time_point now) {
    link.poll();
    if (std::optional<HostRenderRequest> order = link.takeRenderRequest()) handleHostRenderRequest(*order, shell);
    showActivity(link, shell);
    noteHostLeft(link, shell, now);
    live.seq = live.highQualityRender ? -1 : link.frontRequestId();
    // Without an awaited request the edit mark must not survive, or the next request would inherit
    // it.
    if (live.seq < 0) live.sceneEdited = false;
    return !live.highQualityRender && !link.requests().empty() && link.requests().front().switchProject;
}

void applyLiveRequests(LiveLinkSession& link, Renderer& renderer, StudioShell& shell, LiveLoopState& live) {
    if (live.highQualityRender) {
        link.answerRenderedFrame(-1);
        return;
    }
    // Animation parts: a run of them is answered part by part; the last waits for its frame.
    for (int counter = 0; live.seq >= 0 && counter < 8; ++counter) {
        if (frontTaken(link)) break;
        const std::optional<LiveLinkRequest::FrameStateHead> frameState = link.frontFrameState();
        std::optional<std::string> part = link.takeAnimationText();
        if (!part) break;
        std::string error;
        bool onScreen = true;
        try {
            onScreen = applyAnimationMessage(renderer, *part, frameState);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            link.resolveRejection(live.seq, "Host animation refused: " + error);
            shell.setStatusMessage("Live Link: host animation refused: " + error);
            // The rejection was the answer. Clearing the number also skips the live update below
            // and keeps answerLiveFrame from answering the request a second time.
            live.seq = -1;
            break;
        }
        // A frame state the render collection took changed nothing on screen: it is answered
        // now instead of after a frame, the collection's next request goes out with it, and
        // both are logged once they left.
        if (!onScreen && frameState) {
            const std::optional<timeline::HostFrameRequest> next = queueHostFrameRequest(link);
            link.answerRenderedFrame(live.seq);
            logCollectedFrameState(*part, *frameState);
            if (next) logHostFrameRequest(*next);
            live.seq = link.frontRequestId();
            continue;
        }
        if (!onScreen) askHostFrames(link);
        // The mark is kept once set: a later part that changes nothing on screen must not hide an
        // earlier one that did.
        live.sceneEdited = live.sceneEdited || onScreen;
        if (onScreen && !link.nextIsQueuedAnimation()) break;
        link.answerRenderedFrame(live.seq);
        live.seq = link.frontRequestId();
    }
    // A head already marked as taken is waiting for its frame and must not be applied again.
    if (live.seq >= 0 && !frontTaken(link)) {
        if (applyLiveUpdate(link, renderer, shell, live.seq)) live.sceneEdited = true;
        card_thumbnails::noteLiveEdit();
    }
    link.answerRenderedFrame(-1);
}

void answerLiveFrame(LiveLinkSession& link, Renderer& renderer, LiveLoopState& live,
                     const std::optional<LiveFrameCapture>& capture) {
    if (live.seq < 0) {
        link.answerRenderedFrame(-1);
        return;
    }
    const std::int32_t seq = live.seq;
    // The state is cleared before the capture and the connection check, so the early return below
    // also leaves no awaited request behind. The local copy serves the rest.
    live.seq = -1;
    live.sceneEdited = false;
    if (capture && !capture->folder.empty() && capture->count < kMaxLiveCaptures) captureLiveFrame(renderer, *capture, seq);
    log_stream::Line("LIVE FRAME rendered").field("seq", seq).field("samples", renderer.accumulatedSamples()).write();
    // A connection that broke since the request was taken took its queue along: nothing is
    // left to answer, and the studio goes on.
    if (link.requests().empty()) {
        log_stream::Line("LIVE FRAME not answered").field("seq", seq).field("reason", "connection-reset").write();
        return;
    }
    link.answerRenderedFrame(seq);
    ++live.framesAnswered;
}
