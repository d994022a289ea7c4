#pragma once
// The keyboard's camera order: Alt+Up and Alt+Down move the active card within its group,
// Page Up and Page Down (and commands 403 and 404) step through the cards in the lister's
// row order. UI thread only.

namespace cameras {

// Moves the active card one place up (-1) or down (+1); false when reordering is off, there
// is no lister or it is hidden, or no saved camera is active (the key then goes on).
bool moveActiveCameraCard(int direction);

// Activates the next (direction > 0) or previous card in row order, wrapping; from a card
// that is not listed, forward takes the first and back the last.
void stepCamera(int direction);

}  // namespace cameras
