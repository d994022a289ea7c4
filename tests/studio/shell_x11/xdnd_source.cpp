/*
 * Plays the source of an XDND drag over plain Xlib, with no pointer or grab involved. It claims
 * the drag selection, sends the target its enter, position and drop messages in one go, then polls
 * for events. The target fetches the file list through selection requests, answered in that loop
 * until it reports the end or five seconds pass. The small window made here is the address for
 * those replies, so it has to live until the loop ends.
 */
#include "xdnd_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

bool dropFile(const std::string& display, unsigned long target, int x, int y, const std::string& path) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    Window root = DefaultRootWindow(d);
    Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
    Atom selection = atom("XdndSelection"), uriList = atom("text/uri-list");
    // Ownership is taken before any message goes out, since the target gets the data by asking
    // this selection's owner.
    XSetSelectionOwner(d, selection, source, CurrentTime);
    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        // With an empty event mask the server delivers to the client that created the target
        // window, whatever events it selected.
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    send("XdndEnter", 5L << 24, static_cast<long>(uriList), 0, 0);
    // Both coordinates share one value: x 100 and y 50 give 6553650. y has to lie in 0 to 65535,
    // or it would spill into the x half.
    send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
    send("XdndDrop", 0, CurrentTime, 0, 0);
    std::string uri = "file://" + path + "\r\n";
    bool finished = false, accepted = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!finished && std::chrono::steady_clock::now() < until) {
        // XPending keeps XNextEvent from blocking, which would defeat the deadline.
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) {
                XSelectionRequestEvent& r = e.xselectionrequest;
                // The property is filled before the notify is sent, because the requestor reads it
                // on that event.
                XChangeProperty(d, r.requestor, r.property, uriList, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uri.data()), static_cast<int>(uri.size()));
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.property = r.property;
                reply.xselection.time = r.time;
                XSendEvent(d, r.requestor, False, 0, &reply);
                XFlush(d);
            } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
                finished = true;
                // Bit 0 is the target's word that it accepted the drop; a finish without it still
                // gives false.
                accepted = e.xclient.data.l[1] & 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return finished && accepted;
}

