#pragma once
// The States tab: the scene-state selector row, the list of scene states with what each is
// made of, its commands, the five reference buttons, camera binding and the transition button.

#include <string>

#include <vector>

#include "platform/wl/window.h"
#include "ui/states/scene_state_store.h"

namespace states_tab {

void buildStatesTab();
// Shows the tab's controls at the panel's left edge `x`, top `y` and width, or hides them.
void layoutStatesTab(int x, int y, int width, bool visible);
// The list, its selection, the Delete text and the transition text follow the store.
void refreshStatesTab();
// The scene-state list's window, 0 before the tab is built.
wl::WindowHandle statesListWindow();
// The list's selection (-1 none).
int statesListSelection();
std::string statesNameFieldText();
// The transition menu under its button: the chosen item, -1 none.
int showTransitionMenu();
// A states popup menu under the control of that id: the chosen item's choice, 0 when dismissed
// (a pending popup choice is taken as the choice).
// Timer 58065: 3200 ms after the first Delete press the tab is refreshed, which disarms a
// confirmation older than 3 s.
void armDeleteConfirmationTimer();
int showStatesMenu(int anchorId, const std::vector<StateMenuItem>& items);

}  // namespace states_tab
