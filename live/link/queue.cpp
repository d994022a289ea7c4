// The Live Link request queue: merging consecutive requests of one kind, and what the
// studio takes from the front request.
#include "live/link/session.h"

#include <algorithm>
#include <stdexcept>

namespace {

// True when lights are the one part with content. A merge carries over just the lights, so a part
// of the delta not tested here would be lost in it.
bool isLightsOnly(const LiveDelta& d) {
    return !d.lights.empty() && d.materials.empty() && d.assignments.empty() && d.visibility.empty() &&
           d.environment.empty() && !d.environmentMap && d.cameras.empty() && d.addBundles.empty() && !d.lightLinks &&
           d.clippers.empty();
}

// A queued light edit may be replaced only by one that carries every part it carries.
bool replaces(const LiveLightEdit& next, const LiveLightEdit& queued) {
    // For example, a queued edit with color and intensity is not replaced by one with intensity
    // alone, since the color would be lost.
    if (queued.record && !next.record) return false;
    if (queued.enabled && !next.enabled) return false;
    if (queued.color && !next.color) return false;
    if (queued.intensityScale && !next.intensityScale) return false;
    if (!queued.profile.empty() && next.profile.empty()) return false;
    return true;
}

// Works on a copy, so a refusal halfway leaves the queued edits as they were. Edits of known
// lights are replaced in place, and those of new lights go to the end.
bool mergeLights(std::vector<LiveLightEdit>& queued, const std::vector<LiveLightEdit>& next) {
    std::vector<LiveLightEdit> merged = queued;
    for (const LiveLightEdit& edit : next) {
        auto same = std::find_if(merged.begin(), merged.end(), [&](const LiveLightEdit& q) { return q.id == edit.id; });
        if (same == merged.end()) {
            merged.push_back(edit);
        } else {
            if (!replaces(edit, *same)) return false;
            *same = edit;
        }
    }
    queued = std::move(merged);
    return true;
}

}  // namespace

// Merges into the newest request when both are frames or both are lights only, and otherwise
// appends. Looking just at back() keeps the order across kinds: a frame sent after a switch does
// not move ahead of it. A taken request is closed to merging, because its content may already have
// been handed out.
std::int32_t LiveLinkSession::queueRequest(std::int32_t seq, std::vector<InstanceTransform> transforms,
                                           std::optional<LiveCameraPose> camera, std::optional<LiveDelta> delta,
                                           std::optional<std::filesystem::path> switchProject) {
    const bool frameCandidate = !delta && !switchProject;
    const bool lightsCandidate = !switchProject && transforms.empty() && !camera && delta && isLightsOnly(*delta);
    LiveLinkRequest* last = requests_.empty() ? nullptr : &requests_.back();
    // mergeLights stands last because it changes the queue when it succeeds. When it refuses,
    // `delta` is intact and becomes a request of its own below.
    if (lightsCandidate && last && last->lightsOnly && last->enveloped && !last->taken && last->delta &&
        mergeLights(last->delta->lights, delta->lights)) {
        // One entry can stand for several seqs; requestsInFlight_ counts the seqs, not the
        // entries.
        last->ids.push_back(seq);
        ++requestsInFlight_;
        ++coalescedUpdates_;
        return seq;
    }
    if (frameCandidate && last && last->frameOnly && last->enveloped && !last->taken) {
        // If seq 5 with instances 1 and 2 is waiting and seq 6 brings 2 and 3, the entry ends up
        // with 1 from 5, 2 and 3 from 6, and ids 5, 6.
        for (const InstanceTransform& t : transforms) {
            auto same = std::find_if(last->transforms.begin(), last->transforms.end(),
                                     [&](const InstanceTransform& q) { return q.instance == t.instance; });
            if (same != last->transforms.end()) *same = t;
            else last->transforms.push_back(t);
        }
        // A frame without a camera keeps the one already queued.
        if (camera) last->camera = std::move(camera);
        last->ids.push_back(seq);
        ++requestsInFlight_;
        ++coalescedUpdates_;
        return seq;
    }
    LiveLinkRequest request;
    request.ids = {seq};
    request.frameOnly = frameCandidate;
    request.lightsOnly = lightsCandidate;
    request.transforms = std::move(transforms);
    request.camera = std::move(camera);
    request.delta = std::move(delta);
    request.switchProject = std::move(switchProject);
    requests_.push_back(std::move(request));
    ++requestsInFlight_;
    return seq;
}

