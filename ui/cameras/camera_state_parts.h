#pragma once
// The four scene-state parts of a camera or a camera group (scene state, lighting, layout,
// materials) as the state menus bind them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/scene_state.h"

namespace cameras {

inline constexpr std::uint32_t kClearAllStates = 9000;
inline constexpr std::size_t kMaxMenuStates = 200;

// The four parts of a camera or a group, in order.
std::array<std::string*, 4> cameraStateParts(CameraBookmark& camera);
std::array<std::string*, 4> groupStateParts(CameraGroup& group);

enum class StateChoice { none, changed, invalid };
// Applies a part menu's choice (p * 1000 + 1 unbinds part p, p * 1000 + 10 + j binds state j,
// 9000 unbinds all four); any other id of a part is invalid and changes nothing.
StateChoice applyStateMenuChoice(const std::array<std::string*, 4>& parts, std::uint32_t id,
                                 const std::vector<SceneState>& states);

}  // namespace cameras
