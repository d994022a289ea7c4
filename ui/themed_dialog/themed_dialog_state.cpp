#include "ui/themed_dialog/themed_dialog_state.h"

#include "ui/ui_scale.h"

ThemedDialogState* themedDialogState(wl::WindowHandle dialog) {
    return reinterpret_cast<ThemedDialogState*>(wl::getProp(dialog, "K4ThemedDialog"));
}

wl::Colour themedBackgroundAt(wl::WindowHandle dialog, wl::WindowHandle control) {
    ThemedDialogState* s = themedDialogState(dialog);
    if (!s || s->footerTop < 0 || !control) return palette::kPanel;
    wl::Rect r;
    wl::getWindowRect(control, r);
    r = wl::mapRectToClient(0, dialog, r);
    return r.top < s->footerTop ? palette::kPanel : palette::kField;
}
