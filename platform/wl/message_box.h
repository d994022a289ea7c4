#pragma once
// The layer's plain message box (the fallback of the themed one): a small dialog with
// the text and either the standard button set of an MB_ type or the caller's buttons.

#include "platform/wl/wl_types.h"

#include <string>
#include <string_view>
#include <vector>

namespace wl {

struct PlainButton {
    int id = 0;
    std::string label;
};

// The standard button set of the low four bits of an MB_ type.
std::vector<PlainButton> standardMessageButtons(std::uint32_t type);

// Shows the box modally; the id of the button pressed (Escape and closing answer the
// IDCANCEL button when there is one, the only button when there is one), -1 when the
// box cannot be made.
int plainMessageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                    const std::vector<PlainButton>& buttons, int defaultIndex);
int messageBox(WindowHandle owner, std::string_view text, std::string_view caption, std::uint32_t type);

}  // namespace wl
