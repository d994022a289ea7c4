// The X11 backend: top-level windows as X windows on one display connection, X input
// turned into the layer's injected input, the CLIPBOARD, the work area and Xft.dpi.

#include "platform/wl/backend.h"
#include "platform/wl/clipboard_x11_incr.h"
#include "platform/wl/window_manager.h"
#include "platform/wl/input.h"
#include "platform/wl/server_time.h"
#include "platform/wl/wl_internal.h"
#include "platform/wl/x11_shared_pixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace wl {
namespace detail {
namespace {

// Errors never stop the program: they concern windows that went away, most of them other
// programs' (a drop source, a clipboard requestor). A clipboard requestor that went away ends
// its transfer.
int noteErrors(Display* display, XErrorEvent* error) {
    // Xlib ignores the return value; what matters is that the handler returns, where Xlib's
    // default one ends the program. Xlib does not allow a handler to send requests on the display,
    // so work that needs them has to wait until later.
    X11SelectionTransfers::noteError(display, *error);
    return 0;
}

// The display went away (the server ended or the connection broke): nothing can be shown or
// read any more. Xlib's own handler calls exit(), which runs the static destructors under
// threads that still draw and trace, and aborts; the process ends here instead, its
// written output kept.
int displayLost(Display* display) {
    std::fprintf(stderr, "X connection to %s broken (explicit kill or server shutdown).\n", DisplayString(display));
    // The streams' flush also writes out what their buffers (the session log's) still hold.
    std::cout.flush();
    std::cerr.flush();
    // _exit runs no exit handlers and leaves stdio buffers unwritten, so both are flushed by hand
    // before it.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(1);
}

// Gives the key code for a keysym. The ranges rely on X numbering letters, digits and function
// keys in sequence: XK_F5 is XK_F1 + 4 and becomes 0x74. Both letter cases fold into the capital's
// code, since the code names a key and not a character.
std::uintptr_t keysymToVk(KeySym k) {
    if (k >= XK_a && k <= XK_z) return 'A' + (k - XK_a);
    if (k >= XK_A && k <= XK_Z) return 'A' + (k - XK_A);
    if (k >= XK_0 && k <= XK_9) return '0' + (k - XK_0);
    if (k >= XK_F1 && k <= XK_F12) return 0x70 + (k - XK_F1);
    // Keypad digits have codes of their own: 7 on the keypad gives 0x67, 7 in the top row 0x37.
    if (k >= XK_KP_0 && k <= XK_KP_9) return 0x60 + (k - XK_KP_0);
    switch (k) {
        case XK_Return: case XK_KP_Enter: return VK_RETURN;
        case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
        case XK_Escape: return VK_ESCAPE;
        case XK_BackSpace: return VK_BACK;
        case XK_Delete: case XK_KP_Delete: return VK_DELETE;
        case XK_Insert: return VK_INSERT;
        case XK_Left: case XK_KP_Left: return VK_LEFT;
        case XK_Right: case XK_KP_Right: return VK_RIGHT;
        case XK_Up: case XK_KP_Up: return VK_UP;
        case XK_Down: case XK_KP_Down: return VK_DOWN;
        case XK_Home: return VK_HOME;
        case XK_End: return VK_END;
        case XK_Prior: return VK_PRIOR;
        case XK_Next: return VK_NEXT;
        case XK_space: return VK_SPACE;
        case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
        case XK_Control_L: case XK_Control_R: return VK_CONTROL;
        case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: return VK_MENU;
        case XK_Super_L: return VK_LWIN;
        case XK_Super_R: return VK_RWIN;
        case XK_Menu: return VK_APPS;
        // Each pair holds the two symbols of one key on a US layout, so semicolon and colon both
        // give 0xBA.
        case XK_semicolon: case XK_colon: return 0xBA;
        case XK_equal: case XK_plus: return 0xBB;
        case XK_comma: case XK_less: return 0xBC;
        case XK_minus: case XK_underscore: return 0xBD;
        case XK_period: case XK_greater: return 0xBE;
        case XK_slash: case XK_question: return 0xBF;
        case XK_numbersign: return 0xDE;
        default: return 0xE5;  // a key the layer has no code for: its text still arrives
    }
}

// Two maps tie the layer to the server: byHandle_ finds the X side of a layer window, byWindow_
// the layer window of an X event. They are filled and emptied together in windowCreated and
// windowDestroyed. Input runs from pump through handle to injectMouse and injectKey. Layer calls
// for a handle without an entry do nothing, so notices about windows already destroyed are
// harmless.
class X11Backend : public Backend {
public:
    // Takes over the connection, which the destructor closes. The error handlers go in before the
    // first request, and the atoms are interned before refreshDpi, which reads a property named by
    // one of them.
    explicit X11Backend(Display* d) : display_(d) {
        XSetErrorHandler(noteErrors);
        XSetIOErrorHandler(displayLost);
        screen_ = DefaultScreen(d);
        root_ = RootWindow(d, screen_);
        // Property changes on the root window are how handle learns that RESOURCE_MANAGER, and
        // with it the DPI, has changed.
        XSelectInput(d, root_, PropertyChangeMask);
        // Every atom in one request: one round trip to the server instead of one each.
        const std::pair<const char*, Atom*> wanted[] = {
            {"WM_DELETE_WINDOW", &deleteWindow_},
            {"WM_PROTOCOLS", &protocols_},
            {"CLIPBOARD", &clipboard_},
            {"UTF8_STRING", &utf8_},
            {"TARGETS", &targets_},
            {"image/png", &png_},
            {"HALCYTE_CLIPBOARD", &transfer_},
            {"RESOURCE_MANAGER", &resourceManager_},
            {"_NET_WM_STATE", &wmState_},
            {"_NET_WM_STATE_ABOVE", &stateAbove_},
            {"_NET_WM_STATE_MAXIMIZED_VERT", &stateMaxV_},
            {"_NET_WM_STATE_MAXIMIZED_HORZ", &stateMaxH_},
            {"_NET_WM_STATE_DEMANDS_ATTENTION", &stateAttention_},
            {"_NET_WM_WINDOW_OPACITY", &opacity_},
            {"XdndAware", &xdndAware_},
            {"XdndEnter", &xdndEnter_},
            {"XdndPosition", &xdndPosition_},
            {"XdndStatus", &xdndStatus_},
            {"XdndDrop", &xdndDrop_},
            {"XdndLeave", &xdndLeave_},
            {"XdndFinished", &xdndFinished_},
            {"XdndSelection", &xdndSelection_},
            {"XdndActionCopy", &xdndActionCopy_},
            {"text/uri-list", &uriList_},
            {"HALCYTE_DROP", &dropTransfer_},
        };
        constexpr int kAtoms = static_cast<int>(std::size(wanted));
        char* names[kAtoms];
        for (int i = 0; i < kAtoms; ++i) names[i] = const_cast<char*>(wanted[i].first);
        Atom atoms[kAtoms] = {};
        // False asks the server to create names it does not know yet; with True they would come
        // back as None. The results are in the order of the names, so index i still belongs to row
        // i of the table.
        XInternAtoms(d, names, kAtoms, False, atoms);
        for (int i = 0; i < kAtoms; ++i) *wanted[i].second = atoms[i];
        // This window is never mapped. It owns the CLIPBOARD and receives converted clipboard
        // data, so both outlive any window of the program.
        helper_ = XCreateSimpleWindow(d, root_, -10, -10, 1, 1, 0, 0, 0);
        // Without an input method im_ stays null, windows get no input context, and key text comes
        // from XLookupString instead.
        im_ = XOpenIM(d, nullptr, nullptr, nullptr);
        refreshDpi();
        sharedPixels_ = std::make_unique<X11SharedPixels>(d, screen_);
        transfers_ = std::make_unique<X11SelectionTransfers>(d);
    }
    ~X11Backend() override {
        // Both helpers were given the display, so they go before XCloseDisplay. Left to the
        // ordinary destruction of members, they would go after this body, when the connection is
        // already closed.
        transfers_.reset();
        sharedPixels_.reset();
        if (im_) XCloseIM(im_);
        XCloseDisplay(display_);
    }

