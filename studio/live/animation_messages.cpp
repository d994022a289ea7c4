/*
 * Sorts the host's animation messages between the timeline, a running frame collection and the
 * live view, and sends the frame requests that are due. A frame state sent alone comes with its
 * head and is routed by comparing the ends of its text, without parsing it here; other messages
 * are parsed, and their animation or time part is handled before their frame state. In both paths
 * takeHostFrameReply decides: true means the live view applies the state, false that the
 * collection took it.
 */
#include "studio/live/animation_messages.h"

#include <cstdio>
#include <string_view>
#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "live/link/session.h"
#include "renderer/renderer.h"
#include "studio/live/apply.h"
#include "ui/timeline/host_animation.h"
#include "ui/timeline/host_frames.h"

namespace {

// The first transforms and light values of a checked host animation.
void applyAnimationStart(Renderer& renderer, const std::vector<anim::InstanceTransform>& transforms,
                         const std::vector<LiveLightEdit>& lights) {
    // The timeline and the renderer have separate transform types, so each entry is copied over
    // into one batch.
    if (!transforms.empty()) {
        std::vector<InstanceTransform> batch;
        batch.reserve(transforms.size());
        for (const anim::InstanceTransform& t : transforms) batch.push_back({t.instance, t.worldFromObject});
        renderer.applyInstanceTransforms(batch);
    }
    if (!lights.empty()) renderer.applyLiveLights(lights, false);
}

// Answers 0 for an id that is missing, not a number or negative. The sign is tested as a double,
// before the conversion to an unsigned type could turn -1 into a huge id.
std::uint64_t frameStateId(const nlohmann::json& state) {
    const auto id = state.find("id");
    if (id == state.end() || !id->is_number() || id->get<double>() < 0) return 0;
    return id->get<std::uint64_t>();
}

void logCollected(std::uint64_t id, double frame, std::size_t bytes) {
    char line[160];
    std::snprintf(line, sizeof line, "HOST FRAME COLLECTED id=%llu frame=%.6g bytes=%zu", static_cast<unsigned long long>(id),
                  frame, bytes);
    log_stream::writeLine(line);
}

// Compared character by character, so a space before or inside this opening makes the text count
// as something else.
constexpr std::string_view kFrameStateOpen = R"({"frameState":)";

// The frame state's own text inside {"frameState":…}; none when the text is not that.
std::optional<std::string_view> frameStatePayload(const std::string& text) {
    // The length test comes first, so the subtraction below cannot wrap. For
    // {"frameState":{"id":7}} the opening takes 14 of 23 characters and the last brace one,
    // leaving the 8 of {"id":7}. The view points into `text`, which must outlive it.
    if (text.size() <= kFrameStateOpen.size() || text.compare(0, kFrameStateOpen.size(), kFrameStateOpen) != 0 ||
        text.back() != '}')
        return std::nullopt;
    return std::string_view(text).substr(kFrameStateOpen.size(), text.size() - kFrameStateOpen.size() - 1);
}

}  // namespace

// Text without the expected frame also answers true and so goes to the live view, whose own
// parsing deals with it.
bool routeFrameState(const std::string& text, const LiveLinkRequest::FrameStateHead& head) {
    const std::optional<std::string_view> payload = frameStatePayload(text);
    return !payload || timeline::takeHostFrameReply(head.id, *payload);
}

void logCollectedFrameState(const std::string& text, const LiveLinkRequest::FrameStateHead& head) {
    if (const std::optional<std::string_view> payload = frameStatePayload(text))
        logCollected(head.id, head.frame, payload->size());
}

bool applyAnimationMessage(Renderer& renderer, const std::string& text,
                           const std::optional<LiveLinkRequest::FrameStateHead>& frameState) {
    if (frameState) {
        if (!routeFrameState(text, *frameState)) return false;
        applyAnimationPart(renderer, text);
        return true;
    }
    const nlohmann::json message = nlohmann::json::parse(text);
    const bool onScreen = message.contains("animation") || message.contains("time");
    if (onScreen) {
        timeline::HostTimeRequest time;
        const timeline::ReceivedHostAnimation received = timeline::receiveLiveAnimationPart(text, time);
        // Only a complete animation is validated, so earlier parts move nothing. Validation and
        // the start values come before the panel is told: if they throw, the panel never receives
        // the animation.
        if (received.complete)
            timeline::validateInstanceTransforms(received.host, [&](const auto& transforms, const auto& lights) {
                applyAnimationStart(renderer, transforms, lights);
            });
        timeline::onHostAnimationReceived(received, time);
    }
    const auto state = message.find("frameState");
    if (state == message.end()) return true;
    const std::uint64_t id = frameStateId(*state);
    // Written without line breaks or indentation; invalid UTF-8 is replaced instead of raising an
    // exception.
    const std::string payload = state->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (timeline::takeHostFrameReply(id, payload)) {
        applyAnimationPart(renderer, text);
        return true;
    }
    logCollected(id, state->contains("frame") && state->at("frame").is_number() ? state->at("frame").get<double>() : 0.0,
                 payload.size());
    // The collection took the frame state, so only an animation or time in the same message can
    // have changed the screen.
    return onScreen;
}

std::optional<timeline::HostFrameRequest> queueHostFrameRequest(LiveLinkSession& link) {
    const std::optional<timeline::HostFrameRequest> request = timeline::nextHostFrameRequest(link.hostLinked());
    // A request that the link does not accept is answered as none, so no log line claims that it
    // went out.
    if (!request || !link.sendFrameRequest(request->frame, request->id, request->full)) return std::nullopt;
    return request;
}

void logHostFrameRequest(const timeline::HostFrameRequest& request) {
    char line[160];
    std::snprintf(line, sizeof line, "HOST FRAME REQUEST id=%llu frame=%.6g full=%d",
                  static_cast<unsigned long long>(request.id), request.frame, request.full ? 1 : 0);
    log_stream::writeLine(line);
}

// For callers without a send of their own to wait for: the request is logged as soon as it is
// queued.
void askHostFrames(LiveLinkSession& link) {
    if (const std::optional<timeline::HostFrameRequest> request = queueHostFrameRequest(link))
        logHostFrameRequest(*request);
}
