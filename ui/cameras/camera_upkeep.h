#pragma once
// What follows the live camera once per presented frame outside the renderer: the clipping
// notice, the roll readout and the lister's mark of a view that left its card; and the
// hiding of instances in the walk collision world. UI thread only.

#include <cstdint>
#include <utility>
#include <vector>

#include "app/records/camera_records.h"

namespace cameras {

void perFrameCameraUpkeep(const CameraState& camera, float fieldOfView);
// Hidden instances do not collide; before the world exists the change waits for it.
void setWalkInstancesHidden(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, bool hidden);

}  // namespace cameras
