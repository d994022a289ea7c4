/*
 * Passes timeline times to a helper process and applies its answers to the renderer. A time handed
 * on replaces the one waiting; each poll first looks for the answer to the request in flight and
 * then sends the waiting time if nothing is in flight. An id of 0 means that no request is out.
 */
#include "studio/session/proxy_playback.h"

#include "app/process/executable_path.h"
#include "renderer/renderer.h"
#include "studio/shell/shell_state.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/timeline_apply.h"

namespace studio {

void ProxyPlayback::handOn(const std::filesystem::path& sceneFolder, double time) {
    if (sceneFolder.empty() || !batch::proxyAnimationEnabled()) return;
    // A helper already attempted for this folder is not started again, even if it no longer runs.
    if (!(helper_.attempted() && helper_.sceneFolder() == sceneFolder)) {
        // The old request will get no answer from the new helper, and a nonzero id would keep
        // sendWaiting from sending.
        inFlight_ = 0;
        batch::startProxyHelper(helper_, sceneFolder, 20000);
    }
    // With 1.0 in flight, handing on 1.1 and then 1.2 leaves only 1.2 to be sent.
    if (helper_.running()) waiting_ = time;
}

std::optional<nlohmann::json> ProxyPlayback::takeAnswer() {
    while (inFlight_ != 0 && helper_.running()) {
        std::string line;
        if (!helper_.readJsonLine(line, 0)) break;
        // With exceptions off, a malformed line parses to a discarded value, which fails
        // is_object() and is skipped.
        const nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
        // Answers to earlier requests are dropped.
        if (answer.is_object() && answer.contains("id") && answer["id"].is_number_unsigned() &&
            answer["id"].get<std::uint64_t>() == inFlight_) {
            inFlight_ = 0;
            return answer;
        }
    }
    // A helper that has stopped cannot answer any more, so the request is given up.
    if (!helper_.running()) inFlight_ = 0;
    return std::nullopt;
}

void ProxyPlayback::sendWaiting() {
    if (inFlight_ != 0 || !waiting_ || !helper_.running()) return;
    inFlightTime_ = *waiting_;
    inFlight_ = helper_.requestFrame(*waiting_);
    waiting_.reset();
}

void handOnAnimationTime(Renderer& renderer) {
    static ProxyPlayback playback(executableFile());
    std::optional<double> time;
    timeline::takeAnimationTime(time);
    const std::filesystem::path& scene = shellState().scenePath;
    if (time && timeline::animationPanelState().timeline.host.proxyFrames && !scene.empty())
        playback.handOn(scene.parent_path(), *time);
    // Polled even when no new time came, so that an answer arriving after the timeline stops is
    // still applied.
    playback.poll([&](const nlohmann::json& answer, double at) { batch::applyProxyAnswer(renderer, answer, at); });
}

}  // namespace studio
