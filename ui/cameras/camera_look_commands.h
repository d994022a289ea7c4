#pragma once
// The user's side of per-camera looks: the look button of the Environment tab with its label
// and menu, the text that says where a camera's look comes from, and the commands that reset
// a camera to the shared look, save its look into its scene state or as a new one, apply the
// look on screen to every camera, switch looks on or off and set or clear a group's look.

#include <cstddef>
#include <string>
#include <vector>

#include "app/records/scene_state.h"
#include "platform/wl/menu.h"
#include "platform/wl/window.h"
#include "ui/rollout_panel.h"

namespace cameras {

// One scene state a camera is bound to: its index, the parts its slot takes from it, the slot.
struct BoundState {
    int state = -1;
    unsigned parts = 0;
    int slot = 0;
};
std::vector<BoundState> boundLookStates(std::size_t camera);
int lastBoundStateWithParts(const std::vector<BoundState>& bound, unsigned mask);

std::string lookPartsText(bool environment, bool post);
std::string describeCameraLook(std::size_t camera);
// The camera's scene-state selection: its own names, or its group's for the parts it leaves
// open (" (from group)" after those), joined by " · "; empty when nothing is bound.
std::string describeCameraStateSelection(std::size_t camera);
SceneState sceneStateFromCameraLook(std::size_t camera);

// The look button row (6400) in the Environment tab's state section.
wl::WindowHandle buildCameraLookRow(RolloutPanel& panel, std::size_t section);
void forgetCameraLookRow();
void refreshCameraLookLabel();
// 0 for ids outside 6400..6419, else 2 (consumed).
int handleCameraLookCommand(int id, std::intptr_t group);

// The look entries of a camera card's state menu (first id: reset, + 1 save into, + 2 save as)
// and of a group's menu (first id: set from the screen, + 1 clear), and their commands.
void appendCameraLookCardItems(std::size_t camera, wl::MenuHandle menu, std::uint32_t first);
void runCameraLookCardCommand(std::size_t camera, int offset);
void appendGroupLookItems(std::size_t group, wl::MenuHandle menu, std::uint32_t first);
void runGroupLookCommand(std::size_t group, int offset);

void resetCameraLook(std::size_t camera);
void saveCameraLookIntoSceneState(std::size_t camera);
void saveCameraLookAsSceneState(std::size_t camera);
void applyLookToEveryCamera();
void setPerCameraLooksEnabled(bool enabled);
void setGroupLook(std::size_t group, bool set);

}  // namespace cameras
