#pragma once
// Tools > Copy last render: the last finished render (its kept pixels, or its image file
// read again) on the CLIPBOARD as a PNG image. UI thread only.

#include "ui/queue/render_workspace.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render_queue {

// Blue-green-red-alpha pixels, rows top first, alpha 255.
struct ClipboardPixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};
// The kept pixels when usable, else the saved PNG, JPEG, BMP or TIFF file (a regular file,
// not a link) read again; empty when there is nothing to copy.
ClipboardPixels lastRenderPixels(const LastRenderImage& last);

// Copies and answers the status sentence; logs "LAST RENDER COPIED ok= WxH".
std::string copyLastRenderToClipboard();

}  // namespace render_queue
