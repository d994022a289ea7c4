#pragma once
// The cameras tab's cards: the camera lister made for the bound scene with the studio's
// callbacks, the card of the live view selected, and the aspect text of the output-size
// dialog. UI thread only.

#include <cstdint>
#include <string>

#include "ui/cameras/camera_lister.h"

namespace cameras {

inline constexpr int kCardThumbnailTimerId = 4810;

// The studio's callbacks of the lister: looks shown, group renames, moved cards keep their
// thumbnail request, the send-to-host label.
void installCameraListerCallbacks(CameraLister& lister);

// Makes the lister anew over the bound cameras, groups and scene states, installs the
// callbacks, selects the first card whose pose and field of view equal the live ones (and
// opens its thumbnail request) and rebuilds the rows. Nothing while no scene is bound.
void buildCameraList();

// The index of the first saved camera with the live pose (roll, azimuth, elevation,
// distance, focus) and field of view, compared exactly; -1 for none.
std::int64_t cardOfLiveView();

// "Aspect %.3f : 1  (viewport 16:9 = 1.778)"; empty when a side is 0.
std::string aspectLabelText(std::uint32_t width, std::uint32_t height);

}  // namespace cameras