    Display* display() { return display_; }
    unsigned long xWindowOf(WindowHandle h) {
        auto it = byHandle_.find(h);
        return it == byHandle_.end() ? 0 : it->second.window;
    }

    void refreshDpi() {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        unsigned dpi = 96;
        // The length counts 32-bit units, so up to 256 KiB of resource text are read.
        if (XGetWindowProperty(display_, root_, resourceManager_, 0, 1 << 16, False, XA_STRING, &type, &format, &count, &after, &data) ==
                Success && data) {
            std::string text(reinterpret_cast<char*>(data), count);
            std::size_t at = text.find("Xft.dpi:");
            if (at != std::string::npos) {
                // The 8 skips the name and its colon, and atof skips the blanks or tab after them.
                // A value of 119.6 rounds to 120; text that is no number gives 0 and leaves the
                // default of 96.
                double v = std::atof(text.c_str() + at + 8);
                if (v > 0) dpi = static_cast<unsigned>(v + 0.5);
            }
            XFree(data);
        }
        setSystemDpi(dpi);
    }

    void windowCreated(WindowData& w) override {
        XSetWindowAttributes a{};
        // WS_CAPTION is made of two bits, one of them WS_BORDER, so it is compared as a whole: a
        // popup with just a border still counts as one. Such popups are override-redirect, which
        // means the window manager neither frames nor places them.
        bool popup = (w.style & WS_POPUP) && (w.style & WS_CAPTION) != WS_CAPTION;
        a.override_redirect = popup ? True : False;
        a.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       EnterWindowMask | LeaveWindowMask | StructureNotifyMask | FocusChangeMask;
        // The server fills newly exposed parts with this pixel by itself, before the program gets
        // to paint them.
        a.background_pixel = 0x272727;
        // X rejects a window of zero width or height, so an empty rectangle becomes one pixel;
        // windowMoved does the same.
        Window x = XCreateWindow(display_, root_, w.rect.left, w.rect.top, std::max(1, w.rect.width()), std::max(1, w.rect.height()), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
        // With this protocol announced, a close request arrives as a message that handle turns
        // into WM_CLOSE. Without it a window manager may cut the whole connection to close one
        // window.
        XSetWMProtocols(display_, x, &deleteWindow_, 1);
        XIC ic = im_ ? XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, x, XNFocusWindow, x, nullptr)
                     : nullptr;
        // The entry has to be in place before windowTextChanged below, which looks the handle up
        // and would otherwise set no title. The drawing surface stays null until present needs it.
        byHandle_[w.handle] = Entry{x, nullptr, ic, 0};
        byWindow_[x] = w.handle;
        w.backendId = x;
        windowTextChanged(w);
    }
    void windowDestroyed(WindowData& w) override {
        auto it = byHandle_.find(w.handle);
        if (it == byHandle_.end()) return;
        // The surface and the input context refer to the X window, so they are released before it.
        // Events for it that are still queued find no entry in byWindow_ afterwards and are
        // dropped.
        if (it->second.surface) cairo_surface_destroy(it->second.surface);
        if (it->second.ic) XDestroyIC(it->second.ic);
        XDestroyWindow(display_, it->second.window);
        byWindow_.erase(it->second.window);
        byHandle_.erase(it);
        XFlush(display_);
    }
    void windowShown(WindowData& w, bool show) override {
        auto it = byHandle_.find(w.handle);
        if (it == byHandle_.end()) return;
        if (show && !w.cloaked) {
            XMapRaised(display_, it->second.window);
            // This is set before hintsChanged, which sends its requests to the window manager only
            // for mapped windows.
            w.mapped = true;
            hintsChanged(w);
            w.presentPending = true;
            // The server refuses focus to a window that is not viewable yet, and mapping may have
            // to pass through the window manager first. The handle is kept until MapNotify
            // arrives.
            if (getActiveWindow() == w.handle) focusSoon_ = w.handle;
        } else if (!show) {
            XUnmapWindow(display_, it->second.window);
            w.mapped = false;
        }
        XFlush(display_);
    }
    void windowMoved(WindowData& w) override {
        auto it = byHandle_.find(w.handle);
        if (it == byHandle_.end()) return;
        // NextRequest gives the serial of the request about to be sent, so XMoveResizeWindow must
        // follow directly. The ConfigureNotify case compares against this serial to recognise
        // notices older than our own resize.
        it->second.resizeSerial = NextRequest(display_);
        XMoveResizeWindow(display_, it->second.window, w.rect.left, w.rect.top, std::max(1, w.rect.width()), std::max(1, w.rect.height()));
        // A cairo Xlib surface does not follow its window's size; without this call drawing would
        // stay clipped to the old size.
        if (it->second.surface) cairo_xlib_surface_set_size(it->second.surface, std::max(1, w.rect.width()), std::max(1, w.rect.height()));
    }
    void windowTextChanged(WindowData& w) override {
        auto it = byHandle_.find(w.handle);
        if (it == byHandle_.end()) return;
        Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
        XChangeProperty(display_, it->second.window, name, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(w.text.data()), static_cast<int>(w.text.size()));
        // _NET_WM_NAME above carries the title as UTF-8; XStoreName sets the older WM_NAME for
        // window managers that read just that.
        XStoreName(display_, it->second.window, w.text.c_str());
    }
    void cursorChanged(WindowData& w, PointerShape shape) override {
        auto it = byHandle_.find(w.handle);
        // The last shape is remembered, so repeated calls with the same shape cost no request.
        if (it == byHandle_.end() || it->second.cursor == shape) return;
        it->second.cursor = shape;
        XDefineCursor(display_, it->second.window, fontCursor(shape));
    }
    void darkFrameChanged(WindowData& w) override {
        auto it = byHandle_.find(w.handle);
        if (it == byHandle_.end()) return;
        Atom variant = XInternAtom(display_, "_GTK_THEME_VARIANT", False);
        const char* dark = "dark";
        XChangeProperty(display_, it->second.window, variant, utf8_, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(dark), 4);
    }
    // Writes the window's whole set of hints from its present fields, so it can be called after a
    // change to any one of them. Values that no longer apply are deleted or replaced, not left
    // behind.
    void hintsChanged(WindowData& w) override {
        auto it = byHandle_.find(w.handle);
        if (it == byHandle_.end()) return;
        Window x = it->second.window;
        XSizeHints* hints = XAllocSizeHints();
        if (hints) {
            hints->flags = PMinSize;
            hints->min_width = w.minTrack.cx;
            hints->min_height = w.minTrack.cy;
            XSetWMNormalHints(display_, x, hints);
            XFree(hints);
        }
        // The property is replaced as a whole, so an empty list clears the earlier states. A
        // window manager reads it when the window is mapped; changes after that go through the
        // requests below.
        std::vector<Atom> states;
        if (w.topmost) states.push_back(stateAbove_);
        if (w.maximised) states.push_back(stateMaxV_), states.push_back(stateMaxH_);
        if (w.demandsAttention) states.push_back(stateAttention_);
        XChangeProperty(display_, x, wmState_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states.data()),
                        static_cast<int>(states.size()));
        // A running window manager acts on the request to the root window (EWMH).
        auto request = [&](bool on, Atom a, Atom b) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = x;
            e.xclient.message_type = wmState_;
            e.xclient.format = 32;
            // In the EWMH message the first value is the action, 1 to add and 0 to remove. Up to
            // two states follow, which lets both maximised directions change together, and the
            // final 1 marks an ordinary application as the sender.
            e.xclient.data.l[0] = on ? 1 : 0;
            e.xclient.data.l[1] = static_cast<long>(a);
            e.xclient.data.l[2] = static_cast<long>(b);
            e.xclient.data.l[3] = 1;
            XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        };
        if (w.mapped) {
            request(w.topmost, stateAbove_, 0);
            request(w.maximised, stateMaxV_, stateMaxH_);
            request(w.demandsAttention, stateAttention_, 0);
        }
        // An alpha of 128 gives 0x80808080. The product needs more than 32 bits, which unsigned
        // long has on 64-bit Linux. Xlib also expects format-32 data as an array of longs,
        // whatever their width, so the variable can be passed directly. A fully opaque window
        // carries no property.
        if (w.alpha < 255) {
            // The scale is the whole 32-bit range: 0xFFFFFFFF is opaque.
            unsigned long opacity = static_cast<unsigned long>(w.alpha) * 0xFFFFFFFFul / 255ul;
            XChangeProperty(display_, x, opacity_, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&opacity), 1);
        } else {
            XDeleteProperty(display_, x, opacity_);
        }
        // Drag sources look for XdndAware before they send a window anything, so deleting it stops
        // new drags from addressing this one. The value is the XDND protocol version.
        if (w.acceptFiles) {
            Atom version = 5;
            XChangeProperty(display_, x, xdndAware_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
        } else {
            XDeleteProperty(display_, x, xdndAware_);
        }
        XFlush(display_);
    }

