/*
 * Keeps one request for a card's thumbnail and fills it from the live viewport. Arming copies the
 * card's view into the request; CameraState::needsCardThumbnail then compares card, request and
 * live view on each frame and records its answer in captureNow. storeCameraThumbnail uses up that
 * answer when the picture arrives, and writes the picture to the card or leaves the request open.
 * Because there is a single request, arming another card replaces the one that was waiting.
 */
#include "ui/cameras/card_thumbnails.h"

#include "app/process/log_stream.h"
#include "app/records/camera_thumbnail.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/saved_cameras.h"

#include <utility>

namespace cameras {
namespace {

// A viewport frame with this many samples is good enough for a card.
constexpr std::uint32_t kThumbnailSamples = 8;

CardThumbnailRequest g_request;
CardThumbnailHooks g_hooks;

const char* reasonWord(const CardThumbnailRequest& request) { return request.edited ? "edited" : "shown"; }

bool answers(const std::function<bool()>& hook) { return hook && hook(); }

// The lister and the render queue summary follow the cards.
void camerasChanged() {
    if (const SavedCamerasBinding& binding = savedCamerasBinding(); binding.camerasChanged) binding.camerasChanged();
}

}  // namespace

const CardThumbnailRequest& cardThumbnailRequest() { return g_request; }

void setCardThumbnailHooks(CardThumbnailHooks hooks) { g_hooks = std::move(hooks); }

void armCardThumbnail(std::uint64_t index, bool edited) {
    const CameraBookmark* card = savedCamera(index);
    if (!card) return;
    const bool sameCard = g_request.index == index;
    // Must run before the index is overwritten. If edited card 3 is waiting and card 5 is armed,
    // card 3 loses its outdated picture here; a card that was merely shown keeps its own.
    if (g_request.pending && g_request.edited && !sameCard) markCardThumbnailStale("replaced");
    const bool stillEdited = g_request.pending && g_request.edited && sameCard;
    g_request.index = index;
    g_request.view = card->camera;
    g_request.fieldOfView = card->fieldOfView;
    // Showing an edited card again does not make its old picture right, so the flag survives until
    // the request ends.
    g_request.edited = stillEdited || edited;
    g_request.pending = true;
}

void refreshActiveCardThumbnail() {
    if (const std::optional<std::size_t> active = activeCard()) armCardThumbnail(*active, false);
}

void markCardThumbnailStale(const char* reason) {
    if (!g_request.pending) return;
    // Closed before the card is touched, so a request that was not for an edit ends here with its
    // picture kept.
    g_request.pending = false;
    if (!g_request.edited) return;
    CameraBookmark* card = savedCamera(g_request.index);
    if (!card) return;
    card->thumbnailPng.clear();
    log_stream::Line("CAMERA THUMBNAIL stale")
        .field("index", static_cast<unsigned long long>(g_request.index))
        .text("name", card->name)
        .field("reason", reason)
        .write();
    camerasChanged();
}

void dropCardThumbnail() {
    g_request.pending = false;
    g_request.captureNow = false;
}

// Only cards between the two places shift, by one towards the gap. Moving 1 to 4 takes pending 3
// to 2; moving 4 to 1 takes pending 2 to 3; cards outside that range keep their index.
std::uint64_t movedCardIndex(std::uint64_t pending, std::uint64_t from, std::uint64_t to) {
    if (pending == from) return to;
    if (from < to && from < pending && pending <= to) return pending - 1;
    if (to < from && to <= pending && pending < from) return pending + 1;
    return pending;
}

void followMovedCameraCard(std::uint64_t from, std::uint64_t to) {
    if (g_request.pending) g_request.index = movedCardIndex(g_request.index, from, to);
}

void storeCameraThumbnail(std::vector<std::uint8_t> png) {
    // Offered before captureNow is looked at, since a frame may have been asked for by the queue
    // alone. It must also come before the bytes are moved into the card.
    if (g_hooks.offerToQueue) g_hooks.offerToQueue(png);
    // Taking the flag and clearing it together lets one decision store at most one picture.
    if (!std::exchange(g_request.captureNow, false)) return;
    if (g_request.pending && !png.empty()) {
        // The view moved on between the decision and the picture: wait for it to come back.
        const SavedCamerasBinding& live = savedCamerasBinding();
        if (!live.view || !live.view->samePose(g_request.view) || !live.fieldOfView ||
            *live.fieldOfView != g_request.fieldOfView)
            return;
    }
    CameraBookmark* card = g_request.pending ? savedCamera(g_request.index) : nullptr;
    // Closing the request leaves its index, edited flag and samples in place, and the log lines
    // below still read them.
    g_request.pending = false;
    if (!card) return;
    if (png.empty()) {
        // Taking the picture failed: the card is left without a thumbnail rather than a stale one.
        if (card->thumbnailPng.empty()) return;
        card->thumbnailPng.clear();
        log_stream::Line("CAMERA THUMBNAIL failed")
            .field("index", static_cast<unsigned long long>(g_request.index))
            .text("name", card->name)
            .field("reason", reasonWord(g_request))
            .write();
        camerasChanged();
        return;
    }
    if (!isCameraThumbnailPng(png)) return;
    card->thumbnailPng = std::move(png);
    log_stream::Line("CAMERA THUMBNAIL")
        .field("index", static_cast<unsigned long long>(g_request.index))
        .text("name", card->name)
        .field("reason", reasonWord(g_request))
        .field("samples", static_cast<unsigned long long>(g_request.samples))
        .write();
    camerasChanged();
}

void resetCardThumbnails() {
    g_request = CardThumbnailRequest{};
    g_hooks = CardThumbnailHooks{};
}

}  // namespace cameras

// The per-frame decision, on the live camera. Here rather than with the record because it
// reads the request and the saved cameras of the cameras panel.
bool CameraState::needsCardThumbnail(float fieldOfView, std::uint32_t samples) const {
    using namespace cameras;
    bool capture = false;
    if (g_request.pending) {
        const CameraBookmark* card = savedCamera(g_request.index);
        const bool unchanged =
            card && card->camera.samePose(g_request.view) && card->fieldOfView == g_request.fieldOfView;
        const bool lookShown = unchanged && cardLookShown(static_cast<std::size_t>(g_request.index));
        if (lookShown) {
            const bool viewMatches = samePose(g_request.view) && fieldOfView == g_request.fieldOfView;
            // Eight samples are enough. With a sample limit of 4 that count would not be reached,
            // so being idle at the limit is accepted too.
            capture = viewMatches && !answers(g_hooks.stateSwitchActive) &&
                      (samples >= kThumbnailSamples || answers(g_hooks.idleAtSampleLimit));
            if (capture) g_request.samples = samples;
        } else {
            markCardThumbnailStale(unchanged ? "look-not-shown" : "card-changed");
        }
    }
    // Written on every call, so an earlier yes cannot be applied to a later frame. It stays false
    // when only the queue wants the picture.
    g_request.captureNow = capture;
    return capture || (g_hooks.queueWaitsForView && g_hooks.queueWaitsForView(*this, fieldOfView));
}
