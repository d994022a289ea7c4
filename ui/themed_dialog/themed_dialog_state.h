#pragma once
// The state a themed dialog keeps on its window, and what its controls read of it.

#include "platform/wl/dialog.h"

class ThemedForm;

struct ThemedDialogState {
    wl::DlgProc procedure = nullptr;
    std::intptr_t userData = 0;
    ThemedForm* form = nullptr;
    float scale = 1.0f;
    int footerTop = -1;
};

// The state of a dialog the runtime runs; null for any other window.
ThemedDialogState* themedDialogState(wl::WindowHandle dialog);
// The colour under a control: the panel above the footer band, the field colour in it.
wl::Colour themedBackgroundAt(wl::WindowHandle dialog, wl::WindowHandle control);