std::int32_t LiveLinkSession::queueAnimation(std::int32_t seq, std::string text, bool timeOnly) {
    LiveLinkRequest* last = requests_.empty() ? nullptr : &requests_.back();
    // The newer text replaces the waiting one, so times in between are skipped while their seqs
    // stay in ids.
    if (timeOnly && last && last->timeOnly && !last->taken) {
        last->animationText = std::move(text);
        last->ids.push_back(seq);
        ++requestsInFlight_;
        ++coalescedUpdates_;
        return seq;
    }
    LiveLinkRequest request;
    request.ids = {seq};
    request.animationText = std::move(text);
    request.timeOnly = timeOnly;
    requests_.push_back(std::move(request));
    ++requestsInFlight_;
    return seq;
}

std::int32_t LiveLinkSession::queueLegacy(std::int32_t seq) {
    LiveLinkRequest request;
    request.ids = {seq};
    // Keeps later frames from merging into this entry and makes takeTransforms return none for it.
    // The offset itself is in legacyOffset_, set by handleLegacy.
    request.enveloped = false;
    requests_.push_back(std::move(request));
    ++requestsInFlight_;
    return seq;
}

// A merged request goes by its newest seq, the same one setAddResult and noteTransformsApplied
// compare with.
std::int32_t LiveLinkSession::frontRequestId() const { return requests_.empty() ? -1 : requests_.front().ids.back(); }

bool LiveLinkSession::nextIsQueuedAnimation() const {
    return requests_.size() > 1 && requests_[1].animationText && !requests_[1].taken;
}

std::optional<std::filesystem::path> LiveLinkSession::takeSwitchPath() {
    if (requests_.empty() || !requests_.front().switchProject) return std::nullopt;
    requests_.front().taken = true;
    // A copy, so a second call gives the path again; transforms, camera and delta are moved out
    // and can be had once.
    return requests_.front().switchProject;
}

std::optional<std::string> LiveLinkSession::takeAnimationText() {
    if (requests_.empty() || !requests_.front().animationText) return std::nullopt;
    requests_.front().taken = true;
    return requests_.front().animationText;
}

std::optional<LiveLinkRequest::FrameStateHead> LiveLinkSession::frontFrameState() const {
    if (requests_.empty()) return std::nullopt;
    return requests_.front().frameState;
}

std::optional<std::vector<InstanceTransform>> LiveLinkSession::takeTransforms() {
    if (requests_.empty()) return std::nullopt;
    LiveLinkRequest& front = requests_.front();
    // Call this before takeCamera and takeDelta: they set `taken`, after which this returns none
    // and the transforms stay behind. A frame with just a camera gives an empty list, not none.
    if (front.switchProject || front.animationText || !front.enveloped || front.taken) return std::nullopt;
    front.taken = true;
    return std::exchange(front.transforms, {});
}

std::optional<LiveCameraPose> LiveLinkSession::takeCamera() {
    if (requests_.empty()) return std::nullopt;
    // Marks the front request even when it has no camera, which also closes it to merging.
    requests_.front().taken = true;
    return std::exchange(requests_.front().camera, std::nullopt);
}

std::optional<LiveDelta> LiveLinkSession::takeDelta() {
    if (requests_.empty()) return std::nullopt;
    requests_.front().taken = true;
    return std::exchange(requests_.front().delta, std::nullopt);
}

void LiveLinkSession::setAddResult(std::int32_t id, std::int32_t first, std::int32_t count,
                                   std::vector<std::pair<std::string, std::uint32_t>> layers) {
    // `id` must be the value frontRequestId gives for the current front, so a result for another
    // request throws instead of landing on the wrong one.
    if (requests_.empty() || requests_.front().ids.back() != id) throw std::logic_error("No matching add request");
    LiveLinkRequest& front = requests_.front();
    front.addedFirst = first;
    front.addedCount = count;
    front.addedLayers = std::move(layers);
}

void LiveLinkSession::noteTransformsApplied(std::int32_t id) {
    // A legacy entry is refused too. While the flag below is set, handleLegacy turns legacy
    // messages away.
    if (requests_.empty() || requests_.front().ids.back() != id || !requests_.front().enveloped)
        throw std::logic_error("No matching transform request");
    absoluteTransformsApplied_ = true;
}
