/*
 * Moves the active card or steps to a neighbouring camera from the keyboard, taking both the card
 * order and the active camera from the lister.
 */
#include "ui/cameras/camera_order_keys.h"

#include <algorithm>
#include <vector>

#include "ui/cameras/camera_activation.h"
#include "ui/cameras/saved_cameras.h"

namespace cameras {

bool moveActiveCameraCard(int direction) {
    if (!cameraReorderEnabled()) return false;
    CameraLister* lister = cameraLister();
    const SavedCamerasBinding& binding = savedCamerasBinding();
    if (!lister || (binding.listerShown && !binding.listerShown()) || !lister->activeIndex()) return false;
    lister->moveActiveCamera(direction, "key");
    return true;
}

void stepCamera(int direction) {
    CameraLister* lister = cameraLister();
    if (!lister || savedCameras().empty()) return;
    const std::vector<std::size_t> order = lister->visibleOrder;
    if (order.empty()) return;
    const std::optional<std::size_t> active = lister->activeIndex();
    const auto at = active ? std::find(order.begin(), order.end(), *active) : order.end();
    std::size_t next;
    if (at == order.end()) {
        next = direction > 0 ? order.front() : order.back();
    } else {
        // With three listed cards and the last one active, forward gives (2 + 1) % 3 = 0. Adding
        // the size before subtracting keeps the unsigned step back from position 0 from wrapping:
        // (0 + 3 - 1) % 3 = 2.
        const std::size_t position = static_cast<std::size_t>(at - order.begin());
        next = direction > 0 ? order[(position + 1) % order.size()]
                             : order[(position + order.size() - 1) % order.size()];
    }
    activateCamera(next);
    // The lister is fetched again because activating a camera may have replaced or removed it.
    if (CameraLister* current = cameraLister()) current->selectCamera(next);
}

}  // namespace cameras
