#pragma once
// The studio's message box and choice box: the arguments and answers of a system
// message box, drawn dark with the caller's caption as a heading inside. Ctrl+C copies
// the heading and the text. When the themed box cannot be made, the layer's plain box
// shows the same buttons.

#include "platform/wl/dc.h"
#include "platform/wl/window.h"

#include <string>
#include <string_view>
#include <vector>

// One button of a choice box; the label is copied, so a caller's list may go away.
struct MessageBoxButton {
    int id = 0;
    std::string label;
};

int themedMessageBox(wl::WindowHandle owner, const char* text, const char* caption, std::uint32_t type);
int themedChoiceBox(wl::WindowHandle owner, const char* text, const char* caption, std::uint32_t type,
                    const std::vector<MessageBoxButton>& buttons, int defaultIndex);
void drawMessageIcon(wl::Dc& dc, const wl::Rect& rect, std::uint32_t iconBits);
// The box currently shown (tests drive it), 0 when none.
wl::WindowHandle currentMessageBoxWindow();
