#pragma once
// The States tab: the list of scene states, "+", Apply, Delete and the transition button.

#include <string>

#include "platform/wl/window.h"

namespace states_tab {

void buildStatesTab();
// Shows the tab's controls at the panel's left edge `x`, top `y` and width, or hides them.
void layoutStatesTab(int x, int y, int width, bool visible);
// The list, its selection, the Delete text and the transition text follow the store.
void refreshStatesTab();
// The list's selection (-1 none).
int statesListSelection();
std::string statesNameFieldText();
// The transition menu under its button: the chosen item, -1 none.
int showTransitionMenu();

}  // namespace states_tab