    void regionChanged(WindowData& w) override {
        auto it = byHandle_.find(w.handle);
        if (it == byHandle_.end()) return;
        int event = 0, error = 0;
        if (!XShapeQueryExtension(display_, &event, &error)) return;
        // An empty region means no shape at all, not an invisible window: a None mask gives the
        // window its full rectangle back.
        if (w.region.empty()) {
            XShapeCombineMask(display_, it->second.window, ShapeBounding, 0, 0, None, ShapeSet);
        } else {
            std::vector<XRectangle> rects;
            for (const Rect& r : w.region)
                rects.push_back({static_cast<short>(r.left), static_cast<short>(r.top), static_cast<unsigned short>(r.width()),
                                 static_cast<unsigned short>(r.height())});
            // YXBanded promises the server that the rectangles are sorted by top and then by left,
            // in bands of equal height, so w.region has to come in that order. Coordinates and
            // sizes must also fit in 16 bits.
            XShapeCombineRectangles(display_, it->second.window, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                                    ShapeSet, YXBanded);
        }
        XFlush(display_);
    }
    // Asks the server, so the answer costs a round trip but also covers other programs: when one
    // of them has the focus, its window is not in byWindow_ and the result is 0.
    WindowHandle foregroundWindow() override {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        auto it = byWindow_.find(focus);
        return it == byWindow_.end() ? 0 : it->second;
    }

