#pragma once
// Card thumbnails from the live viewport: when a card has just been shown or edited, the
// studio waits until the viewport displays exactly that card's view, with its look and
// enough samples, and takes that frame as the card's thumbnail. One request per process,
// UI thread only. The per-frame decision is CameraState::needsCardThumbnail.

#include "app/records/camera_records.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace cameras {

// The open request: the card and the view and field of view it had when the request was armed.
struct CardThumbnailRequest {
    bool pending = false;
    std::uint64_t index = 0;
    CameraState view;
    float fieldOfView = 0.0f;
    bool edited = false;      // the card was edited, so its old thumbnail is wrong
    bool captureNow = false;  // the last decision's answer, taken by storeCameraThumbnail
    std::uint32_t samples = 0;  // the samples of the frame the decision took
};
const CardThumbnailRequest& cardThumbnailRequest();

// What the decision asks of the session; the session fills it, tests fake it. An unset
// member answers no.
struct CardThumbnailHooks {
    std::function<bool()> idleAtSampleLimit;  // idle at the sample limit, camera and settings unchanged
    std::function<bool()> stateSwitchActive;  // a scene-state switch is measured or still blending
    // The render queue waits for a frame of exactly this view (live camera, field of view),
    // and is offered every thumbnail first.
    std::function<bool(const CameraState&, float)> queueWaitsForView;
    std::function<void(const std::vector<std::uint8_t>&)> offerToQueue;
};
void setCardThumbnailHooks(CardThumbnailHooks hooks);

// Opens or renews the request for the saved camera at `index` (nothing for no such camera).
// `edited` stays set while the same card is armed again. Called when a card is activated,
// added or updated from the view, and with `edited` when its look changed.
void armCardThumbnail(std::uint64_t index, bool edited);

// What the active card shows changed under it (a material edit or assignment): its request
// opens again, so its thumbnail is taken again from the view once that rests.
void refreshActiveCardThumbnail();

// Closes the request; an edited one empties its card's thumbnail and logs
// "CAMERA THUMBNAIL stale index= name= reason=".
void markCardThumbnailStale(const char* reason);
// Closes the request and changes nothing else (its card was deleted).
void dropCardThumbnail();
// A card moved from `from` to `to`: the index the card at `pending` has afterwards.
std::uint64_t movedCardIndex(std::uint64_t pending, std::uint64_t from, std::uint64_t to);
// The pending request stays on its camera when a card moved.
void followMovedCameraCard(std::uint64_t from, std::uint64_t to);

// The thumbnail PNG of the frame the decision asked for; empty when taking it failed, which
// leaves the card without a thumbnail. Valid bytes replace the card's thumbnail and log
// "CAMERA THUMBNAIL index= name= reason= samples="; the cards follow (the binding's
// camerasChanged). Ends the request unless the live view
// has left the card's view since the decision.
void storeCameraThumbnail(std::vector<std::uint8_t> png);

// Forgets the request and the hooks (tests).
void resetCardThumbnails();

}  // namespace cameras
