/*
 * Exposes the state names of a camera or a group as four pointers in one fixed order, so that a
 * single decoder of menu ids can write to either record.
 */
#include "ui/cameras/camera_state_parts.h"

namespace cameras {

// The pointers lead into the record, so they hold only while it stays in place.
std::array<std::string*, 4> cameraStateParts(CameraBookmark& camera) {
    return {&camera.sceneState, &camera.lightingState, &camera.layoutState, &camera.materialsState};
}

std::array<std::string*, 4> groupStateParts(CameraGroup& group) {
    return {&group.sceneState, &group.lightingState, &group.layoutState, &group.materialsState};
}

StateChoice applyStateMenuChoice(const std::array<std::string*, 4>& parts, std::uint32_t id,
                                 const std::vector<SceneState>& states) {
    if (id == kClearAllStates) {
        for (std::string* part : parts) part->clear();
        return StateChoice::changed;
    }
    // For example, 2013 gives part 2 and item 13, which is state 3.
    const std::uint32_t part = id / 1000, item = id % 1000;
    if (part > 3) return StateChoice::invalid;
    if (item == 1) {
        parts[part]->clear();
        return StateChoice::changed;
    }
    if (item >= 10 && item - 10 < states.size() && item - 10 < kMaxMenuStates) {
        *parts[part] = states[item - 10].name;
        return StateChoice::changed;
    }
    return StateChoice::invalid;
}

}  // namespace cameras
