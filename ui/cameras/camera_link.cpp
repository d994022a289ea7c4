/*
 * Turns a saved card or a timeline shot into a JSON message with its own id, queues it, and
 * matches the host's answer back by that id. One shared state object joins the two halves: the
 * send functions add to the queue and to the pending map, and pumpCameraLink empties the queue
 * while the outbox is available and settles pending entries as results come in. An applied result
 * leaves the host camera's source name on the card, or under the flight's name, so that a later
 * send can name the camera to update. Sends are refused until the pump has reported an available
 * outbox.
 */
#include "ui/cameras/camera_link.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>

#include "animation/shot_schedule.h"
#include "app/process/log_stream.h"
#include "live/camera_link_messages.h"
#include "live/host_names.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/scope_guards.h"

namespace cameras {
namespace {

// Bounds the sampling loop of one flight, and with it the message size: at 25 fps the limit covers
// 4000 seconds.
constexpr std::size_t kMaxFlightKeys = 100000;

// What is needed to settle a result later. A card send leaves flight empty, and the pump tells the
// two kinds apart by that. The host name is the one shown at send time, so the answer still names
// that host after the link has moved to another.
struct PendingSend {
    std::string card, flight, host;
};

struct QueuedMessage {
    std::uint64_t id = 0;
    std::string json;
};

struct CameraLinkState {
    bool outboxAvailable = false;
    std::vector<QueuedMessage> queue;
    std::map<std::uint64_t, PendingSend> pending;
    // Source name by flight name, held in memory only: after a restart a flight is sent as new
    // again.
    std::map<std::string, std::string> flightSources;
    std::function<int()> indicatorState;
};

CameraLinkState& link() {
    static CameraLinkState s;
    return s;
}

std::string hostName() { return boundHostDisplayName(); }

void setStatus(const std::string& text) { showBoundStatus(text); }

// Links the sent card to the host camera it became; true when a card changed.
bool linkCard(const std::string& cardName, const std::string& source) {
    std::vector<CameraBookmark>* cards = boundSavedCameras();
    if (!cards || source.empty()) return false;
    beginUnrecordedChange();
    // The guard follows the begin call directly, so the early return below passes through it as
    // well.
    PreChangeSnapshotGuard unrecorded;
    // A card of the same name that is linked to another source is passed over: a result for
    // "Cam01" never relinks a card that belongs to "Cam02".
    const auto found = std::find_if(cards->begin(), cards->end(), [&](const CameraBookmark& c) {
        return c.name == cardName && (c.source.empty() || c.source == source);
    });
    if (found == cards->end()) return false;
    // An index is kept because the erasures below invalidate the iterator.
    const std::size_t keep = static_cast<std::size_t>(found - cards->begin());
    (*cards)[keep].source = source;
    // One host camera keeps one card, so other cards with this source go. Walking from the back
    // leaves the indices still to visit unchanged. An erasure below the kept card shifts that card
    // down, but the loop has already passed it by then.
    for (std::size_t i = cards->size(); i-- > 0;)
        if (i != keep && (*cards)[i].source == source) cards->erase(cards->begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

// Relies on the default floating-point rounding mode, where 2.5 gives 2 and 3.5 gives 4.
double roundHalfEven(double v) { return std::nearbyint(v); }

}  // namespace

std::string currentHostDisplayName() { return hostDisplayName(currentHostId(), savedCameras()); }

void bindCameraLinkIndicator(std::function<int()> indicatorState) { link().indicatorState = std::move(indicatorState); }

bool canSendCameraToHost() {
    const CameraLinkState& s = link();
    // An indicator that was never bound counts as not connected.
    return s.indicatorState && s.indicatorState() == 3 && s.outboxAvailable;
}

std::string sendCameraLabel() { return canSendCameraToHost() ? "Send camera to " + hostName() : std::string(); }

bool sendCameraToHost(std::ptrdiff_t index) {
    const std::vector<CameraBookmark>& cards = savedCameras();
    if (index < 0 || static_cast<std::size_t>(index) >= cards.size()) return false;
    const CameraBookmark card = cards[static_cast<std::size_t>(index)];
    const std::string host = hostName();
    if (!canSendCameraToHost()) {
        setStatus("Send camera: start Live Link from 3ds Max or Blender first.");
        return false;
    }
    const std::uint64_t id = camera_link::takeCameraLinkId();
    // If building the message throws, neither the queue nor the pending map has an entry; only the
    // id is used up.
    try {
        link().queue.push_back({id, camera_link::buildCameraMessage(id, card)});
    } catch (const std::exception& e) {
        setStatus(std::string("Send camera: ") + e.what());
        return false;
    }
    link().pending[id] = {card.name, std::string(), host};
    setStatus("Sending camera " + card.name + " to " + host +
              (card.source.empty() ? std::string(" (new camera)...") : " (updates " + card.source + ")..."));
    log_stream::Line("CAMERA SEND").field("id", id).text("card", card.name).text("source", card.source).write();
    return true;
}

// Samples the shot's camera at each whole timeline frame. The frame numbers count from the start
// of the timeline, not of the shot: a span from 2 s to 4.5 s at 30 fps gives frames 60 to 135,
// which is 76 keys.
bool sendAnimatedCameraToHost(const AnimationTimeline& timeline, std::size_t shotIndex) {
    if (shotIndex >= timeline.shots.size()) return false;
    const std::string host = hostName();
    if (!canSendCameraToHost()) {
        setStatus("Send flight: start Live Link from 3ds Max or Blender first.");
        return false;
    }
    try {
        const CameraShot& shot = timeline.shots[shotIndex];
        const anim::ShotSpan span = anim::shotSchedule(timeline)[shotIndex];
        // A recorded flight needs two samples to count as one; it then runs through the hold,
        // while other shots end with their move.
        const double end = shot.flight.size() >= 2 ? span.holdEnd : span.moveEnd;
        const double fps = timeline.fps;
        const double firstFrame = roundHalfEven(span.start * fps);
        // At least two keys result: a shot of no length at frame 60 still yields frames 60 and 61.
        // The key loop limits the sample time to the shot's end, since rounding can put the last
        // frame past it: an end of 4.52 s at 30 fps rounds to frame 136, which is 4.533 s.
        const double last = std::max(firstFrame + 1.0, roundHalfEven(end * fps));
        std::vector<camera_link::AnimatedKey> keys;
        for (double f = firstFrame; f <= last && keys.size() < kMaxFlightKeys; f += 1.0)
            keys.push_back({f, anim::cameraAt(timeline, std::min(end, f / fps))});
        const std::string name = shot.name.empty() ? std::string("Halcyte Flight") : shot.name;
        // The source is empty until a send under this name has been applied; from then on the
        // message carries the host camera's name.
        const auto known = link().flightSources.find(name);
        const std::string source = known == link().flightSources.end() ? std::string() : known->second;
        const std::uint64_t id = camera_link::takeCameraLinkId();
        link().queue.push_back({id, camera_link::buildAnimatedCameraMessage(id, name, source, fps, keys, 36.0f)});
        link().pending[id] = {std::string(), name, host};
        const long long first = static_cast<long long>(firstFrame), lastFrame = static_cast<long long>(last);
        char text[256];
        std::snprintf(text, sizeof text, "Sending %s to %s as an animated camera (%zu keys, frames %lld-%lld)...",
                      name.c_str(), host.c_str(), keys.size(), first, lastFrame);
        setStatus(text);
        log_stream::Line("CAMERA SEND ANIMATED")
            .field("id", id)
            .text("shot", name)
            .field("keys", keys.size())
            .field("first", first)
            .field("last", lastFrame)
            .write();
        return true;
    } catch (const std::exception& e) {
        setStatus(std::string("Send flight: ") + e.what());
        return false;
    }
}

void pumpCameraLink(bool outboxAvailable, const std::string& hostId, const CameraLinkSender& sender,
                    const std::vector<std::string>& results) {
    CameraLinkState& s = link();
    // Stored before anything else and even when there is nothing to send, because
    // canSendCameraToHost reads this flag between pumps.
    s.outboxAvailable = outboxAvailable;
    noteCurrentHostId(hostId);
    if (outboxAvailable) {
        // The sender must not queue another camera from inside this loop: growing the vector would
        // invalidate the iteration.
        for (const QueuedMessage& m : s.queue)
            if (sender) sender(m.id, m.json);
        s.queue.clear();
    }
    bool linked = false;
    for (const std::string& text : results) {
        // Texts that do not parse and ids that are not pending are skipped, so a repeated result
        // for one id takes effect once.
        const std::optional<camera_link::CameraSendResult> result = camera_link::parseCameraSendResult(text);
        if (!result) continue;
        const auto entry = s.pending.find(result->id);
        if (entry == s.pending.end()) continue;
        // Copied, because the erase on the next line destroys the entry.
        const PendingSend sent = entry->second;
        s.pending.erase(entry);
        log_stream::Line("CAMERA SEND RESULT")
            .field("id", result->id)
            .text("status", result->status)
            .text("source", result->source)
            .text("message", result->message)
            .write();
        // With a status other than "applied" the card stays as it was. The pending entry is gone
        // already, so a new try needs a new send.
        if (result->status != "applied") {
            setStatus(sent.host + " did not take the camera: " + result->message);
            continue;
        }
        // An animated send never has an empty flight name, since unnamed shots get a fallback, so
        // this test is enough to tell the kinds apart.
        if (!sent.flight.empty()) {
            if (!result->source.empty()) s.flightSources[sent.flight] = result->source;
        } else if (linkCard(sent.card, result->source)) {
            linked = true;
        }
        setStatus(sent.host + ": " + result->message);
    }
    // The change is announced once for the whole batch, after the last result has been settled.
    if (linked) {
        const SavedCamerasBinding& b = savedCamerasBinding();
        if (b.camerasChanged) b.camerasChanged();
    }
}

std::size_t queuedCameraSends() { return link().queue.size(); }

}  // namespace cameras
