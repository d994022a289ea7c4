/*
 * Puts window images into System V shared memory that both this program and the X server map.
 * createImage makes the segment, attaches the server and files it in the registry under its pixel
 * address; put looks an image up by that same address. The registry is the shared state: this
 * object holds it strongly and each bitmap's deleter only weakly, so bitmaps and this object can
 * be destroyed in either order.
 */
#include "platform/wl/x11_shared_pixels.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <map>

namespace wl {

struct X11SharedPixels::Registry {
    Display* display = nullptr;
    GC gc = nullptr;
    struct Segment {
        XShmSegmentInfo info{};  // the image points at it: it never moves
        XImage* image = nullptr;
    };
    std::map<const void*, std::unique_ptr<Segment>> segments;  // by the pixels' address

    // Ends the server's use and frees the XImage, but leaves the local mapping alone: that ends
    // with the shmdt in the bitmap's deleter.
    void detach(Segment& s) {
        XShmDetach(display, &s.info);
        s.image->data = nullptr;
        XDestroyImage(s.image);
    }
};

namespace {

// An X error handler receives no user pointer, so it reports through this file-level flag.
bool attachFailed = false;
int noteAttachError(Display*, XErrorEvent*) {
    attachFailed = true;
    return 0;
}

}  // namespace

X11SharedPixels::X11SharedPixels(Display* display, int screen) : registry_(std::make_shared<Registry>()) {
    registry_->display = display;
    Visual* v = DefaultVisual(display, screen);
    usable_ = XShmQueryExtension(display) && DefaultDepth(display, screen) == 24 && v->red_mask == 0xFF0000 &&
              v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
    // Stays null when shared images are not usable, which is why the destructor tests it.
    if (usable_) registry_->gc = XCreateGC(display, RootWindow(display, screen), 0, nullptr);
}

X11SharedPixels::~X11SharedPixels() {
    // Images still held keep their memory; the server lets go of it here.
    for (auto& [address, segment] : registry_->segments) registry_->detach(*segment);
    registry_->segments.clear();
    if (registry_->gc) XFreeGC(registry_->display, registry_->gc);
    XSync(registry_->display, False);
}

std::unique_ptr<Bitmap> X11SharedPixels::createImage(int width, int height) {
    if (!usable_) return nullptr;
    Display* display = registry_->display;
    int screen = DefaultScreen(display);
    auto owned = std::make_unique<Registry::Segment>();
    Registry::Segment& s = *owned;
    s.image = XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr, &s.info, width, height);
    if (!s.image) return nullptr;
    auto dropImage = [&] {
        s.image->data = nullptr;
        XDestroyImage(s.image);
        return nullptr;
    };
    // The bitmap counts its stride in whole 32-bit pixels, so a row of 1000 bytes becomes 250; a
    // row length not divisible by 4 has no such stride.
    if (s.image->bits_per_pixel != 32 || s.image->bytes_per_line % 4 != 0) return dropImage();
    s.info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(s.image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (s.info.shmid < 0) return dropImage();
    void* address = shmat(s.info.shmid, nullptr, 0);
    // Marked for removal at once: the segment goes when both sides have let go of it,
    // also when the program ends without a word.
    shmctl(s.info.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return dropImage();
    s.info.shmaddr = s.image->data = static_cast<char*>(address);
    s.info.readOnly = True;
    // XShmAttach merely queues a request, and a refusal arrives later as an X error. XSync waits
    // for it while the handler is still installed; restoring the previous handler first would send
    // the error there instead.
    attachFailed = false;
    auto previous = XSetErrorHandler(noteAttachError);
    bool attached = XShmAttach(display, &s.info);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!attached || attachFailed) {
        // The deleter does not exist yet, so this path unmaps the memory itself.
        shmdt(address);
        usable_ = false;  // a server that refuses one segment refuses them all
        return dropImage();
    }
    registry_->segments[address] = std::move(owned);
    std::weak_ptr<Registry> registry = registry_;
    // When the registry is gone, its destructor has already detached the server and just the
    // unmapping remains. Otherwise the entry is erased before shmdt, because a later shmat may
    // return the same address.
    std::shared_ptr<std::uint32_t> memory(static_cast<std::uint32_t*>(address), [registry](std::uint32_t* p) {
        if (auto r = registry.lock()) {
            auto it = r->segments.find(p);
            if (it != r->segments.end()) {
                r->detach(*it->second);
                XSync(r->display, False);
                r->segments.erase(it);
            }
        }
        shmdt(p);
    });
    return std::make_unique<Bitmap>(width, height, s.image->bytes_per_line / 4, std::move(memory));
}

bool X11SharedPixels::put(Window window, Bitmap& image, const Rect& area) {
    auto it = registry_->segments.find(image.pixels());
    if (it == registry_->segments.end()) return false;
    // Clips the area to the image: left -10 and right 50 on an image 40 wide give x 0 and width
    // 40. An area that ends up empty still counts as shown.
    int x = std::max(0, area.left), y = std::max(0, area.top);
    int width = std::min(area.right, image.width) - x, height = std::min(area.bottom, image.height) - y;
    if (width <= 0 || height <= 0) return true;
    XShmPutImage(registry_->display, window, registry_->gc, it->second->image, x, y, x, y, width, height, False);
    XSync(registry_->display, False);
    return true;
}

}  // namespace wl
