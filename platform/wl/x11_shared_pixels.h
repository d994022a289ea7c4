#pragma once
// Window images in memory shared with a local X server. A top-level window paints into
// such an image and a present hands the server the changed area to read in place: no
// copy on our side, nothing pushed through the socket.

#include "platform/wl/dc.h"
#include "platform/wl/wl_types.h"

#include <X11/Xlib.h>

#include <memory>

namespace wl {

class X11SharedPixels {
public:
    X11SharedPixels(Display* display, int screen);
    ~X11SharedPixels();
    X11SharedPixels(const X11SharedPixels&) = delete;
    X11SharedPixels& operator=(const X11SharedPixels&) = delete;

    // False when the server cannot take shared images in our pixel layout (0x00RRGGBB,
    // 32 bits), for example over the network.
    bool usable() const { return usable_; }

    // A window image whose pixels the server reads in place; null when no segment can
    // be made (the caller makes a plain one).
    std::unique_ptr<Bitmap> createImage(int width, int height);

    // Shows the area of an image made here on the window, and returns once the server
    // has read it (the window paints into the same memory next). False for an image
    // that was not made here.
    bool put(Window window, Bitmap& image, const Rect& area);

    struct Registry;

private:
    std::shared_ptr<Registry> registry_;
    bool usable_ = false;
};

}  // namespace wl