    std::unique_ptr<Bitmap> createWindowImage(int width, int height) override {
        // createImage may decline by returning null; an ordinary bitmap then takes its place, and
        // present can still show it through cairo.
        if (auto image = sharedPixels_->createImage(width, height)) return image;
        return std::make_unique<Bitmap>(width, height);
    }
    void present(WindowData& w, const Rect& area) override {
        auto it = byHandle_.find(w.handle);
        if (it == byHandle_.end() || !w.surface) return;
        // windowShown does not map a cloaked window, so one made visible while cloaked is still
        // unmapped here. The first present after the cloak is lifted maps it.
        if (!w.mapped && !w.cloaked && w.visible) windowShown(w, true);
        Entry& e = it->second;
        // When put takes the image the work is done. Otherwise cairo copies the same area below,
        // through a surface made on first need and kept in the entry.
        if (sharedPixels_ && sharedPixels_->put(e.window, *w.surface, area)) return;
        if (!e.surface)
            e.surface = cairo_xlib_surface_create(display_, e.window, DefaultVisual(display_, screen_), std::max(1, w.rect.width()),
                                                  std::max(1, w.rect.height()));
        cairo_t* cr = cairo_create(e.surface);
        cairo_surface_flush(w.surface->surface);
        cairo_set_source_surface(cr, w.surface->surface, 0, 0);
        cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
        // SOURCE replaces the window's pixels; the default operator would blend translucent ones
        // with what was shown before.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(e.surface);
        XFlush(display_);
    }
    // A popup that holds the capture, such as an open menu, must also hear of clicks outside the
    // program's windows, so the pointer is grabbed for it. Other windows go without this grab,
    // since X itself keeps the pointer with a window while a button pressed in it is down.
    void captureChanged(WindowHandle capture) override {
        WindowHandle top = capture ? topLevelOf(capture) : 0;
        auto data = find(top);
        bool popup = data && (data->style & WS_POPUP) && (data->style & WS_CAPTION) != WS_CAPTION;
        if (popup && data->mapped) {
            // With owner_events False the events are reported for the popup wherever the pointer
            // is. That does not disturb the routing, as handle passes on root coordinates.
            XGrabPointer(display_, xWindowOf(top), False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime);
            grabbed_ = true;
        } else if (grabbed_) {
            XUngrabPointer(display_, CurrentTime);
            grabbed_ = false;
        }
        XFlush(display_);
    }
    void focusTopLevel(WindowData& w) override {
        // An unmapped window cannot take the focus yet; MapNotify finishes the job. Only the
        // latest request is remembered.
        if (w.mapped) takeFocus(w.handle);
        else focusSoon_ = w.handle;
    }
    Rect screenRect() override { return {0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)}; }
    Rect workArea(Point) override {
        // True means the atom is not created: None shows that no window manager has ever named a
        // work area, and the whole screen is used.
        Atom workarea = XInternAtom(display_, "_NET_WORKAREA", True);
        Rect out = screenRect();
        if (workarea == None) return out;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, root_, workarea, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data && count >= 4) {
            // Xlib returns format-32 items as longs, also where a long has 64 bits. The four
            // values are x, y, width and height: 0, 32, 1920, 1048 become the rectangle 0, 32,
            // 1920, 1080.
            long* v = reinterpret_cast<long*>(data);
            out = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]), static_cast<int>(v[1] + v[3])};
        }
        if (data) XFree(data);
        return out;
    }
    void setClipboardText(const std::string& text) override {
        // A new string is made and the old one left unchanged, since a transfer under way may
        // still hold it. Text and image exclude each other, so the image is dropped.
        clipboardText_ = std::make_shared<const std::string>(text);
        clipboardPng_.reset();
        XSetSelectionOwner(display_, clipboard_, helper_, CurrentTime);
        XFlush(display_);
    }
    bool setClipboardPng(std::vector<std::uint8_t> png) override {
        // Any size: an image larger than one property change goes to a requestor incrementally.
        if (png.empty()) return false;
        clipboardPng_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
        // The text becomes an empty string and not a null pointer, because clipboardText and
        // answerSelection dereference it without a check.
        clipboardText_ = std::make_shared<const std::string>();
        XSetSelectionOwner(display_, clipboard_, helper_, CurrentTime);
        XFlush(display_);
        // Taking a selection gives no direct reply, so the owner is asked for to learn whether the
        // server agreed.
        return XGetSelectionOwner(display_, clipboard_) == helper_;
    }
    std::string clipboardText() override {
        // Our own text is returned directly. A conversion request would come back to this same
        // thread, which could not answer it while waiting below, and the call would time out.
        if (XGetSelectionOwner(display_, clipboard_) == helper_) return *clipboardText_;
        XConvertSelection(display_, clipboard_, utf8_, transfer_, helper_, CurrentTime);
        XFlush(display_);
        // The owner is another program and may never answer, so the wait ends after two seconds
        // with an empty string.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            XEvent e;
            // This takes nothing but the helper window's SelectionNotify out of the queue; input
            // and other events stay there for pump.
            if (XCheckTypedWindowEvent(display_, helper_, SelectionNotify, &e)) {
                if (e.xselection.property == None) return {};
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char* data = nullptr;
                std::string out;
                // True deletes the property once it has been read to the end, so the next request
                // starts clean. The length is again in 32-bit units, which allows 4 MiB.
                if (XGetWindowProperty(display_, helper_, transfer_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                                       &data) == Success && data)
                    out.assign(reinterpret_cast<char*>(data), count);
                if (data) XFree(data);
                return out;
            }
            // Sleeps until the connection has data; the limit of 20 ms makes sure the deadline is
            // checked even when nothing arrives.
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&p, 1, 20);
        }
        return {};
    }
    int waitDescriptor() override { return ConnectionNumber(display_); }
    void flush() override { XFlush(display_); }
    void bell() override {
        XBell(display_, 0);
        XFlush(display_);
    }

    void pump() override {
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            // The input method sees events first. Those it keeps, such as the keys of a compose
            // sequence, must not reach handle, or they would also arrive as ordinary keys.
            if (XFilterEvent(&e, None)) continue;
            handle(e);
        }
        transfers_->dropGoneRequestors();
    }

    std::size_t selectionTransfersUnderWay() const { return transfers_->underWay(); }

