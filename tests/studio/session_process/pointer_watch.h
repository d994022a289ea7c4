#pragma once
// The pointer's picture on a test's X server (XFixes), read on a connection of the test's own,
// and the cross as that server draws it.

#include "xvfb_server.h"

#include <chrono>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace studio_test {

using namespace std::chrono_literals;

// The pointer's picture as the studio's X server shows it (XFixes), on a connection of the
// test's own.
class PointerWatch {
public:
    explicit PointerWatch(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        int event = 0, error = 0;
        fixes_ = d_ && XFixesQueryExtension(d_, &event, &error);
    }
    ~PointerWatch() {
        if (d_) XCloseDisplay(d_);
    }
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;
    bool ready() const { return fixes_; }
    std::vector<unsigned long> now() {
        std::vector<unsigned long> pixels;
        if (XFixesCursorImage* image = XFixesGetCursorImage(d_)) {
            pixels.assign(image->pixels, image->pixels + image->width * image->height);
            pixels.push_back(image->width);
            XFree(image);
        }
        return pixels;
    }
    // Waits until the pointer shows `wanted` (true) or does not (false); answers whether it came.
    bool waitFor(const std::vector<unsigned long>& wanted, bool shown) {
        for (int i = 0; i < 100; ++i) {
            if ((now() == wanted) == shown) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // The cross as this server draws it: the pointer over a small window of the test's own.
    std::vector<unsigned long> cross(XvfbServer& x) {
        const std::vector<unsigned long> before = now();
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.cursor = XCreateFontCursor(d_, XC_crosshair);
        const Window w = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 64, 64, 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWCursor, &a);
        XMapRaised(d_, w);
        XSync(d_, False);
        x.run("xdotool", {"mousemove", "32", "32"});
        waitFor(before, false);
        const std::vector<unsigned long> shown = now();
        XDestroyWindow(d_, w);
        XFreeCursor(d_, a.cursor);
        XSync(d_, False);
        return shown;
    }

private:
    Display* d_ = nullptr;
    bool fixes_ = false;
};

}  // namespace studio_test
