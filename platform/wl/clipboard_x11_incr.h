#pragma once
// The owner's side of a selection transfer on X11 (ICCCM 2.7.2): bytes that fit a safe part
// of the server's largest request go to the requestor in one property change; larger ones go
// incrementally (type INCR), the next part written each time the requestor deletes the
// property, and a zero-length property ends the transfer. Several requestors may read at
// once; one that goes away (its window destroyed, or a BadWindow on it) ends its transfer.

#include <X11/Xlib.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace wl::detail {

// Bytes offered on a selection. `keep` holds them while transfers read them, so that a new
// clipboard content (ours or another program's) never changes a transfer under way: the
// requestor gets what was offered when it asked.
struct SelectionBytes {
    std::shared_ptr<const void> keep;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

class X11SelectionTransfers {
public:
    explicit X11SelectionTransfers(Display* display);
    ~X11SelectionTransfers();
    X11SelectionTransfers(const X11SelectionTransfers&) = delete;
    X11SelectionTransfers& operator=(const X11SelectionTransfers&) = delete;

    // The largest part written in one property change: a quarter of the server's largest request.
    std::size_t partBytes() const { return part_; }

    // Puts the bytes into `property` of `requestor` as `type` (8-bit items): at once when they
    // fit one part, else as the start of an incremental transfer. The caller then sends the
    // SelectionNotify that names the property.
    void answer(Window requestor, Atom property, Atom type, SelectionBytes bytes);

    // A PropertyNotify or DestroyNotify of a requestor: writes the next part or ends the
    // transfer; false when the event concerns no transfer.
    bool handle(const XEvent& event);

    // Ends the transfers of requestors that the server reported gone; called after events
    // (and so errors) were read.
    void dropGoneRequestors();

    std::size_t underWay() const { return transfers_.size(); }

    // The X error handler's part: a BadWindow names a requestor that went away. Makes no request,
    // as an error handler must not.
    static void noteError(Display* display, const XErrorEvent& error);

private:
    struct Transfer {
        SelectionBytes bytes;
        Atom type = None;
        std::size_t sent = 0;
    };
    using Key = std::pair<Window, Atom>;  // requestor and property

    void end(std::map<Key, Transfer>::iterator at);
    bool hasTransfersTo(Window requestor) const;

    Display* display_;
    Atom incr_;
    std::size_t part_;
    std::map<Key, Transfer> transfers_;
    std::mutex goneMutex_;
    std::vector<Window> gone_;  // requestors the error handler saw go, not yet dropped
};

}  // namespace wl::detail
