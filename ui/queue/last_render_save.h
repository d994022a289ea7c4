#pragma once
// "Save last render as...": the last finished render's file copied, or its kept pixels
// encoded, to a path the user chose. The target is written through a temporary file beside
// it and one rename, so that a failed save leaves it as it was and a file linked to it is
// never written through. UI thread only.

#include "ui/queue/render_workspace.h"

#include <filesystem>
#include <string>

namespace render_queue {

enum class ImageContainer { None, Png, Jpeg, Bmp, Tiff };
// By the extension, letter case ignored: .png, .jpg/.jpeg, .bmp, .tif/.tiff.
ImageContainer imageContainerForPath(const std::filesystem::path& path);

// Encodes the kept pixels into `path` (PNG and TIFF with alpha, JPEG at quality 95 and BMP
// without); throws a runtime error with one sentence.
void writeKeptImage(const std::filesystem::path& path, const LastRenderImage& image, bool replace);

struct LastRenderSave {
    bool saved = false;
    std::string status;  // the status line
    std::string error;   // the "Save last render" box's text, empty when none
};
// Saves `last` to the chosen path: the file of the last render when the extensions match,
// else its kept pixels.
LastRenderSave saveLastRenderTo(const LastRenderImage& last, const std::filesystem::path& chosen);

}  // namespace render_queue
