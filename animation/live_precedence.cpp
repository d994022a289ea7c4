/*
 * Decides which values sent by the live host take effect while a timeline may animate the same
 * ones. parseHostLighting records each host channel value in the state and passes on only those
 * the timeline leaves alone, marking the others as held. After the timeline changes,
 * releaseHeldHostLighting and takeHeldHostCamera hand out what was held and is now free. Each
 * release clears its held mark, so a value is handed out once per hold.
 */
#include "animation/live_precedence.h"

#include "platform/os/utf8_text.h"

#include <cmath>
#include <stdexcept>

namespace anim {

LivePrecedenceState resetLivePrecedence() {
    LivePrecedenceState state;
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c) state.hostValues[c] = channelTable()[c].defaultValue;
    return state;
}

bool timelineAnimatesChannel(const AnimationTimeline& timeline, std::size_t channel) {
    if (!timeline.channelKeys(channel).empty()) return true;
    // A key on either the day or the hour is enough, but only while the date-and-time sun is
    // enabled.
    return channel <= kSunElevation && timeline.sun.enabled &&
           (!timeline.channels[kSunDayOfYear].empty() || !timeline.channels[kSunHour].empty());
}

nlohmann::ordered_json parseHostLightingJson(std::string_view text) {
    // The delta comes from the host; a bounded size keeps a runaway sender from
    // holding the studio's UI thread.
    if (text.size() > kHostLightingSizeCap) throw std::runtime_error("Host lighting JSON is too large");
    auto root = nlohmann::ordered_json::parse(utf8_text::repair(text, utf8_text::Repair::eachSequence), nullptr,
                                              /*allow_exceptions=*/false);
    // With exceptions off, a syntax error comes back as a discarded value, so bad syntax and a
    // non-object root end in the same message.
    if (root.is_discarded() || !root.is_object()) throw std::runtime_error("Host lighting JSON is malformed");
    return root;
}

}  // namespace anim

std::string parseHostLighting(const AnimationTimeline& timeline, std::string_view text, LivePrecedenceState& state) {
    const nlohmann::ordered_json delta = anim::parseHostLightingJson(text);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = delta.begin(); it != delta.end(); ++it) {
        const auto channel = anim::findChannelByName(it.key());
        // Unknown names and channels beyond the host's own pass through as they are, without the
        // number check below.
        if (!channel || *channel >= anim::kHostChannelCount) {
            out[it.key()] = it.value();
            continue;
        }
        if (!it.value().is_number())
            throw std::runtime_error("Host lighting member \"" + it.key() + "\" must be a number");
        const double value = it.value().get<double>();
        if (!std::isfinite(value)) throw std::runtime_error("Host lighting value is not finite");
        state.hostValues[*channel] = static_cast<float>(value);
        const bool held = anim::timelineAnimatesChannel(timeline, *channel);
        // The mark is also cleared for a free channel: its value goes out now, and a stale mark
        // would send it again on release.
        state.setHeld(*channel, held);
        if (!held) out[it.key()] = it.value();
    }
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string releaseHeldHostLighting(const AnimationTimeline& timeline, LivePrecedenceState& state) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (std::size_t c = 0; c < anim::kHostChannelCount; ++c) {
        if (!state.isHeld(c) || anim::timelineAnimatesChannel(timeline, c)) continue;
        state.setHeld(c, false);
        out[std::string(anim::channelRow(c).name)] = static_cast<double>(state.hostValues[c]);
    }
    return out.dump();
}

std::optional<CameraView> takeHeldHostCamera(const AnimationTimeline& timeline, LivePrecedenceState& state) {
    // Until all three conditions allow it, the camera stays held for a later call.
    if (!state.cameraHeld || timeline.hasCameraPath() || !state.hostCamera) return std::nullopt;
    state.cameraHeld = false;
    return *state.hostCamera;
}
