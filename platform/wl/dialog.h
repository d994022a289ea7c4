#pragma once
// The dialog manager: in-memory DLGTEMPLATE dialogs in dialog units of their font,
// modal loops that disable the owner and return an int (re-posting a WM_QUIT they
// take), and keyboard handling of dialog messages: Tab and Shift+Tab through the tab
// stops (into WS_EX_CONTROLPARENT children, selecting an edit's text), arrows inside a
// group, Enter to the focused or the default push button, Escape (and WM_CLOSE) as
// IDCANCEL, with WM_GETDLGCODE letting controls keep the keys they want. The default
// push button style follows the focus.

#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace wl {

using DlgProc = std::intptr_t (*)(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t);

// The dialog window class ("#32770") procedure.
std::intptr_t defDlgProc(WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// The template font of the dialogs created from now on is drawn this many times its point
// size at the system DPI (the studio's own UI scale); 1 by default. Its metrics set the
// dialog units, so the layout grows with the text.
void setDialogFontScale(float scale);
float dialogFontScale();

// Creates the dialog (hidden unless the template says WS_VISIBLE) with its controls and
// sends WM_INITDIALOG; 0 when the template is unusable or a window cannot be made.
WindowHandle createDialogIndirectParam(const std::uint16_t* dialogTemplate, WindowHandle owner, DlgProc proc,
                                       std::intptr_t param);
// Runs a modal dialog; the value given to endDialog, 0 when a WM_QUIT ended it (the
// quit is posted again), -1 when it could not be created.
std::intptr_t dialogBoxIndirectParam(const std::uint16_t* dialogTemplate, WindowHandle owner, DlgProc proc,
                                     std::intptr_t param);
bool endDialog(WindowHandle dialog, std::intptr_t result);

bool isDialogMessage(WindowHandle dialog, const Message& message);
WindowHandle getNextDlgTabItem(WindowHandle dialog, WindowHandle control, bool previous);
WindowHandle getNextDlgGroupItem(WindowHandle dialog, WindowHandle control, bool previous);
// Dialog units to pixels in the dialog's font.
bool mapDialogRect(WindowHandle dialog, Rect& rect);

std::string getDlgItemText(WindowHandle dialog, int id);
bool setDlgItemText(WindowHandle dialog, int id, std::string_view text);
unsigned getDlgItemInt(WindowHandle dialog, int id, bool* translated, bool isSigned);
bool setDlgItemInt(WindowHandle dialog, int id, unsigned value, bool isSigned);

}  // namespace wl
