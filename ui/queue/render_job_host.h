#pragma once
// What the render job code and its card need from the studio around them, filled by the
// shell at start-up and faked by tests: the windows, the status bar, the live-edit journal's
// snapshot text and the desktop's opener. Members left empty do nothing. UI thread only.

#include "platform/wl/wl_types.h"

#include <functional>
#include <string>

namespace render_queue {

struct RenderJobHost {
    std::function<wl::WindowHandle()> mainWindow;      // 0 when the studio has none
    std::function<wl::WindowHandle()> viewportWindow;  // 0 when hidden or absent
    std::function<void(const std::string& text)> setStatusMessage;
    // The live edits made since the scene was opened, as the snapshot a child reads; empty
    // when there are none.
    std::function<std::string()> liveSnapshotText;
    // Opens a file or folder with the desktop's default program; false when it could not.
    std::function<bool(const std::string& target)> openWithDesktop;
};
RenderJobHost& renderJobHost();

}  // namespace render_queue
