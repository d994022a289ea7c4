#include "platform/wl/clipboard_x11_incr.h"

#include <algorithm>

namespace wl::detail {
namespace {

// The error handler is one for the whole process and knows only the display: each display's
// transfers are found through it.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<Display*, X11SelectionTransfers*>& registry() {
    static std::map<Display*, X11SelectionTransfers*> r;
    return r;
}

// What a requestor selects on its own window through us: the deletions that ask for the next
// part, and its destruction, which ends the transfer.
constexpr long kRequestorEvents = PropertyChangeMask | StructureNotifyMask;

// The INCR property's value is a CARD32 lower bound of the size.
constexpr std::size_t kIncrSizeCap = 0xFFFFFFFFu;

}  // namespace

X11SelectionTransfers::X11SelectionTransfers(Display* display)
    : display_(display), incr_(XInternAtom(display, "INCR", False)) {
    long limit = XExtendedMaxRequestSize(display);
    if (limit == 0) limit = XMaxRequestSize(display);
    // The limit counts 4-byte units: a quarter of the request is `limit` bytes, which leaves the
    // request's own header and any server's rounding far behind.
    part_ = static_cast<std::size_t>(std::max(limit, 1024L));
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[display] = this;
}

X11SelectionTransfers::~X11SelectionTransfers() {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().erase(display_);
}

void X11SelectionTransfers::noteError(Display* display, const XErrorEvent& error) {
    if (error.error_code != BadWindow) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(display);
    if (it == registry().end()) return;
    std::lock_guard<std::mutex> goneLock(it->second->goneMutex_);
    it->second->gone_.push_back(static_cast<Window>(error.resourceid));
}

void X11SelectionTransfers::answer(Window requestor, Atom property, Atom type, SelectionBytes bytes) {
    if (bytes.size <= part_) {
        XChangeProperty(display_, requestor, property, type, 8, PropModeReplace, bytes.data, static_cast<int>(bytes.size));
        return;
    }
    // The events go out before the INCR property does, so no deletion can come unseen; a
    // requestor already gone answers with a BadWindow, which drops the transfer.
    XSelectInput(display_, requestor, kRequestorEvents);
    long size = static_cast<long>(std::min(bytes.size, kIncrSizeCap));
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    // A second request into the same property starts over.
    transfers_[{requestor, property}] = Transfer{std::move(bytes), type, 0};
}

bool X11SelectionTransfers::handle(const XEvent& event) {
    if (event.type == DestroyNotify) {
        const Window gone = event.xdestroywindow.window;
        bool any = false;
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (it->first.first == gone) it = transfers_.erase(it), any = true;
            else ++it;
        }
        return any;
    }
    if (event.type != PropertyNotify) return false;
    auto it = transfers_.find({event.xproperty.window, event.xproperty.atom});
    if (it == transfers_.end()) return false;
    // Our own writes notify too; only the requestor's deletion asks for the next part.
    if (event.xproperty.state != PropertyDelete) return true;
    Transfer& t = it->second;
    const std::size_t n = std::min(part_, t.bytes.size - t.sent);
    XChangeProperty(display_, it->first.first, it->first.second, t.type, 8, PropModeReplace, t.bytes.data + t.sent,
                    static_cast<int>(n));
    t.sent += n;
    // The zero-length part has been written: the requestor reads it as the end.
    if (n == 0) end(it);
    XFlush(display_);
    return true;
}

void X11SelectionTransfers::dropGoneRequestors() {
    std::vector<Window> gone;
    {
        std::lock_guard<std::mutex> lock(goneMutex_);
        gone.swap(gone_);
    }
    for (Window w : gone)
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (it->first.first == w) it = transfers_.erase(it);
            else ++it;
        }
}

void X11SelectionTransfers::end(std::map<Key, Transfer>::iterator at) {
    const Window requestor = at->first.first;
    transfers_.erase(at);
    // The requestor is never a window of this connection (our own reads never ask the server),
    // so its events are ours to stop once no transfer to it remains.
    if (!hasTransfersTo(requestor)) XSelectInput(display_, requestor, NoEventMask);
}

bool X11SelectionTransfers::hasTransfersTo(Window requestor) const {
    auto it = transfers_.lower_bound({requestor, 0});
    return it != transfers_.end() && it->first.first == requestor;
}

}  // namespace wl::detail
