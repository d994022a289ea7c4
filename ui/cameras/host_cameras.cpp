/*
 * Takes the camera list sent by a host application, turns it into bookmarks and merges them into
 * the saved cards. mergeHostCameraList only reads and checks the text; applyHostCameras changes
 * the cards and may then move the live view along. The order in the latter matters: the card being
 * looked through is copied before the merge, and found again afterwards by its source to see
 * whether the host changed it.
 */
#include "ui/cameras/host_cameras.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "storage/camera_merge.h"
#include "storage/project_json.h"
#include "ui/camera_depth_of_field.h"
#include "ui/scope_guards.h"

namespace cameras {
namespace {

// Set by the first applyHostCameras and not reset here, so it tells whether a host has delivered a
// list during this run.
bool& hostCamerasReceived() {
    static bool received = false;
    return received;
}

// The live view follows a host card it looks through unless HALCYTE_LIVE_CARD_FOLLOWS_HOST
// turns it off (the same rule as the camera sync switch).
bool cardFollowsHost() {
    // Read once, on first use; a later change of the switch has no effect in the same run.
    static const bool on = hostCameraSyncFromValue(switches::text("HALCYTE_LIVE_CARD_FOLLOWS_HOST"));
    return on;
}

// Exact comparisons: a NaN counts as a difference.
bool same(float a, float b) { return a == b; }

bool samePose(const CameraState& a, const CameraState& b) {
    return same(a.azimuth, b.azimuth) && same(a.elevation, b.elevation) && same(a.distance, b.distance) &&
           same(a.focus.x, b.focus.x) && same(a.focus.y, b.focus.y) && same(a.focus.z, b.focus.z) &&
           same(a.roll, b.roll);
}

// Compares the struct as a run of floats starting at lensShiftX. This needs lensShiftX to stay the
// first member and each member to be a float; a member of another type would be compared wrongly.
bool sameLens(const CameraLens& a, const CameraLens& b) {
    const float* x = &a.lensShiftX;
    const float* y = &b.lensShiftX;
    for (std::size_t i = 0; i < sizeof(CameraLens) / sizeof(float); ++i)
        if (!same(x[i], y[i])) return false;
    return true;
}

bool sameDepthOfField(const CameraDepthOfField& a, const CameraDepthOfField& b) {
    return same(a.dofEnabled, b.dofEnabled) && same(a.dofFStop, b.dofFStop) &&
           same(a.dofFocusDistance, b.dofFocusDistance) && same(a.dofBlades, b.dofBlades) &&
           same(a.dofRotation, b.dofRotation);
}

// The card still shows what the user looked through: nothing to follow.
bool unchanged(const CameraBookmark& card, const CameraBookmark& before) {
    return samePose(card.camera, before.camera) && same(card.fieldOfView, before.fieldOfView) &&
           card.hasLens == before.hasLens && sameLens(card.lens, before.lens) &&
           card.hasDepthOfField == before.hasDepthOfField && sameDepthOfField(card.depthOfField, before.depthOfField);
}

void logHostCamera(const CameraBookmark& c) {
    log_stream::Line("LIVE CAMERA")
        .text("source", c.source)
        .field("fov", c.fieldOfView)
        .field("lens", c.hasLens)
        .field("shift", log_stream::formatDefault(c.lens.lensShiftX) + "," + log_stream::formatDefault(c.lens.lensShiftY))
        .field("clip", log_stream::formatDefault(c.lens.clipNear) + "," + log_stream::formatDefault(c.lens.clipFar))
        .field("dof", c.hasDepthOfField)
        .field("on", c.depthOfField.dofEnabled)
        .field("fstop", c.depthOfField.dofFStop)
        .field("focus", c.depthOfField.dofFocusDistance)
        .field("film", c.filmWidth)
        .field("hidden", c.hidden)
        .write();
}

// The card the user looks through, when it is a host card showing exactly the live view.
std::optional<CameraBookmark> followCandidate(const HostCameraTargets& t) {
    if (!cardFollowsHost() || !t.view || !t.lighting || !t.activeCard || *t.activeCard >= t.cards->size())
        return std::nullopt;
    const CameraBookmark& card = (*t.cards)[*t.activeCard];
    // Exact equality is the test for looking through the card. Once the user has orbited or zoomed
    // even slightly away, a host update no longer moves the view.
    if (!card.isHostCamera() || !samePose(card.camera, *t.view) ||
        !same(card.fieldOfView, (*t.lighting)[lighting::word::fieldOfView]))
        return std::nullopt;
    // Returned as a copy, because the merge that follows may change or move the card itself.
    return card;
}

bool follow(const CameraBookmark& before, const HostCameraTargets& t) {
    const CameraBookmark* card = nullptr;
    // Searched by source rather than by the old index, which may name another card after the
    // merge.
    for (const CameraBookmark& c : *t.cards)
        if (c.source == before.source) {
            card = &c;
            break;
        }
    // The view stays put when the card is gone, hidden, or the same as before the merge.
    if (!card || unchanged(*card, before) || card->hidden) return false;
    *t.view = card->camera;
    t.view->explicitView = false;
    LightingSettings& settings = *t.lighting;
    settings[lighting::word::fieldOfView] = card->fieldOfView;
    // Lens and depth of field are copied only if the card carries them; otherwise the current
    // settings remain in force.
    if (card->hasLens) applyCameraLens(card->lens, settings);
    if (card->hasDepthOfField) copyDepthOfFieldTo(card->depthOfField, settings);
    log_stream::Line("LIVE CAMERA follow").text("card", card->name).field("dof", card->depthOfField.dofEnabled).write();
    return true;
}

}  // namespace

// Throws on a list that cannot be accepted, before any card has been touched. With sync on, one
// camera that fails to read is logged and skipped; with sync off, the whole text goes through the
// reader of stored bookmarks.
std::vector<CameraBookmark> mergeHostCameraList(std::string_view text) {
    std::vector<CameraBookmark> result;
    if (isHostCameraSyncEnabled()) {
        const nlohmann::json list = nlohmann::json::parse(text);
        if (!list.is_array()) throw std::runtime_error("Host cameras must be a JSON array");
        // Counts the elements as sent, including those that would be skipped later.
        if (list.size() > kMaxSavedCameras) throw std::runtime_error("Too many camera bookmarks");
        for (const nlohmann::json& element : list) {
            try {
                result.push_back(storage::readCameraBookmark(element));
            } catch (const std::exception& e) {
                // A camera that is not even an object refuses the whole list here.
                log_stream::Line("LIVE CAMERA skipped")
                    .text("source", element.value("source", std::string()))
                    .text("why", e.what())
                    .write();
            }
        }
    } else {
        result = storage::readCameraBookmarks(text);
    }
    // Checked for both ways of reading, since the source is what identifies a host card from one
    // list to the next.
    for (const CameraBookmark& camera : result)
        if (camera.source.empty()) throw std::runtime_error("Host cameras need a source identity");
    return result;
}

HostCamerasTaken applyHostCameras(std::vector<CameraBookmark> list, const HostCameraTargets& targets) {
    // Set even for an empty list: that the host has answered is what counts.
    hostCamerasReceived() = true;
    beginUnrecordedChange();
    // The guard lives until the function returns, so both the merge and the change of the live
    // view fall within it.
    PreChangeSnapshotGuard unrecorded;
    for (const CameraBookmark& camera : list) logHostCamera(camera);
    if (isHostCameraSyncEnabled()) {
        std::size_t studioCards = 0;
        // Counts only the cards made in the studio; those from the host are left out.
        for (const CameraBookmark& card : *targets.cards) studioCards += card.isHostCamera() ? 0 : 1;
        if (studioCards + list.size() > kMaxSavedCameras) {
            // The test for zero keeps the unsigned subtraction from wrapping. If the cap were 100,
            // 90 studio cards and 15 host cameras would keep the first 10 of the list.
            const std::size_t kept = studioCards >= kMaxSavedCameras ? 0 : kMaxSavedCameras - studioCards;
            log_stream::Line("LIVE CAMERA list cut").field("host", list.size()).field("kept", kept).write();
            list.resize(kept);
        }
    }
    // Has to come before the merge: afterwards the card may already hold the host's new pose and
    // would no longer match the live view.
    const std::optional<CameraBookmark> candidate = followCandidate(targets);
    storage::mergeCameraBookmarks(*targets.cards, list, -1);
    HostCamerasTaken taken;
    taken.hostCameras = list.size();
    if (candidate) taken.viewFollowed = follow(*candidate, targets);
    return taken;
}

// Both are needed: the switch alone does not show that a host is there, and a list may also arrive
// with sync turned off.
bool hostCameraSyncActive() { return hostCamerasReceived() && isHostCameraSyncEnabled(); }

}  // namespace cameras
