#pragma once
// Failures and notes drawn over the frame buffer, and the listener line of a failed frame.

#include <string>

namespace k4pentrax {

// The "Halcyte" title and the message on the dark notice background, over the whole bitmap.
void drawNotice(void* bitmap, const std::string& message);
// The notice with the message (a default one when empty) and "Halcyte render failed: " and the
// message in the listener.
void showRenderError(void* bitmap, const std::string& message);
// The listener script of a failed frame.
std::string renderErrorScript(const std::string& message);

}  // namespace k4pentrax
