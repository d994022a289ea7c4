#pragma once
// The "Scene state changes" dialog: the lines that differ from ORIGINAL SCENE, with
// "Reset selected" and "Reset all". Modal, so every reset made while it is open is one step
// of the command's undo bracket.

#include "platform/wl/window.h"

void showStateChangesDialog(wl::WindowHandle owner);
