/*
 * Makes the camera lister for the bound scene and connects it to the studio through callbacks.
 * buildCameraList recreates the lister, installs the callbacks, asks cardOfLiveView which card
 * fits the current view, selects it and builds the rows last.
 */
#include "ui/cameras/camera_cards_list.h"

#include <cstdio>

#include "ui/cameras/camera_link.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/card_thumbnails.h"
#include "ui/cameras/saved_cameras.h"

namespace cameras {

// Lens and depth of field are not compared, so of two cameras that differ only in those the first
// wins. Equality is exact: the smallest move of the view ends the match.
std::int64_t cardOfLiveView() {
    const SavedCamerasBinding& binding = savedCamerasBinding();
    if (!binding.view || !binding.fieldOfView) return -1;
    const CameraState& live = *binding.view;
    const std::vector<CameraBookmark>& list = savedCameras();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const CameraState& v = list[i].camera;
        if (v.roll == live.roll && v.azimuth == live.azimuth && v.elevation == live.elevation &&
            v.distance == live.distance && v.focus.x == live.focus.x && v.focus.y == live.focus.y &&
            v.focus.z == live.focus.z && list[i].fieldOfView == *binding.fieldOfView)
            return static_cast<std::int64_t>(i);
    }
    return -1;
}

// The callbacks capture nothing and fetch the binding when they run, so they hold no reference to
// an earlier one. Hooks in the binding may be unset and are tested before each call.
void installCameraListerCallbacks(CameraLister& lister) {
    lister.looksShown = [] { return perCameraLooksEnabled(); };
    lister.onGroupRenamed = [](const std::string& oldName, const std::string& newName) {
        const SavedCamerasBinding& b = savedCamerasBinding();
        if (b.cameraGroupRenamed) b.cameraGroupRenamed(oldName, newName);
    };
    lister.onCameraMoved = [](std::size_t from, std::size_t to) { followMovedCameraCard(from, to); };
    lister.onActiveChanged = [] {
        const SavedCamerasBinding& b = savedCamerasBinding();
        if (b.activeCameraChanged) b.activeCameraChanged();
    };
    // Empty while the host cannot take cameras: the lister shows its fixed entry greyed.
    lister.sendToHostLabel = [] { return sendCameraLabel(); };
}

void buildCameraList() {
    CameraLister* lister = recreateCameraLister();
    if (!lister) return;
    const SavedCamerasBinding& binding = savedCamerasBinding();
    installCameraListerCallbacks(*lister);
    // The card thumbnail timer (kCardThumbnailTimerId) starts with the background thumbnail
    // renderer; until then the live viewport's captures fill the cards.
    if (binding.view) {
        // Cleared first, so that no card stays active when the live view matches none.
        lister->setActiveCamera(-1);
        if (const std::int64_t match = cardOfLiveView(); match >= 0) {
            lister->selectCamera(static_cast<std::size_t>(match));
            if (binding.armCardThumbnail) binding.armCardThumbnail(static_cast<std::size_t>(match), false);
        }
    }
    lister->rebuild();
}

std::string aspectLabelText(std::uint32_t width, std::uint32_t height) {
    // Also keeps the division below from a zero height. 1920 by 1080 gives "Aspect 1.778 : 1".
    if (width == 0 || height == 0) return {};
    char text[96];
    std::snprintf(text, sizeof text, "Aspect %.3f : 1  (viewport 16:9 = 1.778)",
                  static_cast<double>(width) / static_cast<double>(height));
    return text;
}

}  // namespace cameras
