#pragma once
// The view states of an animation render: the scene states and look that the saved camera of
// each shot carries, the distinct ones in order of first use, each frame's index into them
// (-1 for none), and the soft blends towards a new view state before a shot change.

#include "app/records/camera_records.h"
#include "app/records/view_look.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace timeline {

struct AnimationViewState {
    std::array<std::string, 4> names;  // scene, lighting, layout, materials state
    ViewOverrides look;  // the camera's effective look; each part only when present
};

struct ViewStateTable {
    std::vector<AnimationViewState> states;
    std::vector<std::int32_t> frameStates;  // one per frame, -1 for none
};

struct ViewStateBlend {
    std::int32_t from = -1, to = -1;
    float mix = 0.0f;
    bool active = false;
};

// The frame's view state from its active shot's names and look; frames without a shot, past
// the bindings or whose shot binds nothing stay at -1.
ViewStateTable collectViewStates(const std::vector<std::optional<std::size_t>>& frameShots,
                                 const std::vector<std::array<std::string, 4>>& shotNames,
                                 const std::vector<ViewOverrides>& shotLooks);

// Frames of the outgoing view state inside the last min(10 s, duration) before a change (never
// before the previous change) blend towards the incoming one along the transition curve.
std::vector<ViewStateBlend> viewStateBlends(const std::vector<std::int32_t>& frameStates,
                                            const std::vector<double>& frameTimes, float durationSeconds,
                                            int curve);

// The first saved camera whose name equals the shot's exactly.
const CameraBookmark* findSavedCamera(const std::vector<CameraBookmark>& cameras, const std::string& shotName);

}  // namespace timeline
