#pragma once
// The commands of the States tab, its rows and selectors, the transition menu, the state keys
// (3701/3702), the changes dialog (935) and the dump (3810).

// False for an id that is not a states command. A failure ends the command with its sentence
// on the status line; the switch bracket has closed on the way out.
bool sceneStatesCommand(int id, int code);