private:
    // The X side of one layer window. surface is null until present falls back to cairo, and ic is
    // null without an input method. The struct frees nothing itself; windowDestroyed does.
    struct Entry {
        Window window;
        cairo_surface_t* surface;
        XIC ic;
        unsigned long resizeSerial = 0;  // the request of our last move or resize
        PointerShape cursor = PointerShape::arrow;
    };

    // Creates a cursor on first use and keeps it for the life of the connection, so windows share
    // one cursor per shape. For notAllowed the user's theme is tried first, with the cross of the
    // X font as the fallback.
    Cursor fontCursor(PointerShape shape) {
        auto it = cursors_.find(shape);
        if (it != cursors_.end()) return it->second;
        if (shape == PointerShape::notAllowed)
            if (Cursor themed = themeCursor("not-allowed")) return cursors_[shape] = themed;
        unsigned glyph = XC_left_ptr;
        switch (shape) {
            case PointerShape::arrow: glyph = XC_left_ptr; break;
            case PointerShape::hand: glyph = XC_hand2; break;
            case PointerShape::cross: glyph = XC_crosshair; break;
            case PointerShape::sizeAll: glyph = XC_fleur; break;
            case PointerShape::sizeWE: glyph = XC_sb_h_double_arrow; break;
            case PointerShape::notAllowed: glyph = XC_X_cursor; break;
        }
        return cursors_[shape] = XCreateFontCursor(display_, glyph);
    }

    // A named cursor of the user's cursor theme through libXcursor, loaded when present
    // (the program does not need it: the X font's cursors stand in); 0 when there is none.
    Cursor themeCursor(const char* name) {
        using LoadCursor = Cursor (*)(Display*, const char*);
        // The static runs the lookup once, and a failure is remembered too. The library is not
        // closed, since that would leave the function pointer dangling.
        static LoadCursor load = [] {
            void* library = dlopen("libXcursor.so.1", RTLD_NOW | RTLD_LOCAL);
            return library ? reinterpret_cast<LoadCursor>(dlsym(library, "XcursorLibraryLoadCursor")) : nullptr;
        }();
        return load ? load(display_, name) : 0;
    }

    // The layer clock's time of an input event the server stamped `serverTime`.
    std::uint64_t inputTime(Time serverTime) { return serverTime_.map(static_cast<std::uint32_t>(serverTime), clockMs()); }

    // The window must be viewable, so callers come here for mapped windows or from MapNotify. An
    // unknown handle gives window 0 and is skipped.
    void takeFocus(WindowHandle h) {
        Window x = xWindowOf(h);
        if (x) XSetInputFocus(display_, x, RevertToParent, CurrentTime);
        XFlush(display_);
    }

    // Routes one event. The checks before the byWindow_ lookup matter in that place: they concern
    // the root window, the helper window or other programs' windows, none of which are in the map,
    // so after the lookup they would be lost.
    void handle(XEvent& e) {
        if (e.type == PropertyNotify && e.xproperty.window == root_ && e.xproperty.atom == resourceManager_) {
            refreshDpi();
            return;
        }
        if (e.type == SelectionRequest) {
            answerSelection(e.xselectionrequest);
            return;
        }
        // Property and destroy events of a requestor's window belong to a running clipboard
        // transfer. When transfers_ does not claim the event, it goes on to the lookup.
        if ((e.type == PropertyNotify || e.type == DestroyNotify) && transfers_->handle(e)) return;
        if (e.type == SelectionClear) {
            // Another program took the CLIPBOARD: what we offered is let go (transfers under way
            // keep theirs). A notice that arrives after we took it back changes nothing.
            if (e.xselectionclear.selection == clipboard_ && XGetSelectionOwner(display_, clipboard_) != helper_) {
                clipboardText_ = std::make_shared<const std::string>();
                clipboardPng_.reset();
            }
            return;
        }
        auto found = byWindow_.find(e.xany.window);
        if (found == byWindow_.end()) return;
        WindowHandle h = found->second;
        auto w = find(h);
        if (!w) return;
        switch (e.type) {
            case Expose:
                // Painting is left for later, so a burst of Expose events for one window ends in
                // one present; wakeSelf makes sure the loop comes round to it.
                w->presentPending = true;
                wakeSelf();
                break;
            case FocusIn:
                // The desktop brought the window forward: its request for attention is answered.
                if (w->demandsAttention && e.xfocus.mode == NotifyNormal) {
                    // NotifyNormal leaves out the focus changes that come with a keyboard grab
                    // starting or ending. hintsChanged then withdraws the state from the window
                    // manager as well.
                    w->demandsAttention = false;
                    hintsChanged(*w);
                }
                break;
            case MapNotify:
                // Second half of the deferred focus from windowShown and focusTopLevel. The handle
                // is cleared first, so a later mapping does not take the focus again.
                if (focusSoon_ == h) {
                    focusSoon_ = 0;
                    takeFocus(h);
                }
                break;
            case ConfigureNotify: {
                Rect r{e.xconfigure.x, e.xconfigure.y, e.xconfigure.x + e.xconfigure.width, e.xconfigure.y + e.xconfigure.height};
                // A size the window manager (or the user through it) gave the window: the
                // window takes it as its own resize, so its layout follows. Notices the
                // server sent before it took our own last resize are stale.
                const auto entry = byHandle_.find(h);
                // An event's serial names the last request the server had processed. If our last
                // resize was request 500, a notice with 498 still describes the earlier size, and
                // following it would undo the resize.
                const bool current = entry != byHandle_.end() && e.xconfigure.serial >= entry->second.resizeSerial;
                if (current && (e.xconfigure.width != w->rect.width() || e.xconfigure.height != w->rect.height())) {
                    setWindowPos(h, 0, 0, e.xconfigure.width, e.xconfigure.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                    // The window may be gone once setWindowPos returns, so it is looked up again
                    // before the rectangle below is used.
                    w = find(h);
                    if (!w) break;
                }
                if (!e.xconfigure.send_event) break;  // a window manager's synthetic notice carries root coordinates
                // A real notice gives the position relative to the parent, which is the frame when
                // a window manager adds one, so only synthetic notices reach this point. The
                // window has already moved, so just the record changes: 10, 10, 210, 110 placed at
                // 300, 200 becomes 300, 200, 500, 300.
                if (r.left != w->rect.left || r.top != w->rect.top) {
                    Rect keep = w->rect;
                    w->rect = offsetRect(Rect{0, 0, keep.width(), keep.height()}, r.left, r.top);
                }
                break;
            }
            case ClientMessage:
                if (e.xclient.message_type == protocols_ || e.xclient.message_type == None) {
                    // The first value names the protocol meant. The message is posted, so the
                    // window closes through its own WM_CLOSE handling and may refuse.
                    if (static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow_) postMessage(h, WM_CLOSE, 0, 0);
                } else {
                    handleXdnd(h, *w, e.xclient);
                }
                break;
            case SelectionNotify:
                // On these windows the notice answers the request made in handleXdnd; clipboard
                // answers go to the helper window and are picked up in clipboardText.
                if (e.xselection.selection == xdndSelection_) finishDrop(h, e.xselection);
                break;
            case MotionNotify:
                // Root coordinates match those of w.rect, so the layer can find the window under
                // the pointer itself, whichever window X reported the event for.
                injectMouse(WM_MOUSEMOVE, {e.xmotion.x_root, e.xmotion.y_root}, 0, inputTime(e.xmotion.time));
                break;
            case LeaveNotify:
                // No motion follows a pointer that left for the desktop or another program:
                // the place it left for is routed like a move, so the window it was over
                // gets its WM_MOUSELEAVE (a window of ours still under it, such as a tip that
                // lets the pointer through, keeps it).
                if (e.xcrossing.mode == NotifyNormal && e.xcrossing.detail != NotifyInferior)
                    injectMouse(WM_MOUSEMOVE, {e.xcrossing.x_root, e.xcrossing.y_root}, 0, inputTime(e.xcrossing.time));
                break;
            case ButtonPress:
            case ButtonRelease: {
                Point p{e.xbutton.x_root, e.xbutton.y_root};
                bool down = e.type == ButtonPress;
                const std::uint64_t at = inputTime(e.xbutton.time);
                switch (e.xbutton.button) {
                    case 1: injectMouse(down ? WM_LBUTTONDOWN : WM_LBUTTONUP, p, 0, at); break;
                    case 2: injectMouse(down ? WM_MBUTTONDOWN : WM_MBUTTONUP, p, 0, at); break;
                    case 3: injectMouse(down ? WM_RBUTTONDOWN : WM_RBUTTONUP, p, 0, at); break;
                    // X reports a wheel notch as a press and a release of button 4 (up) or 5
                    // (down). Just the press counts, or each notch would scroll twice; 120 is one
                    // notch in Win32 units.
                    case 4: if (down) injectMouse(WM_MOUSEWHEEL, p, 120, at); break;
                    case 5: if (down) injectMouse(WM_MOUSEWHEEL, p, -120, at); break;
                    default: break;
                }
                break;
            }
            case KeyPress:
            case KeyRelease: {
                // Index 0 is the key's symbol without modifiers, so Shift+1 still gives the code
                // of the 1 key. The character typed is worked out separately below.
                KeySym sym = XLookupKeysym(&e.xkey, 0);
                std::uintptr_t vk = keysymToVk(sym);
                const std::uint64_t at = inputTime(e.xkey.time);
                // A release carries no text, and Xutf8LookupString is defined for key presses
                // only, so the case ends here.
                if (e.type == KeyRelease) {
                    injectKey(vk, false, 0, at);
                    break;
                }
                char text[16] = {};
                KeySym typed = 0;
                Status status = 0;
                int n;
                auto entry = byHandle_.find(h);
                if (entry != byHandle_.end() && entry->second.ic)
                    n = Xutf8LookupString(entry->second.ic, &e.xkey, text, sizeof text - 1, &typed, &status);
                else
                    n = XLookupString(&e.xkey, text, sizeof text - 1, &typed, nullptr);
                char32_t cp = 0;
                // Decodes the first UTF-8 character: the lead byte gives the length and the top
                // bits, each following byte six more. For é the bytes C3 A9 give (3 << 6) | 0x29 =
                // 0xE9.
                if (n > 0) {
                    unsigned char c0 = static_cast<unsigned char>(text[0]);
                    if (c0 < 0x80) cp = c0;
                    else if (n >= 2 && c0 < 0xE0) cp = ((c0 & 0x1F) << 6) | (text[1] & 0x3F);
                    else if (n >= 3 && c0 < 0xF0) cp = ((c0 & 0x0F) << 12) | ((text[1] & 0x3F) << 6) | (text[2] & 0x3F);
                    else if (n >= 4) cp = ((c0 & 0x07) << 18) | ((text[1] & 0x3F) << 12) | ((text[2] & 0x3F) << 6) | (text[3] & 0x3F);
                }
                // Control characters come from the layout, as Win32 makes them.
                if (cp < 0x20 || cp == 0x7F) cp = 0;
                // Ctrl+C looks up as character 3, which has been cleared by now, so it arrives as
                // the key code of C with no text.
                injectKey(vk, true, cp, at);
                break;
            }
            default:
                break;
        }
    }

    // XDND target: accept a file list while the window takes drops, fetch it on the drop.
    void handleXdnd(WindowHandle h, WindowData& w, const XClientMessageEvent& m) {
        // The XDND messages handled here carry the source's window in their first value. A drag
        // goes enter, then repeated positions, then drop or leave; dropSource_ records who is to
        // get the final answer.
        Window source = static_cast<Window>(m.data.l[0]);
        if (m.message_type == xdndEnter_) {
            dropSource_ = source;
        } else if (m.message_type == xdndPosition_) {
            // The source waits for a status after each position, so a refusal is sent too. Values
            // 2 and 3 stay 0: the empty rectangle asks the source to go on reporting as the
            // pointer moves.
            XEvent reply{};
            reply.xclient.type = ClientMessage;
            reply.xclient.window = source;
            reply.xclient.message_type = xdndStatus_;
            reply.xclient.format = 32;
            reply.xclient.data.l[0] = static_cast<long>(m.window);
            reply.xclient.data.l[1] = w.acceptFiles ? 1 : 0;
            reply.xclient.data.l[4] = w.acceptFiles ? static_cast<long>(xdndActionCopy_) : 0;
            XSendEvent(display_, source, False, NoEventMask, &reply);
            XFlush(display_);
        } else if (m.message_type == xdndDrop_) {
            dropSource_ = source;
            if (!w.acceptFiles) {
                // A refused drop needs its finished message as well, or the source would keep
                // waiting for the end of the drag.
                sendFinished(m.window, false);
                return;
            }
            // The data comes later, as a SelectionNotify that leads to finishDrop. The time is the
            // one from the drop message, so the source can tell which drop is being asked about.
            XConvertSelection(display_, xdndSelection_, uriList_, dropTransfer_, m.window, static_cast<Time>(m.data.l[2]));
            XFlush(display_);
        } else if (m.message_type == xdndLeave_) {
            dropSource_ = 0;
        }
        (void)h;
    }

    void finishDrop(WindowHandle h, const XSelectionEvent& e) {
        std::string list;
        // A property of None means the source could not deliver the list. The empty list still
        // goes through, so that the source gets its finished message either way.
        if (e.property != None) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, e.requestor, e.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success && data)
                list.assign(reinterpret_cast<char*>(data), count);
            if (data) XFree(data);
        }
        bool taken = deliverDroppedFiles(h, pathsFromUriList(list));
        sendFinished(e.requestor, taken);
    }

    void sendFinished(Window target, bool accepted) {
        // Clearing the source at the end and checking it here make each drop answered once; a
        // leave message also clears it.
        if (!dropSource_) return;
        XEvent reply{};
        reply.xclient.type = ClientMessage;
        reply.xclient.window = dropSource_;
        reply.xclient.message_type = xdndFinished_;
        reply.xclient.format = 32;
        reply.xclient.data.l[0] = static_cast<long>(target);
        reply.xclient.data.l[1] = accepted ? 1 : 0;
        reply.xclient.data.l[2] = accepted ? static_cast<long>(xdndActionCopy_) : 0;
        XSendEvent(display_, dropSource_, False, NoEventMask, &reply);
        XFlush(display_);
        dropSource_ = 0;
    }

    // Answers another program that pastes from us. A reply is sent in every case, because the
    // requestor waits for one; a property still None at the end tells it the target or selection
    // is not on offer.
    void answerSelection(const XSelectionRequestEvent& r) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        if (r.selection == clipboard_) {
            // Older clients leave the property empty; by convention the target's name then serves
            // as the property.
            Atom property = r.property == None ? r.target : r.property;
            const bool image = clipboardPng_ && !clipboardPng_->empty();
            // The image cases stand before the plain ones: while an image is held, the list of
            // targets must name the PNG and not the text.
            if (r.target == targets_ && image) {
                Atom list[] = {targets_, png_};
                XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 2);
                reply.property = property;
            } else if (r.target == png_ && image) {
                // The shared pointer travels with the address and size, so the bytes outlive a
                // change of the clipboard while a long transfer is running.
                transfers_->answer(r.requestor, property, png_, {clipboardPng_, clipboardPng_->data(), clipboardPng_->size()});
                reply.property = property;
            } else if (r.target == targets_) {
                Atom list[] = {targets_, utf8_, XA_STRING};
                XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 3);
                reply.property = property;
            } else if (r.target == utf8_ || r.target == XA_STRING) {
                transfers_->answer(r.requestor, property, r.target,
                                   {clipboardText_, reinterpret_cast<const unsigned char*>(clipboardText_->data()), clipboardText_->size()});
                reply.property = property;
            }
        }
        // The notice follows the property change, since the requestor reads the property as soon
        // as it hears. An event mask of 0 sends the event to the client that created the window.
        XSendEvent(display_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

    Display* display_;
    int screen_;
    Window root_, helper_;
    Atom deleteWindow_, protocols_, clipboard_, utf8_, targets_, transfer_, resourceManager_, png_ = 0;
    Atom wmState_, stateAbove_, stateMaxV_, stateMaxH_, stateAttention_, opacity_;
    Atom xdndAware_, xdndEnter_, xdndPosition_, xdndStatus_, xdndDrop_, xdndLeave_, xdndFinished_, xdndSelection_,
        xdndActionCopy_, uriList_, dropTransfer_;
    // The window of the program dragging over us, or 0 when no answer is owed.
    Window dropSource_ = 0;
    XIM im_ = nullptr;
    std::map<WindowHandle, Entry> byHandle_;
    std::map<PointerShape, Cursor> cursors_;
    std::map<Window, WindowHandle> byWindow_;
    ServerTimeMap serverTime_;  // input is timed by when it happened, not by when it is read
    // Shared, as the image is, so that a transfer under way keeps the text it started with.
    std::shared_ptr<const std::string> clipboardText_ = std::make_shared<const std::string>();
    // True while captureChanged holds a pointer grab, so that it releases only a grab it made.
    bool grabbed_ = false;
    std::unique_ptr<X11SharedPixels> sharedPixels_;
    std::unique_ptr<X11SelectionTransfers> transfers_;
    // The window that takes the focus when its MapNotify arrives; 0 when none is waiting.
    WindowHandle focusSoon_ = 0;
};

