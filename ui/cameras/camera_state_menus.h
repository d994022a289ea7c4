#pragma once
// The popup menus that bind scene states to a camera card or a camera group in four parts
// (scene state, lighting, layout, materials), and the group's quick menu of its whole scene
// state. Building a menu and taking its choice are apart from showing it. UI thread only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/scene_state.h"
#include "platform/wl/wl_types.h"
#include "ui/cameras/camera_state_parts.h"

namespace cameras {

inline constexpr std::uint32_t kNewLayoutVariant = 9001;

// The camera's menu: four part submenus, "New layout variant ..." (9001) and "Clear all
// states of this camera" (9000).
wl::MenuHandle buildCameraStatesMenu(const CameraBookmark& camera, const std::vector<SceneState>& states);
// The group's menu: four part submenus and "Clear the group's states" (9000).
wl::MenuHandle buildGroupStatesMenu(const CameraGroup& group, const std::vector<SceneState>& states);
// The group's quick menu: "No scene state" (1), every state (10 + index), "Lighting, Layout,
// Materials for this group..." (2).
wl::MenuHandle buildGroupQuickStateMenu(const CameraGroup& group, const std::vector<SceneState>& states);

// Card command 7: the camera's menu at the cursor and its choice.
void showCameraStatesMenu(wl::WindowHandle owner, std::size_t camera);
// The status line after a choice of that menu: the camera's resolved selection, "None" when
// nothing is bound.
std::string cameraStatesStatus(std::size_t camera);
// Card command 11 (and item 2 of the quick menu).
void showGroupStatesMenu(wl::WindowHandle owner, std::size_t group);
// Card command 14, at `screen`.
void showGroupQuickStateMenu(wl::WindowHandle owner, std::size_t group, wl::Point screen);

}  // namespace cameras
