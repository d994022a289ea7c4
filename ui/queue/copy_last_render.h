#pragma once
// Tools > Copy last render: the last finished render (its kept pixels, or its image file
// read again) on the CLIPBOARD as a PNG image. UI thread only.

#include "ui/queue/render_workspace.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render_queue {

// Blue-green-red pixels, rows top first: the copy is opaque, so it carries no alpha.
struct ClipboardPixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgr;
};
// The kept pixels when usable, else the saved PNG, JPEG, BMP or TIFF file (a regular file,
// not a link; 32-bit float samples clamped to 0..1) read again; empty when there is nothing
// to copy. Throws std::bad_alloc when the kept pixels cannot be copied.
ClipboardPixels lastRenderPixels(const LastRenderImage& last);

// Copies and answers the status sentence; logs "LAST RENDER COPIED ok= WxH".
std::string copyLastRenderToClipboard();

}  // namespace render_queue