// Null while another backend is installed. The public functions below rely on this to do nothing,
// or return 0, without X11.
X11Backend* current() { return dynamic_cast<X11Backend*>(&backend()); }

}  // namespace
}  // namespace detail

bool useX11Backend(const std::string& display) {
    // Xlib requires this before its other calls when several threads may use it, so it stands
    // ahead of the connection.
    XInitThreads();
    // The input method needs the character type of the user's locale; numbers stay in the
    // C locale (LC_NUMERIC is never set), since every parser here reads them locale-free.
    std::setlocale(LC_CTYPE, "");
    // Picks up the user's input method from the environment. It depends on the locale set just
    // above and must come before the backend's constructor calls XOpenIM.
    XSetLocaleModifiers("");
    Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    // On failure nothing has been installed, so the backend in use so far keeps working.
    if (!d) return false;
    detail::installBackend(std::make_unique<detail::X11Backend>(d));
    return true;
}

bool usingX11() { return detail::current() != nullptr; }

unsigned long x11WindowOf(WindowHandle topLevel) { return usingX11() ? detail::current()->xWindowOf(topLevel) : 0; }

void syncX11() {
    // Painting comes first, so that its requests are among those XSync waits for. False keeps the
    // events received meanwhile in the queue for pump. Without X11 just the painting happens.
    updateAllWindows();
    if (auto* b = detail::current()) XSync(b->display(), False);
}

std::size_t x11ClipboardTransfersUnderWay() { return usingX11() ? detail::current()->selectionTransfersUnderWay() : 0; }

void refreshX11Dpi() {
    if (usingX11()) detail::current()->refreshDpi();
}

}  // namespace wl
